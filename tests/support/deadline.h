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

// Runs |scenario| on the calling thread (so that its current Thread is the
// one the test expects) while a watchdog ends the process when it has not
// finished within |limit|, a generous upper bound and never a speed target.
inline void RunWithDeadline(const std::function<void()>& scenario,
                            std::chrono::seconds limit = std::chrono::seconds(60)) {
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
