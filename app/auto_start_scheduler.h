// Automatic start and stop: the next start is registered with the platform's
// run-at-time service (which starts the program with "AppRunAtTime"), the
// next logout is a timer. Times are local wall-clock times; a day later is the
// same wall-clock time on the next calendar day, also across a change of
// daylight-saving time.
#ifndef QUORVANE_APP_AUTO_START_SCHEDULER_H_
#define QUORVANE_APP_AUTO_START_SCHEDULER_H_

#include <cstdint>
#include <ctime>
#include <functional>
#include <string>

#include "app/hub_records.h"
#include "app/hub_timer.h"

class AutoStartScheduler {
 public:
  class Host {
   public:
    virtual ~Host() = default;
    // Logs the first account out as if the user had (no reconnection).
    virtual void LogoutFirstAccountAsUser() = 0;
  };

  static constexpr uint32_t kTimerAutoLogout = 1138;
  // The command line with which the run-at-time service starts the program.
  static constexpr char kRunAtTimeCommand[] = "AppRunAtTime";

  // |executable_path| empty: the running executable. |clock| null: the
  // system clock.
  AutoStartScheduler(Host* host, HubTimerHost* timers, std::string executable_path,
                     std::function<time_t()> clock);

  AutoStartRecord& record() { return record_; }
  // Registers the next automatic start when it is on. False, with the
  // platform's reason, when the platform refused it.
  bool ScheduleStart(std::string* error = nullptr);
  // Starts the logout timer when the automatic logout is on and today is one
  // of its days.
  void ScheduleLogout();
  // Keeps |record| and schedules both. A start the platform refuses is kept
  // switched off; |error| then says why.
  bool Apply(const AutoStartRecord& record, std::string* error);
  void OnLogoutTimer();

  // The local time of the next automatic start after |now|.
  static std::tm NextStart(const AutoStartRecord& record, time_t now);
  // Seconds from |now| to the next automatic logout; negative when there is
  // none today.
  static int64_t LogoutDelay(const AutoStartRecord& record, time_t now);

 private:
  Host* host_;
  HubTimer logout_;
  std::string executable_path_;
  std::function<time_t()> clock_;
  AutoStartRecord record_;
};

#endif  // QUORVANE_APP_AUTO_START_SCHEDULER_H_
