// Posted messages wait in a locked queue and an eventfd wakes the window's
// thread; timers map the owner's ids to Qt's.
#include "platform/hub/message_window.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <QSocketNotifier>
#include <QTimerEvent>

#include <cerrno>
#include <cmath>

namespace platform {

MessageWindow::MessageWindow(MessageHandler on_message, TimerHandler on_timer)
    : on_message_(std::move(on_message)), on_timer_(std::move(on_timer)) {
  wake_fd_ = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  // Without an eventfd (no descriptors left) nothing could ever be handled:
  // fail loudly rather than lose every message.
  if (wake_fd_ < 0) qFatal("MessageWindow: eventfd failed (errno %d)", errno);
  wake_notifier_ = std::make_unique<QSocketNotifier>(wake_fd_, QSocketNotifier::Read);
  QObject::connect(wake_notifier_.get(), &QSocketNotifier::activated, this,
                   [this](QSocketDescriptor, QSocketNotifier::Type) { Deliver(); });
}

MessageWindow::~MessageWindow() {
  wake_notifier_.reset();
  DiscardPending();
  close(wake_fd_);
}

void MessageWindow::PostMessage(uint32_t message, std::unique_ptr<WindowMessageData> data) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    queue_.push_back(Pending{message, std::move(data)});
  }
  Wake();
}

void MessageWindow::Wake() {
  const uint64_t one = 1;
  while (write(wake_fd_, &one, sizeof(one)) < 0 && errno == EINTR) {
  }
}

void MessageWindow::DiscardPending() {
  std::deque<Pending> dropped;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    dropped.swap(queue_);
  }
  // Freed outside the lock: a record's destructor may post again.
}

void MessageWindow::Deliver() {
  uint64_t count = 0;
  while (read(wake_fd_, &count, sizeof(count)) < 0 && errno == EINTR) {
  }
  const auto slice_end = std::chrono::steady_clock::now() + kSlice;
  while (true) {
    Pending next;
    bool more;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (queue_.empty()) return;
      next = std::move(queue_.front());
      queue_.pop_front();
      more = !queue_.empty();
    }
    // Keep the wake armed while messages wait, so that a nested loop run by
    // the handler (a message box) goes on delivering them, and so that the
    // next turn of the loop takes up what this slice leaves.
    if (more) Wake();
    if (on_message_) on_message_(next.message, std::move(next.data));
    if (more && std::chrono::steady_clock::now() >= slice_end) return;
  }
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

void MessageWindow::timerEvent(QTimerEvent* event) {
  auto it = timer_ids_.find(event->timerId());
  // A Qt timer we killed may still have an event queued.
  if (it == timer_ids_.end()) return;
  if (on_timer_) on_timer_(it->second);
}

}  // namespace platform
