// A stand-in for the hub's window timers: keeps which timers run with their
// periods, and every start in order.
#ifndef QUORVANE_TESTS_SUPPORT_RECORDING_TIMERS_H_
#define QUORVANE_TESTS_SUPPORT_RECORDING_TIMERS_H_

#include <cstdint>
#include <map>
#include <utility>
#include <vector>

#include "app/hub_timer.h"

namespace testing_support {

class RecordingTimers : public HubTimerHost {
 public:
  void SetTimer(uint32_t timer_id, uint32_t period_ms) override {
    running[timer_id] = period_ms;
    starts.emplace_back(timer_id, period_ms);
  }
  void KillTimer(uint32_t timer_id) override { running.erase(timer_id); }

  bool IsRunning(uint32_t timer_id) const { return running.count(timer_id) != 0; }
  uint32_t Period(uint32_t timer_id) const {
    auto it = running.find(timer_id);
    return it == running.end() ? 0 : it->second;
  }

  std::map<uint32_t, uint32_t> running;
  std::vector<std::pair<uint32_t, uint32_t>> starts;
};

}  // namespace testing_support

#endif  // QUORVANE_TESTS_SUPPORT_RECORDING_TIMERS_H_
