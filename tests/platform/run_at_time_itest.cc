// Registering the automatic start: the user manager is asked through
// systemd-run with an argument vector (recorded by fakes first on PATH),
// an earlier registration is removed first, and a missing user manager or
// a missing systemd-run is a clear refusal.
#include "platform/run_at_time.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/recording_fake.h"
#include "tests/support/scratch_folder.h"

namespace {

using testing_support::ScratchFolder;

class RunAtTimeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(folder_.ok());
    const char* path = getenv("PATH");
    saved_path_ = path ? path : "";
    // Only the fakes: the real systemd-run is never reached.
    setenv("PATH", folder_.path().c_str(), 1);
    unsetenv("WAYLAND_DISPLAY");
    unsetenv("XAUTHORITY");
    unsetenv("XDG_CONFIG_HOME");
    setenv("DISPLAY", ":7", 1);
    setenv("QUORVANE_HOME", "/home/u/.config/with space", 1);
  }
  void TearDown() override {
    setenv("PATH", saved_path_.c_str(), 1);
    unsetenv("DISPLAY");
    unsetenv("QUORVANE_HOME");
  }

  // A program that records its arguments, one invocation per line, then
  // says |message| on its error output and exits with |code|.
  void MakeFake(const std::string& name, int code, const std::string& message = std::string()) {
    testing_support::MakeRecordingFake(folder_, name, code, message);
  }

  std::vector<std::string> Calls() { return testing_support::RecordedCalls(folder_); }

  static platform::RunAtTimeRequest Request() {
    platform::RunAtTimeRequest request;
    request.executable = "/opt/quorvane/bin/quorvane";
    request.argument = "AppRunAtTime";
    request.when.tm_year = 2026 - 1900;
    request.when.tm_mon = 11;
    request.when.tm_mday = 21;
    request.when.tm_hour = 8;
    request.when.tm_min = 5;
    request.when.tm_sec = 9;
    return request;
  }

  ScratchFolder folder_;
  std::string saved_path_;
};

TEST_F(RunAtTimeTest, TheUserManagerGetsTheProgramAndItsArgumentAtTheLocalTime) {
  MakeFake("systemctl", 5, "Failed to stop: Unit not loaded.");
  MakeFake("systemd-run", 0);
  std::string error;
  ASSERT_TRUE(platform::RegisterRunAtTime(Request(), &error)) << error;
  EXPECT_TRUE(error.empty());

  const std::string unit = platform::RunAtTimeUnitPrefix("/opt/quorvane/bin/quorvane");
  EXPECT_EQ(unit.rfind("quorvane-autostart-", 0), 0u);
  EXPECT_NE(unit, platform::RunAtTimeUnitPrefix("/opt/other/quorvane"));
  const std::vector<std::string> calls = Calls();
  ASSERT_EQ(calls.size(), 2u);
  // The earlier registration goes first; nothing to remove is no failure.
  EXPECT_EQ(calls[0], "systemctl|--user|--quiet|stop|" + unit + "-*.timer");
  // Every value stays one argument: no shell splits the space in a folder.
  EXPECT_EQ(calls[1], "systemd-run|--user|--quiet|--collect|--unit=" + unit +
                          "-20261221080509|--on-calendar=2026-12-21 08:05:09|"
                          "--timer-property=AccuracySec=1s|--setenv=DISPLAY=:7|"
                          "--setenv=QUORVANE_HOME=/home/u/.config/with space|--|"
                          "/opt/quorvane/bin/quorvane|AppRunAtTime");
}

TEST_F(RunAtTimeTest, WithoutAUserManagerTheRegistrationIsRefusedWithItsReason) {
  MakeFake("systemctl", 1, "Failed to connect to bus: No medium found");
  MakeFake("systemd-run", 1, "Failed to connect to bus: No medium found");
  std::string error;
  EXPECT_FALSE(platform::RegisterRunAtTime(Request(), &error));
  EXPECT_EQ(error,
            "Automatic start needs the systemd user manager, which did not accept the timer: "
            "Failed to connect to bus: No medium found");

  // No systemd-run at all.
  std::remove((folder_ / "systemd-run").c_str());
  EXPECT_FALSE(platform::RegisterRunAtTime(Request(), &error));
  EXPECT_EQ(error, "Automatic start needs systemd-run, which was not found.");

  // A relative or unknown program path is never handed over.
  platform::RunAtTimeRequest relative = Request();
  relative.executable = "quorvane";
  const size_t before = Calls().size();
  EXPECT_FALSE(platform::RegisterRunAtTime(relative, &error));
  EXPECT_FALSE(error.empty());
  EXPECT_EQ(Calls().size(), before);
}

}  // namespace
