// Child processes of the tests: fork, exec, pipes, reaping.
#include "tests/support/subprocess.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>

#include "tests/support/wait_until.h"

namespace testing_support {
namespace {

using Clock = std::chrono::steady_clock;

// Clamped at 0 because poll takes a negative timeout as "wait forever": a deadline 10 ms past
// gives 0, not -10.
int RemainingMs(Clock::time_point deadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
  return left.count() < 0 ? 0 : static_cast<int>(left.count());
}

// The -1 left behind makes a second close do nothing, so CloseAll and close_pipes can run over
// descriptors that are already closed without hitting a number the system has since reused.
void CloseFd(int* fd) {
  if (*fd >= 0) close(*fd);
  *fd = -1;
}

// A pipe whose ends are closed in the child by exec.
bool MakePipe(int fds[2]) { return pipe2(fds, O_CLOEXEC) == 0; }

// In the child: |fd| onto |target|; only async-signal-safe calls.
void MoveTo(int fd, int target) {
  while (dup2(fd, target) < 0 && errno == EINTR) {
  }
}

// The opened descriptor itself goes at exec; the copy dup2 makes in MoveTo does not carry the
// close-on-exec flag and stays. The mode counts only when O_CREAT makes the file.
int OpenInChild(const char* path, int flags) {
  int fd;
  do {
    fd = open(path, flags | O_CLOEXEC, 0600);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

}  // namespace

Subprocess::~Subprocess() {
  // Wait, called by Stop, still reads the output until the deadline, so a child blocked on a full
  // pipe can get to its end.
  if (pid_ > 0) Stop(5000);
  CloseAll();
}

void Subprocess::CloseAll() {
  CloseFd(&in_fd_);
  CloseFd(&out_fd_);
  CloseFd(&err_fd_);
}

bool Subprocess::Start(const std::vector<std::string>& argv, const Options& options) {
  if (pid_ > 0 || argv.empty()) return false;
  CloseAll();
  out_.clear();
  err_.clear();
  exit_code_ = -1;
  int in_pipe[2] = {-1, -1};
  int out_pipe[2] = {-1, -1};
  int err_pipe[2] = {-1, -1};
  // An output file wins over capturing: no output pipes are made then, and out() and err() stay
  // empty.
  const bool capture = options.capture_output && options.output_file.empty();
  auto close_pipes = [&] {
    for (int* fd : {&in_pipe[0], &in_pipe[1], &out_pipe[0], &out_pipe[1], &err_pipe[0],
                    &err_pipe[1]}) {
      CloseFd(fd);
    }
  };
  // A later pipe can fail after an earlier one was made; the ends still at -1 are skipped by the
  // cleanup.
  if ((options.input_pipe && !MakePipe(in_pipe)) ||
      (capture && (!MakePipe(out_pipe) || !MakePipe(err_pipe)))) {
    close_pipes();
    return false;
  }
  // Everything the child needs is made before the fork: after it only
  // async-signal-safe calls are allowed.
  std::vector<char*> args;
  // These pointers lead into |argv|, which must stay unchanged until the fork has copied the
  // memory.
  for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  const char* output_file = options.output_file.empty() ? nullptr : options.output_file.c_str();
  const pid_t parent = getpid();

  std::fflush(nullptr);
  const pid_t pid = fork();
  if (pid == 0) {
    if (options.die_with_parent) {
      prctl(PR_SET_PDEATHSIG, SIGKILL);
      // The death signal works only from the prctl call on. A parent that died between fork and
      // prctl would go unnoticed, but the child then already has another parent pid.
      if (getppid() != parent) _exit(127);
    }
    if (options.input_pipe) {
      MoveTo(in_pipe[0], STDIN_FILENO);
    } else {
      int null_fd = OpenInChild("/dev/null", O_RDONLY);
      if (null_fd >= 0) MoveTo(null_fd, STDIN_FILENO);
    }
    if (capture) {
      MoveTo(out_pipe[1], STDOUT_FILENO);
      MoveTo(err_pipe[1], STDERR_FILENO);
    } else if (output_file) {
      int out = OpenInChild(output_file, O_WRONLY | O_CREAT | O_TRUNC);
      if (out < 0) _exit(127);
      MoveTo(out, STDOUT_FILENO);
      MoveTo(out, STDERR_FILENO);
    }
    execvp(args[0], args.data());
    _exit(127);
  }
  // The parent must give up its copies of the child's ends. Were a write end still open here,
  // reading would never meet the end of the output and Wait would run to its timeout.
  CloseFd(&in_pipe[0]);
  CloseFd(&out_pipe[1]);
  CloseFd(&err_pipe[1]);
  if (pid < 0) {
    close_pipes();
    return false;
  }
  // The remaining ends now belong to the object. A pipe that was not asked for hands over -1,
  // which makes WriteInput and Pump return false.
  pid_ = pid;
  in_fd_ = in_pipe[1];
  out_fd_ = out_pipe[0];
  err_fd_ = err_pipe[0];
  return true;
}

bool Subprocess::Fork(const std::function<int()>& body) {
  if (pid_ > 0) return false;
  CloseAll();
  exit_code_ = -1;
  // Whatever the parent buffered must not be written twice.
  std::fflush(nullptr);
  const pid_t pid = fork();
  // _exit skips the exit handlers and static destructors copied from the test, which would
  // otherwise run a second time here.
  if (pid == 0) _exit(body());
  if (pid < 0) return false;
  pid_ = pid;
  return true;
}

bool Subprocess::Pump(int timeout_ms) {
  pollfd fds[2];
  int count = 0;
  if (out_fd_ >= 0) fds[count++] = {out_fd_, POLLIN, 0};
  if (err_fd_ >= 0) fds[count++] = {err_fd_, POLLIN, 0};
  if (count == 0) return false;
  // The deadline is fixed once, so a poll restarted after a signal waits only for the time left.
  const auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
  int ready;
  do {
    ready = poll(fds, static_cast<nfds_t>(count), RemainingMs(deadline));
  } while (ready < 0 && errno == EINTR);
  if (ready <= 0) return false;
  for (int i = 0; i < count; ++i) {
    // A hang-up without data counts too: read then returns 0 and the pipe is closed below.
    if (fds[i].revents == 0) continue;
    const bool is_out = fds[i].fd == out_fd_;
    char buffer[8192];
    ssize_t n;
    do {
      n = read(fds[i].fd, buffer, sizeof(buffer));
    } while (n < 0 && errno == EINTR);
    if (n < 0 && errno == EAGAIN) continue;
    // End of output or a read error closes this pipe only; the other one goes on. Pump still
    // returns true, so true does not promise new bytes.
    if (n <= 0) {
      CloseFd(is_out ? &out_fd_ : &err_fd_);
      continue;
    }
    (is_out ? out_ : err_).append(buffer, static_cast<size_t>(n));
  }
  return true;
}

bool Subprocess::WriteInput(std::string_view data) {
  if (in_fd_ < 0) return false;
  // A pipe may take only part of the data; the rest is offered again until nothing is left.
  while (!data.empty()) {
    ssize_t n = write(in_fd_, data.data(), data.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

void Subprocess::CloseInput() { CloseFd(&in_fd_); }

void Subprocess::Reaped(int status) {
  pid_ = -1;
  exit_code_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

bool Subprocess::TryReap() {
  if (pid_ <= 0) return true;
  int status = 0;
  pid_t done;
  do {
    done = waitpid(pid_, &status, WNOHANG);
  } while (done < 0 && errno == EINTR);
  // With WNOHANG, 0 means that the child is still running.
  if (done == 0) return false;
  if (done < 0) {
    // Not our child any more (reaped elsewhere): nothing to wait for.
    pid_ = -1;
    exit_code_ = -1;
    return true;
  }
  Reaped(status);
  return true;
}

int Subprocess::Wait(int timeout_ms) {
  if (pid_ <= 0) return exit_code_;
  // Reading and reaping share one deadline: with 1000 ms, output that ends after 300 ms leaves
  // about 700 ms for the exit. Reading comes first because a child blocked on a full pipe could
  // not exit.
  const auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
  while ((out_fd_ >= 0 || err_fd_ >= 0) && RemainingMs(deadline) > 0) Pump(RemainingMs(deadline));
  if (!WaitUntil([this] { return TryReap(); }, std::chrono::milliseconds(RemainingMs(deadline)))) {
    kill(pid_, SIGKILL);
    int status = 0;
    pid_t done;
    do {
      // This wait may block, since SIGKILL cannot be caught or ignored.
      done = waitpid(pid_, &status, 0);
    } while (done < 0 && errno == EINTR);
    pid_ = -1;
    exit_code_ = -1;
  }
  // After a timeout the pipes may still be open, for instance when a process the child started
  // holds the write ends.
  CloseFd(&out_fd_);
  CloseFd(&err_fd_);
  return exit_code_;
}

void Subprocess::Signal(int signal) {
  if (pid_ > 0) kill(pid_, signal);
}

int Subprocess::Stop(int grace_ms) {
  if (pid_ <= 0) return exit_code_;
  // A child waiting for input sees its end before the signal arrives.
  CloseInput();
  Signal(SIGTERM);
  return Wait(grace_ms);
}

int RunPeer(const std::vector<std::string>& argv, std::string* out, std::string* err,
            int timeout_ms) {
  Subprocess peer;
  // -1 stands for a failed start as well as for a killed child, but after a failed start |out| and
  // |err| are left untouched.
  if (!peer.Start(argv)) return -1;
  const int code = peer.Wait(timeout_ms);
  if (out) *out = peer.out();
  if (err) *err = peer.err();
  return code;
}

}  // namespace testing_support
