// Peer programs for integration tests: fork, exec, collect, reap.
#include "tests/support/peer_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <regex>

namespace testing_support {
namespace {

using Clock = std::chrono::steady_clock;

int RemainingMs(Clock::time_point deadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
      deadline - Clock::now());
  return left.count() < 0 ? 0 : static_cast<int>(left.count());
}

void CloseFd(int* fd) {
  if (*fd >= 0) close(*fd);
  *fd = -1;
}

}  // namespace

PeerProcess::~PeerProcess() {
  if (pid_ > 0) Stop();
  CloseFd(&out_fd_);
  CloseFd(&err_fd_);
}

bool PeerProcess::Start(const std::vector<std::string>& argv) {
  if (pid_ > 0 || argv.empty()) return false;
  int out_pipe[2], err_pipe[2];
  if (pipe2(out_pipe, O_CLOEXEC) != 0) return false;
  if (pipe2(err_pipe, O_CLOEXEC) != 0) {
    close(out_pipe[0]);
    close(out_pipe[1]);
    return false;
  }
  std::vector<char*> args;
  for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);

  pid_t pid = fork();
  if (pid == 0) {
    int null_fd = open("/dev/null", O_RDONLY);
    if (null_fd >= 0) dup2(null_fd, STDIN_FILENO);
    dup2(out_pipe[1], STDOUT_FILENO);
    dup2(err_pipe[1], STDERR_FILENO);
    execvp(args[0], args.data());
    _exit(127);
  }
  close(out_pipe[1]);
  close(err_pipe[1]);
  if (pid < 0) {
    close(out_pipe[0]);
    close(err_pipe[0]);
    return false;
  }
  pid_ = pid;
  out_fd_ = out_pipe[0];
  err_fd_ = err_pipe[0];
  return true;
}

bool PeerProcess::Pump(int timeout_ms) {
  pollfd fds[2];
  int count = 0;
  if (out_fd_ >= 0) fds[count++] = {out_fd_, POLLIN, 0};
  if (err_fd_ >= 0) fds[count++] = {err_fd_, POLLIN, 0};
  if (count == 0) return false;
  int ready = poll(fds, static_cast<nfds_t>(count), timeout_ms);
  if (ready < 0) return errno == EINTR;
  if (ready == 0) return false;
  for (int i = 0; i < count; ++i) {
    if (fds[i].revents == 0) continue;
    char buffer[4096];
    ssize_t n = read(fds[i].fd, buffer, sizeof(buffer));
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    bool is_out = fds[i].fd == out_fd_;
    if (n <= 0) {
      CloseFd(is_out ? &out_fd_ : &err_fd_);
      continue;
    }
    (is_out ? out_ : err_).append(buffer, static_cast<size_t>(n));
  }
  return true;
}

bool PeerProcess::WaitForErrorLine(const std::string& pattern,
                                   std::string* group, int timeout_ms) {
  return WaitForLine(err_, &err_scanned_, &err_fd_, pattern, group, timeout_ms);
}

bool PeerProcess::WaitForOutputLine(const std::string& pattern,
                                    std::string* group, int timeout_ms) {
  return WaitForLine(out_, &out_scanned_, &out_fd_, pattern, group, timeout_ms);
}

bool PeerProcess::WaitForLine(const std::string& text, size_t* scanned,
                              const int* fd, const std::string& pattern,
                              std::string* group, int timeout_ms) {
  const std::regex re(pattern);
  const auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
  while (true) {
    size_t newline;
    while ((newline = text.find('\n', *scanned)) != std::string::npos) {
      std::string line = text.substr(*scanned, newline - *scanned);
      *scanned = newline + 1;
      std::smatch match;
      if (std::regex_search(line, match, re)) {
        if (group) *group = match.size() > 1 ? match[1].str() : match[0].str();
        return true;
      }
    }
    if (*fd < 0 || RemainingMs(deadline) == 0) return false;
    Pump(RemainingMs(deadline));
  }
}

int PeerProcess::Wait(int timeout_ms) {
  if (pid_ <= 0) return -1;
  const auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
  while ((out_fd_ >= 0 || err_fd_ >= 0) && RemainingMs(deadline) > 0) {
    Pump(RemainingMs(deadline));
  }
  int status = 0;
  while (true) {
    pid_t done = waitpid(pid_, &status, WNOHANG);
    if (done == pid_) break;
    if (done < 0 && errno != EINTR) {
      pid_ = -1;
      return -1;
    }
    if (RemainingMs(deadline) == 0) {
      kill(pid_, SIGKILL);
      while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
      }
      pid_ = -1;
      return -1;
    }
    usleep(1000);
  }
  pid_ = -1;
  CloseFd(&out_fd_);
  CloseFd(&err_fd_);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

int PeerProcess::Stop() {
  if (pid_ <= 0) return -1;
  kill(pid_, SIGTERM);
  return Wait(30000);
}

int RunPeer(const std::vector<std::string>& argv, std::string* out,
            std::string* err, int timeout_ms) {
  PeerProcess peer;
  if (!peer.Start(argv)) return -1;
  int code = peer.Wait(timeout_ms);
  if (out) *out = peer.out();
  if (err) *err = peer.err();
  return code;
}

}  // namespace testing_support
