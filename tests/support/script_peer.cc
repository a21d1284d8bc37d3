// Python test peers driven by lines: fork, exec, write, read, reap.
#include "tests/support/script_peer.h"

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
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
  return left.count() < 0 ? 0 : static_cast<int>(left.count());
}

void CloseFd(int* fd) {
  if (*fd >= 0) close(*fd);
  *fd = -1;
}

// Reaps |pid| when it has ended within |timeout_ms|.
bool Reap(pid_t pid, int timeout_ms) {
  const auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
  while (true) {
    int status = 0;
    pid_t done = waitpid(pid, &status, WNOHANG);
    if (done == pid || (done < 0 && errno != EINTR)) return true;
    if (RemainingMs(deadline) == 0) return false;
    usleep(10000);
  }
}

}  // namespace

ScriptPeer::~ScriptPeer() {
  CloseFd(&in_fd_);
  if (pid_ > 0 && !Reap(pid_, 5000)) {
    kill(pid_, SIGTERM);
    if (!Reap(pid_, 5000)) {
      kill(pid_, SIGKILL);
      Reap(pid_, 5000);
    }
  }
  CloseFd(&out_fd_);
  CloseFd(&err_fd_);
}

bool ScriptPeer::StartPath(const std::string& script_path, const std::vector<std::string>& args) {
  if (pid_ > 0) return false;
  int in_pipe[2], out_pipe[2], err_pipe[2];
  if (pipe2(in_pipe, O_CLOEXEC) != 0) return false;
  if (pipe2(out_pipe, O_CLOEXEC) != 0 || pipe2(err_pipe, O_CLOEXEC) != 0) {
    close(in_pipe[0]);
    close(in_pipe[1]);
    return false;
  }
  std::vector<std::string> argv = {"/usr/bin/python3", script_path};
  argv.insert(argv.end(), args.begin(), args.end());
  std::vector<char*> cargs;
  for (std::string& arg : argv) cargs.push_back(arg.data());
  cargs.push_back(nullptr);

  pid_t pid = fork();
  if (pid == 0) {
    dup2(in_pipe[0], STDIN_FILENO);
    dup2(out_pipe[1], STDOUT_FILENO);
    dup2(err_pipe[1], STDERR_FILENO);
    execv(cargs[0], cargs.data());
    _exit(127);
  }
  close(in_pipe[0]);
  close(out_pipe[1]);
  close(err_pipe[1]);
  if (pid < 0) {
    close(in_pipe[1]);
    close(out_pipe[0]);
    close(err_pipe[0]);
    return false;
  }
  pid_ = pid;
  in_fd_ = in_pipe[1];
  out_fd_ = out_pipe[0];
  err_fd_ = err_pipe[0];
  return true;
}

bool ScriptPeer::Read(int timeout_ms) {
  pollfd fds[2];
  int count = 0;
  if (out_fd_ >= 0) fds[count++] = {out_fd_, POLLIN, 0};
  if (err_fd_ >= 0) fds[count++] = {err_fd_, POLLIN, 0};
  if (count == 0) return false;
  int ready = poll(fds, static_cast<nfds_t>(count), timeout_ms);
  if (ready <= 0) return false;
  for (int i = 0; i < count; ++i) {
    if (fds[i].revents == 0) continue;
    char buffer[8192];
    ssize_t n = read(fds[i].fd, buffer, sizeof(buffer));
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    bool is_out = fds[i].fd == out_fd_;
    if (n <= 0) {
      CloseFd(is_out ? &out_fd_ : &err_fd_);
      continue;
    }
    if (!is_out) {
      err_.append(buffer, static_cast<size_t>(n));
      continue;
    }
    partial_.append(buffer, static_cast<size_t>(n));
    size_t newline;
    while ((newline = partial_.find('\n')) != std::string::npos) {
      lines_.push_back(partial_.substr(0, newline));
      partial_.erase(0, newline + 1);
    }
  }
  return true;
}

bool ScriptPeer::WaitForLine(const std::string& pattern, std::string* group, int timeout_ms) {
  const std::regex re(pattern);
  const auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
  size_t scanned = 0;
  while (true) {
    for (; scanned < lines_.size(); ++scanned) {
      std::smatch match;
      if (std::regex_search(lines_[scanned], match, re)) {
        if (group) *group = match.size() > 1 ? match[1].str() : match[0].str();
        return true;
      }
    }
    if (out_fd_ < 0 && err_fd_ < 0) return false;
    if (RemainingMs(deadline) == 0) return false;
    Read(RemainingMs(deadline));
  }
}

bool ScriptPeer::Send(const std::string& line) {
  std::string data = line + "\n";
  size_t written = 0;
  while (written < data.size()) {
    ssize_t n = write(in_fd_, data.data() + written, data.size() - written);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    written += static_cast<size_t>(n);
  }
  return true;
}

int ScriptPeer::Find(const std::string& pattern, size_t from) {
  while (Read(0)) {
  }
  const std::regex re(pattern);
  for (size_t i = from; i < lines_.size(); ++i) {
    if (std::regex_search(lines_[i], re)) return static_cast<int>(i);
  }
  return -1;
}

int ScriptPeer::Count(const std::string& pattern) {
  const std::regex re(pattern);
  int count = 0;
  for (const std::string& line : lines_) {
    if (std::regex_search(line, re)) ++count;
  }
  return count;
}

std::string ScriptPeer::Transcript() const {
  std::string text;
  for (const std::string& line : lines_) text += line + "\n";
  if (!err_.empty()) text += "--- error output ---\n" + err_;
  return text;
}

}  // namespace testing_support
