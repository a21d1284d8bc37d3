// Runs a real peer program (curl, socat, nginx) for an integration test:
// its standard output and error are collected, a line of either can be
// awaited (a listening port, say), and it is stopped and reaped when the
// object goes.
#ifndef QUORVANE_TESTS_SUPPORT_PEER_PROCESS_H_
#define QUORVANE_TESTS_SUPPORT_PEER_PROCESS_H_

#include <sys/types.h>

#include <string>
#include <vector>

#include "tests/support/subprocess.h"

namespace testing_support {

class PeerProcess {
 public:
  // Starts |argv| (argv[0] looked up on PATH, no shell), standard input from
  // /dev/null. False when it could not be started.
  bool Start(const std::vector<std::string>& argv) { return process_.Start(argv); }

  // Collects error output until a line matches |pattern| (ECMAScript) and
  // gives the first group of the match. False at end of output or after
  // |timeout_ms|, a generous upper bound.
  bool WaitForErrorLine(const std::string& pattern, std::string* group, int timeout_ms = 30000) {
    return WaitForLine(false, &err_scanned_, pattern, group, timeout_ms);
  }
  // The same on standard output.
  bool WaitForOutputLine(const std::string& pattern, std::string* group, int timeout_ms = 30000) {
    return WaitForLine(true, &out_scanned_, pattern, group, timeout_ms);
  }

  // Collects all output until the peer exits; its exit code, or -1 when it
  // was killed by a signal or ran past |timeout_ms| (then it is killed).
  int Wait(int timeout_ms = 120000) { return process_.Wait(timeout_ms); }
  // SIGTERM, then the same as Wait.
  int Stop() { return process_.Stop(); }

  const std::string& out() const { return process_.out(); }
  const std::string& err() const { return process_.err(); }
  pid_t pid() const { return process_.pid(); }

 private:
  bool WaitForLine(bool output, size_t* scanned, const std::string& pattern, std::string* group,
                   int timeout_ms);

  Subprocess process_;
  size_t out_scanned_ = 0;
  size_t err_scanned_ = 0;
};

}  // namespace testing_support

#endif  // QUORVANE_TESTS_SUPPORT_PEER_PROCESS_H_
