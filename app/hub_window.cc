// Hub events travel inside the platform window's messages.
#include "app/hub_window.h"

#include <utility>

namespace {

class HubEventBox : public platform::WindowMessageData {
 public:
  explicit HubEventBox(HubEvent event) : event(std::move(event)) {}
  HubEvent event;
};

}  // namespace

HubWindow::HubWindow(Procedure procedure, TimerProcedure on_timer)
    : window_(
          [procedure = std::move(procedure)](uint32_t message,
                                             std::unique_ptr<platform::WindowMessageData> data) {
            // A message posted straight to the platform window has no box: the cast, which also
            // takes null data, then gives null, and the procedure gets an event with the number
            // alone.
            auto* box = dynamic_cast<HubEventBox*>(data.get());
            if (box) {
              procedure(std::move(box->event));
            } else {
              procedure(HubEvent{message, nullptr});
            }
          },
          std::move(on_timer)) {
  window_.setObjectName(QStringLiteral("Quorvane"));
}

void HubWindow::PostHubEvent(HubEvent event) {
  // Called before the move below, while the event is still whole.
  if (watcher_) watcher_(event);
  // Copied first because argument evaluation order is unspecified: event.message inside the call
  // could be read after the move.
  const uint32_t message = event.message;
  window_.PostMessage(message, std::make_unique<HubEventBox>(std::move(event)));
}
