// Recording stand-ins for programs the product starts: a shell script put in
// a test's folder (first on PATH) that writes each invocation as one line
// "name|arg1|arg2..." to the folder's "calls" file.
#ifndef QUORVANE_TESTS_SUPPORT_RECORDING_FAKE_H_
#define QUORVANE_TESTS_SUPPORT_RECORDING_FAKE_H_

#include <sys/stat.h>

#include <fstream>
#include <string>
#include <vector>

#include "tests/support/scratch_folder.h"

namespace testing_support {

// A program |name| in |folder| that records its arguments, then says
// |message| on its error output and exits with |code|.
inline void MakeRecordingFake(const ScratchFolder& folder, const std::string& name, int code,
                              const std::string& message = std::string()) {
  const std::string path = folder / name;
  std::ofstream script(path);
  script << "#!/bin/sh\n"
         << "{ printf '%s' '" << name << "'; for a in \"$@\"; do printf '|%s' \"$a\"; done; echo; }"
         << " >> '" << (folder / "calls") << "'\n";
  if (!message.empty()) script << "echo '" << message << "' >&2\n";
  script << "exit " << code << "\n";
  script.close();
  chmod(path.c_str(), 0755);
}

// The invocations the fakes in |folder| recorded, oldest first.
inline std::vector<std::string> RecordedCalls(const ScratchFolder& folder) {
  std::ifstream in(folder / "calls");
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

}  // namespace testing_support

#endif  // QUORVANE_TESTS_SUPPORT_RECORDING_FAKE_H_
