// Runs a real peer program (curl, socat, nginx) for an integration test:
// its standard output and error are collected, a line of its error output
// can be awaited (a listening port, say), and it is stopped and reaped when
// the object goes.
#ifndef QUORVANE_TESTS_SUPPORT_PEER_PROCESS_H_
#define QUORVANE_TESTS_SUPPORT_PEER_PROCESS_H_

#include <sys/types.h>

#include <string>
#include <vector>

namespace testing_support {

class PeerProcess {
 public:
  PeerProcess() = default;
  // Stops a peer still running (SIGTERM) and reaps it.
  ~PeerProcess();
  PeerProcess(const PeerProcess&) = delete;
  PeerProcess& operator=(const PeerProcess&) = delete;

  // Starts |argv| (argv[0] looked up on PATH, no shell), standard input from
  // /dev/null. False when it could not be started.
  bool Start(const std::vector<std::string>& argv);

  // Collects error output until a line matches |pattern| (ECMAScript) and
  // gives the first group of the match. False at end of output or after
  // |timeout_ms|, a generous upper bound.
  bool WaitForErrorLine(const std::string& pattern, std::string* group,
                        int timeout_ms = 30000);
  // The same on standard output.
  bool WaitForOutputLine(const std::string& pattern, std::string* group,
                         int timeout_ms = 30000);

  // Collects all output until the peer exits; its exit code, or -1 when it
  // was killed by a signal or ran past |timeout_ms| (then it is killed).
  int Wait(int timeout_ms = 120000);

  // SIGTERM, then the same as Wait.
  int Stop();

  const std::string& out() const { return out_; }
  const std::string& err() const { return err_; }
  pid_t pid() const { return pid_; }

 private:
  // One poll round over the open pipes; false when both are closed or the
  // wait ran out.
  bool Pump(int timeout_ms);
  // Scans |text| from |*scanned| for a line matching |pattern|, pumping
  // while |*fd| is open.
  bool WaitForLine(const std::string& text, size_t* scanned, const int* fd,
                   const std::string& pattern, std::string* group, int timeout_ms);

  pid_t pid_ = -1;
  int out_fd_ = -1;
  int err_fd_ = -1;
  size_t out_scanned_ = 0;
  size_t err_scanned_ = 0;
  std::string out_;
  std::string err_;
};

// Runs |argv| to its end; its exit code (or -1), the output in |out| and the
// error output in |err| when given.
int RunPeer(const std::vector<std::string>& argv, std::string* out,
            std::string* err = nullptr, int timeout_ms = 120000);

}  // namespace testing_support

#endif  // QUORVANE_TESTS_SUPPORT_PEER_PROCESS_H_
