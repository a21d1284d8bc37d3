// Runs a test peer program (GNU tar, /usr/bin/python3 ...) from an argument
// vector, never through a shell, and collects its standard output.
#ifndef QUORVANE_TESTS_SUPPORT_RUN_PROGRAM_H_
#define QUORVANE_TESTS_SUPPORT_RUN_PROGRAM_H_

#include <string>
#include <vector>

#include "tests/support/subprocess.h"

namespace testing_support {

struct ProgramResult {
  int exit_code = -1;  // -1 when it could not run or did not exit normally
  std::string output;
};

inline ProgramResult RunProgram(const std::vector<std::string>& argv) {
  ProgramResult result;
  result.exit_code = RunPeer(argv, &result.output);
  return result;
}

}  // namespace testing_support

#endif  // QUORVANE_TESTS_SUPPORT_RUN_PROGRAM_H_
