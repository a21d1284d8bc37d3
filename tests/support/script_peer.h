// A Python test peer (tests/support/*.py, run by /usr/bin/python3) driven
// through its standard input one line at a time, whose standard output is
// read as lines and searched without being consumed: a test waits for one
// line, then looks back at everything the peer reported before it.
#ifndef QUORVANE_TESTS_SUPPORT_SCRIPT_PEER_H_
#define QUORVANE_TESTS_SUPPORT_SCRIPT_PEER_H_

#include <sys/types.h>

#include <string>
#include <vector>

#include "tests/support/build_paths.h"
#include "tests/support/subprocess.h"

namespace testing_support {

class ScriptPeer {
 public:
  ScriptPeer() = default;
  // Closes the peer's input (its signal to end), waits a little for it,
  // then stops it with SIGTERM and SIGKILL, and reaps it.
  ~ScriptPeer();
  ScriptPeer(const ScriptPeer&) = delete;
  ScriptPeer& operator=(const ScriptPeer&) = delete;

  // Starts tests/support/|script| with |args|. False when it could not be
  // started.
  bool Start(const std::string& script, const std::vector<std::string>& args) {
    return StartPath(SourcePath("tests/support/" + script), args);
  }
  bool StartPath(const std::string& script_path, const std::vector<std::string>& args);

  // Blocks until an output line matches |pattern| (ECMAScript); gives the
  // first group of the match. Only for waits during which nothing else needs
  // the calling thread. |timeout_ms| is a generous upper bound.
  bool WaitForLine(const std::string& pattern, std::string* group = nullptr,
                   int timeout_ms = 30000);

  // Writes one line to the peer's input.
  bool Send(const std::string& line);

  // Reads what the peer wrote so far without blocking, then gives the index
  // of the first line at or after |from| that matches |pattern|, or -1.
  int Find(const std::string& pattern, size_t from = 0);
  // Number of lines matching |pattern| (after a read like Find).
  int Count(const std::string& pattern);

  const std::vector<std::string>& lines() const { return lines_; }
  // Every line and the error output, for failure messages.
  std::string Transcript() const;
  pid_t pid() const { return process_.pid(); }

 private:
  // One poll round of at most |timeout_ms|; true when it read something.
  bool Read(int timeout_ms);

  Subprocess process_;
  // How much of the output has been split into lines.
  size_t split_ = 0;
  std::vector<std::string> lines_;
};

}  // namespace testing_support

#endif  // QUORVANE_TESTS_SUPPORT_SCRIPT_PEER_H_
