// Runs a scenario that must not hang: a deadlock ends the test program with
// a message instead of stalling the whole run until ctest's time-out.
#ifndef QUORVANE_TESTS_SUPPORT_DEADLINE_H_
#define QUORVANE_TESTS_SUPPORT_DEADLINE_H_

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <thread>

namespace testing_support {

// ThreadSanitizer runs the code five to fifteen times slower than the other
// builds; a bound that only has to catch a hang grows with it, so that a
// scenario which moves real data (a transfer of megabytes) on a loaded
// machine is not taken for a deadlock.
#if defined(__SANITIZE_THREAD__)
inline constexpr int kDeadlineStretch = 3;
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
inline constexpr int kDeadlineStretch = 3;
#else
inline constexpr int kDeadlineStretch = 1;
#endif
#else
inline constexpr int kDeadlineStretch = 1;
#endif

// Runs |scenario| on the calling thread (so that its current Thread is the
// one the test expects) while a watchdog ends the process when it has not
// finished within |limit|, a generous upper bound and never a speed target.
inline void RunWithDeadline(const std::function<void()>& scenario,
                            std::chrono::seconds limit = std::chrono::seconds(60)) {
  limit *= kDeadlineStretch;
  std::mutex mutex;
  std::condition_variable done_cv;
  bool done = false;
  std::thread watchdog([&] {
    std::unique_lock<std::mutex> lock(mutex);
    if (!done_cv.wait_for(lock, limit, [&] { return done; })) {
      std::fprintf(stderr, "scenario still running after %llds: deadlock\n",
                   static_cast<long long>(limit.count()));
      std::fflush(stderr);
      std::_Exit(1);
    }
  });
  scenario();
  {
    std::lock_guard<std::mutex> lock(mutex);
    done = true;
  }
  done_cv.notify_all();
  watchdog.join();
}

}  // namespace testing_support

#endif  // QUORVANE_TESTS_SUPPORT_DEADLINE_H_
