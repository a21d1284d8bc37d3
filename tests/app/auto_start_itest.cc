// The automatic-start setting from the hub: the program registers itself
// with the user manager (a recording fake systemd-run first on PATH) to be
// started with "AppRunAtTime" at the next start time, and without a user
// manager the setting is refused with the reason and stored switched off.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <fstream>
#include <string>
#include <vector>

#include "app/main_app.h"
#include "app/registry_settings.h"
#include "platform/run_at_time.h"
#include "tests/support/fake_hub_windows.h"
#include "tests/support/qt_wait.h"
#include "tests/support/recording_fake.h"
#include "tests/support/scratch_folder.h"
#include "tests/support/temp_config_home.h"

namespace {

using testing_support::FakeWindowFactory;
using testing_support::ScratchFolder;
using testing_support::TempConfigHome;

class AutoStartSettingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    testing_support::EnsureQtApplication();
    ASSERT_TRUE(folder_.ok());
    const char* path = getenv("PATH");
    saved_path_ = path ? path : "";
    setenv("PATH", folder_.path().c_str(), 1);
    saved_tz_ = getenv("TZ") ? getenv("TZ") : "";
    setenv("TZ", "UTC", 1);
    tzset();
  }
  void TearDown() override {
    setenv("PATH", saved_path_.c_str(), 1);
    if (saved_tz_.empty()) {
      unsetenv("TZ");
    } else {
      setenv("TZ", saved_tz_.c_str(), 1);
    }
    tzset();
  }

  void MakeFake(const std::string& name, int code, const std::string& message = std::string()) {
    testing_support::MakeRecordingFake(folder_, name, code, message);
  }

  std::vector<std::string> Calls() { return testing_support::RecordedCalls(folder_); }

  CMainApp::Options Options() {
    CMainApp::Options options;
    options.windows = &windows_;
    options.executable_path = "/opt/quorvane/bin/quorvane";
    // Friday 18 December 2026, 09:00.
    options.clock = [] { return static_cast<time_t>(1797584400); };
    options.timer_observer = [this](uint32_t id, uint32_t period) {
      if (id == CMainApp::kTimerAutoLogout) logout_periods_.push_back(period);
    };
    return options;
  }

  static AutoStartRecord WeekDays() {
    AutoStartRecord record;
    record.autostart = true;
    record.autoend = true;
    record.startdays = 1;
    record.starthour = 8;
    record.endhour = 17;
    record.endminute = 30;
    return record;
  }

  ScratchFolder folder_;
  TempConfigHome home_;
  FakeWindowFactory windows_;
  std::string saved_path_;
  std::string saved_tz_;
  std::vector<uint32_t> logout_periods_;
};

TEST_F(AutoStartSettingTest, TheNextWeekDayStartIsRegisteredWithTheProgramAndItsCommandLine) {
  MakeFake("systemctl", 0);
  MakeFake("systemd-run", 0);
  CMainApp hub(Options());
  EXPECT_TRUE(hub.ApplyAutoStart(WeekDays()));
  EXPECT_TRUE(windows_.messages.empty());
  const std::string unit = platform::RunAtTimeUnitPrefix("/opt/quorvane/bin/quorvane");
  const std::vector<std::string> calls = Calls();
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0], "systemctl|--user|--quiet|stop|" + unit + "-*.timer");
  // From Friday 09:00 the next week day at 08:00 is Monday.
  EXPECT_NE(calls[1].find("|--on-calendar=2026-12-21 08:00:00|"), std::string::npos) << calls[1];
  EXPECT_EQ(calls[1].substr(calls[1].size() - 43), "|--|/opt/quorvane/bin/quorvane|AppRunAtTime");
  // The logout today at 17:30.
  EXPECT_EQ(logout_periods_, std::vector<uint32_t>{(8 * 3600 + 30 * 60) * 1000u});
  AutoStartRecord stored;
  CRegistrySettings().GetAutoStart(&stored);
  EXPECT_TRUE(stored.autostart);
  EXPECT_EQ(stored.starthour, 8);

  // Switched off, nothing is asked of the user manager.
  AutoStartRecord off = WeekDays();
  off.autostart = false;
  EXPECT_TRUE(hub.ApplyAutoStart(off));
  EXPECT_EQ(Calls().size(), 2u);
}

TEST_F(AutoStartSettingTest, WithoutAUserManagerTheSettingIsRefusedAndStoredOff) {
  MakeFake("systemctl", 1, "Failed to connect to bus: No medium found");
  MakeFake("systemd-run", 1, "Failed to connect to bus: No medium found");
  CMainApp hub(Options());
  EXPECT_FALSE(hub.ApplyAutoStart(WeekDays()));
  ASSERT_EQ(windows_.messages.size(), 1u);
  EXPECT_EQ(windows_.messages[0],
            "Automatic start needs the systemd user manager, which did not accept the timer: "
            "Failed to connect to bus: No medium found");
  EXPECT_FALSE(hub.services()->auto_start->record().autostart);
  AutoStartRecord stored;
  CRegistrySettings().GetAutoStart(&stored);
  EXPECT_FALSE(stored.autostart);
  // The logout is the hub's own timer: it still runs.
  EXPECT_EQ(logout_periods_.size(), 1u);

  // At the next start a stored setting that cannot be scheduled only
  // leaves a trace.
  std::string error;
  CRegistrySettings().SetAutoStart(WeekDays());
  CMainApp next(Options());
  EXPECT_FALSE(next.services()->auto_start->ScheduleStart(&error));
  EXPECT_FALSE(error.empty());
  EXPECT_EQ(windows_.messages.size(), 1u);
}

}  // namespace
