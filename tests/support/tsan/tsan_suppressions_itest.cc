// The project's ThreadSanitizer suppression file against a race it must not
// hide: two of our functions racing while Qt's event loop calls one of them,
// on each road by which the loop reaches our code (a timer, a queued call, a
// widget's slot, the hub's message window and its timers). Built only in
// the ThreadSanitizer configuration.
#include <gtest/gtest.h>

#include <algorithm>
#include <ostream>
#include <string>
#include <vector>

#include "tests/support/build_paths.h"
#include "tests/support/scoped_environment.h"
#include "tests/support/subprocess.h"

namespace {

// The exit code the demonstration ends with when a report was printed.
constexpr int kReported = 66;

struct DemoRun {
  int exit_code = -1;
  std::string report;
};

DemoRun RunDemo(const std::string& road, bool guarded) {
  // Every report is printed, and the program runs to its end.
  testing_support::ScopedEnvironment options(
      "TSAN_OPTIONS", "halt_on_error=0:exitcode=" + std::to_string(kReported) + ":suppressions=" +
                          testing_support::SourcePath("tests/support/tsan_suppressions.txt"));
  DemoRun run;
  std::string output;
  std::vector<std::string> argv = {testing_support::TsanRaceDemoPath(), road};
  if (guarded) argv.push_back("--guarded");
  run.exit_code = testing_support::RunPeer(argv, &output, &run.report);
  return run;
}

struct Road {
  const char* name;
  // Whether ThreadSanitizer sees the hand-over to the UI thread. A queued
  // call posted from another thread is handed over inside Qt, whose
  // ordering the file leaves unseen: the slot object that the worker built
  // and the UI thread runs is reported too. The program crosses threads
  // through the hub's message window, whose lock is ours.
  bool hand_over_seen;
  friend void PrintTo(const Road& road, std::ostream* out) { *out << road.name; }
};

class TsanSuppressionsTest : public ::testing::TestWithParam<Road> {};

TEST_P(TsanSuppressionsTest, ARaceBetweenOurFunctionsStaysReported) {
  const DemoRun run = RunDemo(GetParam().name, false);
  EXPECT_EQ(run.exit_code, kReported) << run.report;
  EXPECT_NE(run.report.find("WARNING: ThreadSanitizer: data race"), std::string::npos)
      << run.report;
  EXPECT_NE(run.report.find("WriteFromWorker"), std::string::npos) << run.report;
  EXPECT_NE(run.report.find("ReadOnEventLoop"), std::string::npos) << run.report;
}

// The same accesses under a lock: nothing is reported, so the report above
// is the race's own and the file keeps Qt's inner workings quiet.
TEST_P(TsanSuppressionsTest, TheSameAccessesUnderALockStayQuiet) {
  const DemoRun run = RunDemo(GetParam().name, true);
  if (!GetParam().hand_over_seen) {
    EXPECT_EQ(run.report.find("ReadOnEventLoop"), std::string::npos) << run.report;
    return;
  }
  EXPECT_EQ(run.exit_code, 0) << run.report;
  EXPECT_EQ(run.report.find("ThreadSanitizer"), std::string::npos) << run.report;
}

INSTANTIATE_TEST_SUITE_P(EventLoopRoads, TsanSuppressionsTest,
                         ::testing::Values(Road{"timer", true}, Road{"queued-call", false},
                                           Road{"widget-slot", true}, Road{"hub-message", true},
                                           Road{"hub-timer", true}),
                         [](const auto& info) {
                           std::string name = info.param.name;
                           name.erase(std::remove(name.begin(), name.end(), '-'), name.end());
                           return name;
                         });

}  // namespace
