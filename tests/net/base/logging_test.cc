// The trace facility: which lines pass the level, where they go, and that
// lines of threads tracing at once arrive whole.
#include "net/base/logging.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/scratch_folder.h"

namespace talk_base {
namespace {

using testing_support::ScratchFolder;

// Sets a trace level and a destination, sends a few lines and reads them back, from a file through
// LinesOf or from captured standard error, to compare what arrived with what was sent. LinesOf
// gives an empty list for a file it cannot open, so a missing log shows up as a wrong line count.
// The level, the destination and the environment variables outlast a single test, so the fixture
// resets them after each one, while its scratch folder is new for every test.
std::vector<std::string> LinesOf(const std::string& path) {
  std::ifstream in(path);
  std::vector<std::string> lines;
  std::string line;
  while (std::getline(in, line)) lines.push_back(line);
  return lines;
}

// Each test starts from the environment's settings and leaves them behind.
class TraceTest : public testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(folder_.ok()); }
  void TearDown() override {
    // Both variables go before the reset, because the reset reads them and would otherwise carry
    // this test's file and level into the next test.
    unsetenv("QUORVANE_TRACE_FILE");
    unsetenv("QUORVANE_TRACE_LEVEL");
    ResetTraceFromEnvironment();
  }
  ScratchFolder folder_;
};

TEST_F(TraceTest, LinesAboveTheLevelAreDropped) {
  ASSERT_TRUE(SetTraceFile(folder_ / "trace.log"));
  struct Case {
    TraceLevel level;
    std::vector<std::string> expected;
  };
  const Case cases[] = {
      {TraceLevel::kError, {"E error"}},
      {TraceLevel::kWarning, {"E error", "W warning"}},
      {TraceLevel::kInfo, {"E error", "W warning", "I info"}},
      {TraceLevel::kVerbose, {"E error", "W warning", "I info", "V verbose 7"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.level));
    // Tracing leaves the log before it is removed and reopened, so that the line count below
    // covers this case alone and not the lines of earlier levels.
    ASSERT_TRUE(SetTraceFile(""));
    std::remove((folder_ / "trace.log").c_str());
    ASSERT_TRUE(SetTraceFile(folder_ / "trace.log"));
    SetTraceLevel(c.level);
    EXPECT_EQ(GetTraceLevel(), c.level);
    EXPECT_TRUE(TraceEnabled(TraceLevel::kError));
    EXPECT_EQ(TraceEnabled(TraceLevel::kVerbose), c.level == TraceLevel::kVerbose);
    Trace(TraceLevel::kError, "error");
    Trace(TraceLevel::kWarning, "warning");
    Trace(TraceLevel::kInfo, "info");
    TraceFormat(TraceLevel::kVerbose, "verbose %d", 7);
    std::vector<std::string> lines = LinesOf(folder_ / "trace.log");
    // Stops here on a mismatch, since the loop indexes the expected list by the position in the
    // file.
    ASSERT_EQ(lines.size(), c.expected.size());
    for (size_t i = 0; i < lines.size(); ++i) {
      // A time stamp, then the level's letter and the text.
      EXPECT_EQ(lines[i].substr(lines[i].find(' ') + 1), c.expected[i]);
    }
  }
}

TEST_F(TraceTest, TheEnvironmentNamesTheFileAndTheLevel) {
  const std::string path = folder_ / "env.log";
  setenv("QUORVANE_TRACE_FILE", path.c_str(), 1);
  setenv("QUORVANE_TRACE_LEVEL", "info", 1);
  ResetTraceFromEnvironment();
  EXPECT_EQ(GetTraceLevel(), TraceLevel::kInfo);
  Trace(TraceLevel::kInfo, "into the file");
  Trace(TraceLevel::kVerbose, "not written");
  // The file is read while tracing still has it as its destination, so a line has to be readable
  // there as soon as Trace returns.
  std::vector<std::string> lines = LinesOf(path);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("I into the file"), std::string::npos);

  // Without the variables: warnings and errors, to standard error.
  unsetenv("QUORVANE_TRACE_FILE");
  unsetenv("QUORVANE_TRACE_LEVEL");
  ResetTraceFromEnvironment();
  EXPECT_EQ(GetTraceLevel(), TraceLevel::kWarning);
  testing::internal::CaptureStderr();
  Trace(TraceLevel::kWarning, "to stderr");
  Trace(TraceLevel::kInfo, "dropped");
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("W to stderr\n"), std::string::npos) << err;
  EXPECT_EQ(err.find("dropped"), std::string::npos) << err;
  // The count is still one, so the warning did not also go to the file used before the reset.
  EXPECT_EQ(LinesOf(path).size(), 1u);
}

TEST_F(TraceTest, AFileThatCannotBeOpenedFallsBackToStandardError) {
  EXPECT_FALSE(SetTraceFile(folder_ / "missing/trace.log"));
  testing::internal::CaptureStderr();
  Trace(TraceLevel::kError, "still seen");
  EXPECT_NE(testing::internal::GetCapturedStderr().find("E still seen"), std::string::npos);
}

TEST_F(TraceTest, ConcurrentLinesArriveWhole) {
  ASSERT_TRUE(SetTraceFile(folder_ / "threads.log"));
  SetTraceLevel(TraceLevel::kVerbose);
  constexpr int kThreads = 8;
  constexpr int kLines = 500;
  // Long lines, so that a torn write would show.
  const std::string padding(200, 'x');
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // The number t is copied because the loop goes on changing it; the padding can be shared by
    // reference because the threads are joined before it goes out of scope.
    threads.emplace_back([t, &padding] {
      for (int n = 0; n < kLines; ++n) TraceFormat(TraceLevel::kInfo, "t%d n%d %s", t, n, padding.c_str());
    });
  }
  for (std::thread& thread : threads) thread.join();
  std::vector<std::string> lines = LinesOf(folder_ / "threads.log");
  ASSERT_EQ(lines.size(), static_cast<size_t>(kThreads * kLines));
  // Holds the line number expected next from each thread. Threads may interleave freely, but after
  // "t3 n0" the next line of thread 3 has to be "t3 n1".
  std::vector<int> next(kThreads, 0);
  for (const std::string& line : lines) {
    std::istringstream in(line.substr(line.find(' ') + 1));
    std::string level, thread, number, rest;
    in >> level >> thread >> number >> rest;
    ASSERT_EQ(level, "I") << line;
    ASSERT_EQ(rest, padding) << line;
    const int t = std::stoi(thread.substr(1));
    // The range is checked before t is used as an index into next.
    ASSERT_GE(t, 0);
    ASSERT_LT(t, kThreads);
    // Each thread's lines keep their order.
    EXPECT_EQ(std::stoi(number.substr(1)), next[t]++) << line;
  }
}

}  // namespace
}  // namespace talk_base
