// A timer of the hub's window, owned by the collaborator whose work it
// times. The window numbers its timers; the hub's timer table hands each
// number that fires to the owner of the timer with that number.
#ifndef QUORVANE_APP_HUB_TIMER_H_
#define QUORVANE_APP_HUB_TIMER_H_

#include <cstdint>

// Where the timers run: the hub's window, or a recording stand-in in tests.
// Starting a timer that runs restarts it.
class HubTimerHost {
 public:
  virtual ~HubTimerHost() = default;
  virtual void SetTimer(uint32_t timer_id, uint32_t period_ms) = 0;
  virtual void KillTimer(uint32_t timer_id) = 0;
};

class HubTimer {
 public:
  HubTimer(HubTimerHost* host, uint32_t id) : host_(host), id_(id) {}

  void Start(uint32_t period_ms) {
    running_ = true;
    host_->SetTimer(id_, period_ms);
  }
  void Stop() {
    running_ = false;
    host_->KillTimer(id_);
  }
  uint32_t id() const { return id_; }
  // Started and not stopped since (an owner stops a timer that fired).
  bool running() const { return running_; }

 private:
  HubTimerHost* host_;
  uint32_t id_;
  bool running_ = false;
};

#endif  // QUORVANE_APP_HUB_TIMER_H_
