// One-shot user timers through systemd-run.
#include "platform/run_at_time.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "platform/process_launch.h"

extern char** environ;

namespace platform {
namespace {

// The user manager answers at once; a hung one must not hang the program.
constexpr int kCommandBoundMs = 15000;
constexpr int kNotFound = 127;
constexpr size_t kMaxOutput = 4096;

// What the started program needs to reach the same desktop and settings
// as the one that registers it.
constexpr const char* kPassedEnvironment[] = {"DISPLAY", "WAYLAND_DISPLAY", "XAUTHORITY",
                                              "QUORVANE_HOME", "XDG_CONFIG_HOME"};

std::string Hex32(uint32_t value) {
  char text[9];
  snprintf(text, sizeof(text), "%08x", value);
  return text;
}

struct CommandResult {
  int exit_code = -1;  // -1: killed or not waited for
  std::string output;  // standard output and error, cut to kMaxOutput
};

// Runs |argv| (argv[0] looked up on PATH) to its end.
CommandResult RunCommand(const std::vector<std::string>& argv) {
  CommandResult result;
  const std::string program = FindProgramOnPath(argv[0]);
  if (program.empty()) {
    result.exit_code = kNotFound;
    return result;
  }
  int pipe_fds[2];
  if (pipe2(pipe_fds, O_CLOEXEC) != 0) return result;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], 1);
  posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], 2);
  std::vector<char*> args;
  for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  pid_t pid = -1;
  const int spawned = posix_spawn(&pid, program.c_str(), &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  close(pipe_fds[1]);
  if (spawned != 0) {
    close(pipe_fds[0]);
    result.exit_code = kNotFound;
    return result;
  }
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kCommandBoundMs);
  bool timed_out = false;
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                          deadline - std::chrono::steady_clock::now()).count();
    if (left <= 0) {
      timed_out = true;
      break;
    }
    pollfd fd{pipe_fds[0], POLLIN, 0};
    const int ready = poll(&fd, 1, static_cast<int>(left));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) {
      timed_out = ready == 0;
      break;
    }
    char buffer[512];
    const ssize_t got = read(pipe_fds[0], buffer, sizeof(buffer));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    if (result.output.size() < kMaxOutput) result.output.append(buffer, static_cast<size_t>(got));
  }
  close(pipe_fds[0]);
  if (timed_out) kill(pid, SIGKILL);
  int status = 0;
  pid_t waited;
  do {
    waited = waitpid(pid, &status, 0);
  } while (waited < 0 && errno == EINTR);
  if (waited == pid && WIFEXITED(status) && !timed_out) result.exit_code = WEXITSTATUS(status);
  return result;
}

std::string FirstLine(const std::string& text) {
  const size_t end = text.find('\n');
  return text.substr(0, end);
}

}  // namespace

std::string RunAtTimeUnitPrefix(const std::string& executable) {
  // FNV-1a: a stable short name for the path.
  uint32_t hash = 2166136261u;
  for (unsigned char c : executable) {
    hash ^= c;
    hash *= 16777619u;
  }
  return "quorvane-autostart-" + Hex32(hash);
}

std::vector<std::string> RunAtTimeCancelCommand(const std::string& executable) {
  // The pattern is matched by systemctl against its loaded units; a timer
  // that already fired has gone and matches nothing.
  return {"systemctl", "--user", "--quiet", "stop", RunAtTimeUnitPrefix(executable) + "-*.timer"};
}

std::vector<std::string> RunAtTimeCommand(const RunAtTimeRequest& request) {
  const std::tm& t = request.when;
  char calendar[64];
  snprintf(calendar, sizeof(calendar), "%04d-%02d-%02d %02d:%02d:%02d", t.tm_year + 1900,
           t.tm_mon + 1, t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec);
  char stamp[32];
  snprintf(stamp, sizeof(stamp), "%04d%02d%02d%02d%02d%02d", t.tm_year + 1900, t.tm_mon + 1,
           t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec);
  std::vector<std::string> argv = {
      "systemd-run", "--user", "--quiet", "--collect",
      // The started instance may be running when the next one is
      // registered: every registration has a unit of its own.
      "--unit=" + RunAtTimeUnitPrefix(request.executable) + "-" + stamp,
      std::string("--on-calendar=") + calendar, "--timer-property=AccuracySec=1s"};
  for (const char* name : kPassedEnvironment) {
    const char* value = getenv(name);
    if (value && *value) argv.push_back(std::string("--setenv=") + name + "=" + value);
  }
  argv.push_back("--");
  argv.push_back(request.executable);
  argv.push_back(request.argument);
  return argv;
}

bool RegisterRunAtTime(const RunAtTimeRequest& request, std::string* error) {
  error->clear();
  if (request.executable.empty() || request.executable[0] != '/') {
    *error = "The program's own path is not known, so it cannot be started automatically.";
    return false;
  }
  // Nothing to cancel is no failure; a missing user manager shows below.
  RunCommand(RunAtTimeCancelCommand(request.executable));
  const CommandResult run = RunCommand(RunAtTimeCommand(request));
  if (run.exit_code == 0) return true;
  if (run.exit_code == kNotFound) {
    *error = "Automatic start needs systemd-run, which was not found.";
    return false;
  }
  *error = "Automatic start needs the systemd user manager, which did not accept the timer";
  const std::string reason = FirstLine(run.output);
  *error += reason.empty() ? std::string(".") : ": " + reason;
  return false;
}

}  // namespace platform
