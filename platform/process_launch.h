// Starting another program without a shell: an argument vector handed to
// exec as it is, standard input from /dev/null, output and error output
// shared with us, every other descriptor closed, in a session of its own (so
// that a signal for our terminal or process group does not reach it).
#ifndef QUORVANE_PLATFORM_PROCESS_LAUNCH_H_
#define QUORVANE_PLATFORM_PROCESS_LAUNCH_H_

#include <sys/types.h>

#include <string>
#include <vector>

namespace platform {

// Starts the program at the absolute |path| with |argv| (argv[0] first) as
// our child, which the caller reaps. Its pid, or -1 with |*error| the errno
// that kept it from starting (exec's own failure included).
pid_t SpawnProgram(const std::string& path, const std::vector<std::string>& argv, int* error);

// Starts the program as SpawnProgram does, but through a short-lived
// intermediate process that is reaped here before returning, so the program
// is never our child and nothing is left to wait for. 0, or the errno that
// kept it from starting.
int StartDetachedProgram(const std::string& path, const std::vector<std::string>& argv);

// The first regular, executable file called |name| in the absolute folders
// of $PATH; empty when there is none.
std::string FindProgramOnPath(const std::string& name);

}  // namespace platform

#endif  // QUORVANE_PLATFORM_PROCESS_LAUNCH_H_
