// Posted messages become one Qt event type delivered to the window's thread;
// timers map the owner's ids to Qt's.
#include "platform/message_window.h"

#include <QCoreApplication>
#include <QEvent>
#include <QTimerEvent>

#include <cmath>

namespace platform {
namespace {

const QEvent::Type kWindowMessageEvent = static_cast<QEvent::Type>(QEvent::registerEventType());

class WindowMessageEvent : public QEvent {
 public:
  WindowMessageEvent(uint32_t message, std::unique_ptr<WindowMessageData> data)
      : QEvent(kWindowMessageEvent), message_(message), data_(std::move(data)) {}
  uint32_t message() const { return message_; }
  std::unique_ptr<WindowMessageData> TakeData() { return std::move(data_); }

 private:
  uint32_t message_;
  std::unique_ptr<WindowMessageData> data_;
};

}  // namespace

MessageWindow::MessageWindow(MessageHandler on_message, TimerHandler on_timer)
    : on_message_(std::move(on_message)), on_timer_(std::move(on_timer)) {}

MessageWindow::~MessageWindow() {
  // Messages still queued for us are deleted with their data.
  QCoreApplication::removePostedEvents(this, kWindowMessageEvent);
}

void MessageWindow::PostMessage(uint32_t message, std::unique_ptr<WindowMessageData> data) {
  // postEvent takes the event, and deletes it if the window goes first.
  QCoreApplication::postEvent(this, new WindowMessageEvent(message, std::move(data)));
}

void MessageWindow::SetTimer(uint32_t timer_id, uint32_t period_ms) {
  KillTimer(timer_id);
  if (observer_) observer_(timer_id, period_ms);
  const double scaled = std::ceil(static_cast<double>(period_ms) * time_scale_);
  const int interval = scaled < 1.0 ? 1 : scaled > 2147483647.0 ? 2147483647 : static_cast<int>(scaled);
  const int qt_id = startTimer(interval, Qt::PreciseTimer);
  if (qt_id == 0) return;
  timers_[timer_id] = qt_id;
  timer_ids_[qt_id] = timer_id;
}

void MessageWindow::KillTimer(uint32_t timer_id) {
  auto it = timers_.find(timer_id);
  if (it == timers_.end()) return;
  killTimer(it->second);
  timer_ids_.erase(it->second);
  timers_.erase(it);
}

bool MessageWindow::event(QEvent* event) {
  if (event->type() != kWindowMessageEvent) return QObject::event(event);
  auto* message = static_cast<WindowMessageEvent*>(event);
  if (on_message_) on_message_(message->message(), message->TakeData());
  return true;
}

void MessageWindow::timerEvent(QTimerEvent* event) {
  auto it = timer_ids_.find(event->timerId());
  // A Qt timer we killed may still have an event queued.
  if (it == timer_ids_.end()) return;
  if (on_timer_) on_timer_(it->second);
}

}  // namespace platform
