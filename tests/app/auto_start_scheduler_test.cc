// The automatic logout on a virtual clock: the timer is started for the
// stored time on the rule's days only, and its expiry logs the first
// account out as the user would.
#include "app/auto_start_scheduler.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <time.h>

#include "tests/support/recording_timers.h"

namespace {

using testing_support::RecordingTimers;

class CountingHost : public AutoStartScheduler::Host {
 public:
  void LogoutFirstAccountAsUser() override { ++logouts; }
  int logouts = 0;
};

time_t UtcTime(int day, int hour) {
  setenv("TZ", "UTC", 1);
  tzset();
  std::tm t{};
  t.tm_year = 2026 - 1900;
  t.tm_mon = 11;  // December: the 18th is a Friday, the 19th a Saturday
  t.tm_mday = day;
  t.tm_hour = hour;
  return mktime(&t);
}

TEST(AutoStartSchedulerTest, TheLogoutTimerFollowsTheClockAndTheDayRule) {
  struct Case {
    int32_t days;
    time_t now;
    uint32_t want_ms;  // 0: no timer
  };
  const Case cases[] = {
      {kEveryDay, UtcTime(18, 17), 3600000},
      {kMondayToFriday, UtcTime(18, 17), 3600000},
      {kMondayToFriday, UtcTime(19, 17), 0},
      {kWeekend, UtcTime(19, 17), 3600000},
      // Past today's time: tomorrow's, without checking tomorrow's day.
      {kEveryDay, UtcTime(18, 19), 23 * 3600000u},
  };
  for (const Case& c : cases) {
    CountingHost host;
    RecordingTimers timers;
    time_t now = c.now;
    AutoStartScheduler scheduler(&host, &timers, "/usr/bin/true", [&now] { return now; });
    scheduler.record().autoend = true;
    scheduler.record().startdays = c.days;
    scheduler.record().endhour = 18;
    scheduler.ScheduleLogout();
    EXPECT_EQ(timers.Period(AutoStartScheduler::kTimerAutoLogout), c.want_ms) << c.days;
  }
}

TEST(AutoStartSchedulerTest, TheLogoutTimerLogsOutOnceAndAnOffRuleSchedulesNothing) {
  CountingHost host;
  RecordingTimers timers;
  AutoStartScheduler scheduler(&host, &timers, "/usr/bin/true", [] { return UtcTime(18, 8); });
  // Off: nothing is registered and nothing is refused.
  AutoStartRecord off;
  std::string error;
  EXPECT_TRUE(scheduler.Apply(off, &error));
  EXPECT_TRUE(timers.running.empty());
  scheduler.record().autoend = true;
  scheduler.record().endhour = 9;
  scheduler.ScheduleLogout();
  ASSERT_TRUE(timers.IsRunning(AutoStartScheduler::kTimerAutoLogout));
  scheduler.OnLogoutTimer();
  EXPECT_EQ(host.logouts, 1);
  EXPECT_FALSE(timers.IsRunning(AutoStartScheduler::kTimerAutoLogout));
}

}  // namespace
