// Starting the program at a set local time when it may not be running: a
// one-shot user timer of the systemd user manager (systemd-run --user
// --on-calendar), which starts the executable with the command line the
// running instance knows ("AppRunAtTime"). Programs run from argument
// vectors, never through a shell.
#ifndef QUORVANE_PLATFORM_RUN_AT_TIME_H_
#define QUORVANE_PLATFORM_RUN_AT_TIME_H_

#include <ctime>
#include <string>
#include <vector>

namespace platform {

struct RunAtTimeRequest {
  // Absolute path of the program to start.
  std::string executable;
  // Its one argument.
  std::string argument;
  // Local wall-clock time of the start (struct tm fields that matter:
  // year, month, day, hour, minute, second).
  std::tm when{};
};

// The timer unit's name for |executable|: one per installed program, so a
// new registration replaces the last one.
std::string RunAtTimeUnitPrefix(const std::string& executable);

// The argument vectors RegisterRunAtTime runs: first the one that removes
// an earlier registration, then the one that registers |request|.
std::vector<std::string> RunAtTimeCancelCommand(const std::string& executable);
std::vector<std::string> RunAtTimeCommand(const RunAtTimeRequest& request);

// Replaces any earlier registration of the executable by |request|. False,
// with a message for the user in |*error|, when the user manager is not
// there or refused it.
bool RegisterRunAtTime(const RunAtTimeRequest& request, std::string* error);

}  // namespace platform

#endif  // QUORVANE_PLATFORM_RUN_AT_TIME_H_
