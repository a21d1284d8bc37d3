// An auto-reset event: Set wakes one waiter (or the next one to wait), and
// a successful wait clears it again.
#ifndef QUORVANE_VOICE_AUDIO_AUTO_RESET_EVENT_H_
#define QUORVANE_VOICE_AUDIO_AUTO_RESET_EVENT_H_

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace audio {

class AutoResetEvent {
 public:
  void Set() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      signalled_ = true;
    }
    cv_.notify_one();
  }
  void Reset() {
    std::lock_guard<std::mutex> lock(mutex_);
    signalled_ = false;
  }
  void Wait() {
    std::unique_lock<std::mutex> lock(mutex_);
    cv_.wait(lock, [this] { return signalled_; });
    signalled_ = false;
  }
  // False when |timeout| passed without the event.
  bool WaitFor(std::chrono::milliseconds timeout) {
    std::unique_lock<std::mutex> lock(mutex_);
    if (!cv_.wait_for(lock, timeout, [this] { return signalled_; })) return false;
    signalled_ = false;
    return true;
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  bool signalled_ = false;
};

}  // namespace audio

#endif  // QUORVANE_VOICE_AUDIO_AUTO_RESET_EVENT_H_
