// The hub's hidden window: events posted from any thread reach the hub's
// window procedure on the UI thread, and its timers fire there.
#ifndef QUORVANE_APP_HUB_WINDOW_H_
#define QUORVANE_APP_HUB_WINDOW_H_

#include <functional>

#include "app/hub_event_data.h"
#include "platform/hub/message_window.h"

class HubWindow : public HubEventSink {
 public:
  using Procedure = std::function<void(HubEvent)>;
  using TimerProcedure = std::function<void(uint32_t timer_id)>;
  using PostWatcher = std::function<void(const HubEvent& event)>;

  HubWindow(Procedure procedure, TimerProcedure on_timer);

  // Any thread. An event still queued when the window goes is freed.
  void PostHubEvent(HubEvent event) override;

  // Told of every event as it is posted, on the posting thread (benchmarks
  // time the arrivals). Set before anything posts; it must not block.
  void SetPostWatcher(PostWatcher watcher) { watcher_ = std::move(watcher); }

  platform::MessageWindow& window() { return window_; }

 private:
  platform::MessageWindow window_;
  PostWatcher watcher_;
};

#endif  // QUORVANE_APP_HUB_WINDOW_H_
