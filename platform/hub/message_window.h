// A hidden window for a thread-crossing hub: messages posted from any thread
// are handled on the object's (UI) thread one by one, in slices of a few
// milliseconds per turn of the thread's event loop so that input and
// painting go on while a flood of messages (a large roster) is handled, and
// timers keep the ids their owner gives them. A message owns its data, so a message that is
// never handled (the window went first) still frees it.
#ifndef QUORVANE_PLATFORM_HUB_MESSAGE_WINDOW_H_
#define QUORVANE_PLATFORM_HUB_MESSAGE_WINDOW_H_

#include <QObject>

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>

class QSocketNotifier;

namespace platform {

// What a posted message carries; deleted with the message.
class WindowMessageData {
 public:
  virtual ~WindowMessageData() = default;
};

class MessageWindow : public QObject {
 public:
  using MessageHandler = std::function<void(uint32_t message, std::unique_ptr<WindowMessageData>)>;
  using TimerHandler = std::function<void(uint32_t timer_id)>;
  // Told of every timer started: its id and the period asked for (before
  // the time scale).
  using TimerObserver = std::function<void(uint32_t timer_id, uint32_t period_ms)>;

  // Lives on the calling thread, which must run a Qt event loop.
  MessageWindow(MessageHandler on_message, TimerHandler on_timer);
  ~MessageWindow() override;
  MessageWindow(const MessageWindow&) = delete;
  MessageWindow& operator=(const MessageWindow&) = delete;

  // Any thread.
  void PostMessage(uint32_t message, std::unique_ptr<WindowMessageData> data);
  // Frees every message not handled yet. The window's thread only.
  void DiscardPending();

  // The window's thread only. A timer repeats until it is killed; setting
  // one that runs restarts it with the new period.
  void SetTimer(uint32_t timer_id, uint32_t period_ms);
  void KillTimer(uint32_t timer_id);
  bool HasTimer(uint32_t timer_id) const { return timers_.count(timer_id) != 0; }

  // How long one turn of the event loop goes on handling queued messages
  // before it lets other events in (it always handles at least one).
  static constexpr std::chrono::milliseconds kSlice{8};

  // Periods are multiplied by |scale| (tests shorten long waits).
  void SetTimeScale(double scale) { time_scale_ = scale; }
  void SetTimerObserver(TimerObserver observer) { observer_ = std::move(observer); }

 protected:
  void timerEvent(QTimerEvent* event) override;

 private:
  struct Pending {
    uint32_t message;
    std::unique_ptr<WindowMessageData> data;
  };
  // Handles what is queued, one message at a time, for at most one slice:
  // what is left waits for the next turn of the loop. A handler that runs a
  // nested loop sees the later messages handled inside it, in order.
  void Deliver();
  void Wake();

  // Messages cross threads through this queue and an eventfd that wakes the
  // window's thread; no Qt object is touched by the posting thread.
  std::mutex mutex_;
  std::deque<Pending> queue_;
  int wake_fd_ = -1;
  std::unique_ptr<QSocketNotifier> wake_notifier_;
  MessageHandler on_message_;
  TimerHandler on_timer_;
  TimerObserver observer_;
  double time_scale_ = 1.0;
  // Our ids to Qt's, and back.
  std::map<uint32_t, int> timers_;
  std::map<int, uint32_t> timer_ids_;
};

}  // namespace platform

#endif  // QUORVANE_PLATFORM_HUB_MESSAGE_WINDOW_H_
