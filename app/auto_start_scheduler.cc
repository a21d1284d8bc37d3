// The automatic start's day rules and its two schedules.
#include "app/auto_start_scheduler.h"

#include <utility>

#include "net/base/logging.h"
#include "platform/run_at_time.h"
#include "platform/shared_library.h"

namespace {

// Week days as the day rules count them: 1 Sunday to 7 Saturday.
constexpr int kSunday = 1;
constexpr int kSaturday = 7;

std::tm LocalTime(time_t when) {
  std::tm local{};
  localtime_r(&when, &local);
  return local;
}

// |day| at the given wall-clock time, normalised (mktime decides whether
// daylight-saving time applies then).
time_t AtTimeOfDay(std::tm day, int32_t hour, int32_t minute, int32_t second, int add_days) {
  day.tm_hour = hour;
  day.tm_min = minute;
  day.tm_sec = second;
  day.tm_mday += add_days;
  day.tm_isdst = -1;
  return mktime(&day);
}

int WeekDay(time_t when) { return LocalTime(when).tm_wday + 1; }

}  // namespace

AutoStartScheduler::AutoStartScheduler(Host* host, HubTimerHost* timers,
                                       std::string executable_path, std::function<time_t()> clock)
    : host_(host),
      logout_(timers, kTimerAutoLogout),
      executable_path_(std::move(executable_path)),
      clock_(std::move(clock)) {
  if (!clock_) clock_ = [] { return time(nullptr); };
}

std::tm AutoStartScheduler::NextStart(const AutoStartRecord& record, time_t now) {
  const std::tm today = LocalTime(now);
  auto at = [&](int add_days) {
    return AtTimeOfDay(today, record.starthour, record.startminute, record.startsecond, add_days);
  };
  int days = 0;
  // The same second as now is still today.
  if (now > at(0)) days = 1;
  const int week_day = WeekDay(at(days));
  if (record.startdays == kMondayToFriday) {
    if (week_day == kSunday) days += 1;
    if (week_day == kSaturday) days += 2;
  } else if (record.startdays == kWeekend) {
    if (week_day > kSunday && week_day < kSaturday) days += kSaturday - week_day;
  }
  return LocalTime(at(days));
}

int64_t AutoStartScheduler::LogoutDelay(const AutoStartRecord& record, time_t now) {
  if (!record.autoend) return -1;
  const std::tm today = LocalTime(now);
  const int week_day = today.tm_wday + 1;
  switch (record.startdays) {
    case kEveryDay:
      break;
    case kMondayToFriday:
      if (week_day == kSunday || week_day == kSaturday) return -1;
      break;
    case kWeekend:
      if (week_day > kSunday && week_day < kSaturday) return -1;
      break;
    default:
      return -1;
  }
  time_t end = AtTimeOfDay(today, record.endhour, record.endminute, record.endsecond, 0);
  // The rule was checked against today; tomorrow is not checked again.
  if (now > end) end = AtTimeOfDay(today, record.endhour, record.endminute, record.endsecond, 1);
  return static_cast<int64_t>(end - now);
}

bool AutoStartScheduler::ScheduleStart(std::string* error) {
  // Switching it off leaves an earlier registration in place.
  if (!record_.autostart) return true;
  platform::RunAtTimeRequest request;
  request.executable = executable_path_.empty() ? platform::ExecutablePath() : executable_path_;
  request.argument = kRunAtTimeCommand;
  request.when = NextStart(record_, clock_());
  std::string refusal;
  if (platform::RegisterRunAtTime(request, &refusal)) return true;
  talk_base::Trace(talk_base::TraceLevel::kWarning, "automatic start: " + refusal);
  if (error) *error = refusal;
  return false;
}

void AutoStartScheduler::ScheduleLogout() {
  const int64_t seconds = LogoutDelay(record_, clock_());
  if (seconds < 0) return;
  // A day at most: the period fits the timer's 32 bits.
  logout_.Start(static_cast<uint32_t>(seconds * 1000));
}

bool AutoStartScheduler::Apply(const AutoStartRecord& record, std::string* error) {
  record_ = record;
  const bool scheduled = ScheduleStart(error);
  // Refused: the stored setting says what will happen, which is nothing.
  if (!scheduled) record_.autostart = false;
  ScheduleLogout();
  return scheduled;
}

void AutoStartScheduler::OnLogoutTimer() {
  logout_.Stop();
  host_->LogoutFirstAccountAsUser();
}
