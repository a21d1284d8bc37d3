// Runs a piece of a test in a forked second process, for behaviour that only
// shows between processes (file locks, shared files). The child never
// returns into the test framework: it leaves with the body's result as its
// exit code.
#ifndef QUORVANE_TESTS_SUPPORT_CHILD_PROCESS_H_
#define QUORVANE_TESTS_SUPPORT_CHILD_PROCESS_H_

#include <sys/types.h>

#include <functional>

#include "tests/support/subprocess.h"

namespace testing_support {

class ChildProcess {
 public:
  // Forks and runs |body| in the child; 0 from it means success.
  explicit ChildProcess(const std::function<int()>& body) { process_.Fork(body); }
  // Waits for a child not waited for yet.
  ~ChildProcess() { Wait(); }
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  bool started() const { return process_.running(); }
  // The child's exit code, or -1 when it did not exit normally (a child
  // still running after a generous two minutes is killed).
  int Wait() { return process_.Wait(120000); }

 private:
  Subprocess process_;
};

// A pipe for handing a few bytes between the two processes; each side closes
// the end it does not use. Reads and writes retry on EINTR and return false
// at end of file or on error.
class SyncPipe {
 public:
  SyncPipe();
  ~SyncPipe();
  SyncPipe(const SyncPipe&) = delete;
  SyncPipe& operator=(const SyncPipe&) = delete;

  bool Write(const void* data, size_t size);
  bool Read(void* data, size_t size);
  void CloseReadEnd();
  void CloseWriteEnd();

 private:
  int fds_[2] = {-1, -1};
};

}  // namespace testing_support

#endif  // QUORVANE_TESTS_SUPPORT_CHILD_PROCESS_H_
