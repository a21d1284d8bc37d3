// Automatic start and stop: the next start is registered with the
// platform's run-at-time service (which starts the program with
// "AppRunAtTime"), the next logout is a timer of the hub. Times are local
// wall-clock times; a day later is the same wall-clock time on the next
// calendar day, also across a change of daylight-saving time.
#include <ctime>
#include <string>

#include "app/hub_windows.h"
#include "app/jabber.h"
#include "app/main_app.h"
#include "app/registry_settings.h"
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

std::tm CMainApp::NextAutoStart(const AutoStartRecord& record, time_t now) {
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

int64_t CMainApp::AutoLogoutDelay(const AutoStartRecord& record, time_t now) {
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

time_t CMainApp::Now() const { return clock_ ? clock_() : time(nullptr); }

bool CMainApp::ScheduleAutoStart(std::string* error) {
  // Switching it off leaves an earlier registration in place.
  if (!auto_start_.autostart) return true;
  platform::RunAtTimeRequest request;
  request.executable = executable_path_.empty() ? platform::ExecutablePath() : executable_path_;
  request.argument = kRunAtTimeCommand;
  request.when = NextAutoStart(auto_start_, Now());
  std::string refusal;
  if (platform::RegisterRunAtTime(request, &refusal)) return true;
  talk_base::Trace(talk_base::TraceLevel::kWarning, "automatic start: " + refusal);
  if (error) *error = refusal;
  return false;
}

void CMainApp::ScheduleAutoLogout() {
  const int64_t seconds = AutoLogoutDelay(auto_start_, Now());
  if (seconds < 0) return;
  // A day at most: the period fits the timer's 32 bits.
  SetTimer(kTimerAutoLogout, static_cast<uint32_t>(seconds * 1000));
}

bool CMainApp::ApplyAutoStart(const AutoStartRecord& record) {
  auto_start_ = record;
  std::string error;
  const bool scheduled = ScheduleAutoStart(&error);
  if (!scheduled) {
    // Refused: the stored setting says what will happen, which is nothing.
    auto_start_.autostart = false;
    windows_->ShowMessage(QString::fromStdString(error), QStringLiteral("Quorvane"));
  }
  ScheduleAutoLogout();
  registry_->SetAutoStart(auto_start_);
  return scheduled;
}

void CMainApp::LogoutFirstAccountAsUser() {
  CJabber* first = GetFirstAccount();
  if (!first) return;
  if (IsSignedOut(first->GetState())) return;
  first->SetNoReconnect(true);
  first->SetUseDefaultStatus(true);
  if (first->HasThread()) first->Logout();
}
