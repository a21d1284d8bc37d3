// The one child-process runner of the tests: a program started from an
// argument vector (never a shell) or a function run in a forked copy of the
// test, its output collected through pipes, its input fed through one, and
// the child reaped exactly once whatever happens. Every system call retries
// on EINTR right where it is made. PeerProcess, ScriptPeer, ChildProcess,
// RunProgram and the Prosody fixture are built on it.
#ifndef QUORVANE_TESTS_SUPPORT_SUBPROCESS_H_
#define QUORVANE_TESTS_SUPPORT_SUBPROCESS_H_

#include <sys/types.h>

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace testing_support {

class Subprocess {
 public:
  struct Options {
    // A pipe the test writes to; otherwise input comes from /dev/null.
    bool input_pipe = false;
    // Output and error output into pipes the test reads; when
    // |output_file| is set they go into that file (made anew) instead.
    bool capture_output = true;
    std::string output_file;
    // The child is killed when the thread that started it dies, so that a
    // crashed test leaves no server behind.
    bool die_with_parent = false;
  };

  Subprocess() = default;
  // Stops a child still running (SIGTERM, then SIGKILL) and reaps it.
  ~Subprocess();
  Subprocess(const Subprocess&) = delete;
  Subprocess& operator=(const Subprocess&) = delete;

  // Starts |argv| (argv[0] looked up on PATH). False when it could not be
  // started; a program that cannot be executed exits with 127.
  bool Start(const std::vector<std::string>& argv, const Options& options);
  bool Start(const std::vector<std::string>& argv) { return Start(argv, Options()); }
  // Runs |body| in a forked copy of the test, which leaves with its result
  // as exit code and never returns into the test framework. Standard streams
  // are shared with the test.
  bool Fork(const std::function<int()>& body);

  // Waits up to |timeout_ms| for output and reads what came. False when
  // nothing is left to read (both pipes closed) or nothing came in time.
  bool Pump(int timeout_ms);
  bool output_open() const { return out_fd_ >= 0; }
  bool error_open() const { return err_fd_ >= 0; }
  const std::string& out() const { return out_; }
  const std::string& err() const { return err_; }

  // Writes all of |data| to the child's input pipe.
  bool WriteInput(std::string_view data);
  // End of input: the child's signal to finish, for peers that read lines.
  void CloseInput();

  // Reaps the child when it has ended, without waiting. True once reaped.
  bool TryReap();
  // Reads the output to its end and waits for the child to exit; after
  // |timeout_ms| (a generous bound) it is killed. The exit code, or -1 when
  // it was killed by a signal or could not be waited for.
  int Wait(int timeout_ms);
  // Sends |signal| to the child while it has not been reaped.
  void Signal(int signal);
  // SIGTERM; SIGKILL when it has not ended after |grace_ms|; reaped.
  int Stop(int grace_ms = 30000);

  pid_t pid() const { return pid_; }
  bool running() const { return pid_ > 0; }
  // The last reaped child's exit code (-1: signal or not reaped).
  int exit_code() const { return exit_code_; }

 private:
  void Reaped(int status);
  void CloseAll();

  pid_t pid_ = -1;
  int exit_code_ = -1;
  int in_fd_ = -1;
  int out_fd_ = -1;
  int err_fd_ = -1;
  std::string out_;
  std::string err_;
};

// Runs |argv| to its end; its exit code (or -1), the output in |out| and the
// error output in |err| when given.
int RunPeer(const std::vector<std::string>& argv, std::string* out, std::string* err = nullptr,
            int timeout_ms = 120000);

}  // namespace testing_support

#endif  // QUORVANE_TESTS_SUPPORT_SUBPROCESS_H_
