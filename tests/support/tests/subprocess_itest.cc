// The tests' child-process runner against real programs: output, exit codes,
// input, reaping, and system calls interrupted by signals.
#include "tests/support/subprocess.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <string>

namespace testing_support {
namespace {

// True when |pid| is no child of ours any more: reaped, no zombie left.
bool Gone(pid_t pid) {
  int status = 0;
  return waitpid(pid, &status, WNOHANG) < 0 && errno == ECHILD;
}

TEST(SubprocessTest, CollectsBothOutputsAndTheExitCode) {
  struct Case {
    std::vector<std::string> argv;
    int exit_code;
    std::string out;
    std::string err;
  };
  const Case cases[] = {
      {{"sh", "-c", "echo out; echo err >&2; exit 3"}, 3, "out\n", "err\n"},
      {{"sh", "-c", "kill -9 $$"}, -1, "", ""},
      {{"/nonexistent/program"}, 127, "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.argv.back());
    Subprocess process;
    ASSERT_TRUE(process.Start(c.argv));
    const pid_t pid = process.pid();
    EXPECT_EQ(process.Wait(30000), c.exit_code);
    EXPECT_EQ(process.out(), c.out);
    EXPECT_EQ(process.err(), c.err);
    EXPECT_FALSE(process.running());
    EXPECT_TRUE(Gone(pid));
  }
}

TEST(SubprocessTest, FeedsInputAndEndsItOnRequest) {
  Subprocess cat;
  Subprocess::Options options;
  options.input_pipe = true;
  ASSERT_TRUE(cat.Start({"cat"}, options));
  EXPECT_TRUE(cat.WriteInput("one\ntwo\n"));
  cat.CloseInput();
  EXPECT_EQ(cat.Wait(30000), 0);
  EXPECT_EQ(cat.out(), "one\ntwo\n");
}

TEST(SubprocessTest, AChildThatIgnoresTheRequestToStopIsKilledAndReaped) {
  pid_t pid;
  {
    Subprocess stubborn;
    ASSERT_TRUE(stubborn.Start({"sh", "-c", "trap '' TERM; echo ready; while :; do sleep 1; done"}));
    // Once it has said "ready" the trap is set.
    while (stubborn.out().find("ready") == std::string::npos && stubborn.Pump(30000)) {
    }
    pid = stubborn.pid();
    EXPECT_EQ(stubborn.Stop(200), -1);
    EXPECT_TRUE(Gone(pid));
  }
  // The destructor of one still running reaps it as well.
  {
    Subprocess running;
    ASSERT_TRUE(running.Start({"sleep", "60"}));
    pid = running.pid();
  }
  EXPECT_TRUE(Gone(pid));
}

TEST(SubprocessTest, ForkedBodiesLeaveWithTheirResult) {
  Subprocess child;
  ASSERT_TRUE(child.Fork([] { return 7; }));
  EXPECT_EQ(child.Wait(30000), 7);
}

// Signals arriving every millisecond, with a handler installed without
// SA_RESTART: every poll, read, write and wait of the runner sees EINTR
// again and again and must carry on.
class SignalStorm {
 public:
  SignalStorm() {
    struct sigaction action = {};
    action.sa_handler = [](int) {};
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0;
    sigaction(SIGALRM, &action, &previous_);
    itimerval every_ms = {{0, 1000}, {0, 1000}};
    setitimer(ITIMER_REAL, &every_ms, nullptr);
  }
  ~SignalStorm() {
    itimerval off = {};
    setitimer(ITIMER_REAL, &off, nullptr);
    sigaction(SIGALRM, &previous_, nullptr);
  }

 private:
  struct sigaction previous_ = {};
};

TEST(SubprocessTest, InterruptedSystemCallsAreResumed) {
  SignalStorm storm;
  Subprocess::Options options;
  options.input_pipe = true;
  Subprocess peer;
  // Reads a line, then writes much more than a pipe holds, slowly.
  ASSERT_TRUE(peer.Start({"sh", "-c",
                          "read line; sleep 0.2; i=0; while [ $i -lt 2000 ]; do "
                          "echo \"$line $i\"; i=$((i+1)); done; sleep 0.2; exit 5"},
                         options));
  EXPECT_TRUE(peer.WriteInput("hello\n"));
  EXPECT_EQ(peer.Wait(60000), 5);
  EXPECT_EQ(peer.out().substr(0, 8), "hello 0\n");
  EXPECT_NE(peer.out().find("hello 1999\n"), std::string::npos);

  Subprocess child;
  ASSERT_TRUE(child.Fork([] {
    usleep(200000);
    return 9;
  }));
  EXPECT_EQ(child.Wait(60000), 9);
}

}  // namespace
}  // namespace testing_support
