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

// Only a hang gets this far. ctest ends a case at 300 s (cmake/Quorvane.cmake);
// the watchdog speaks first, with a minute left for the fixture's set-up
// before the scenario and for the report, so that a hang is named as one.
// A scenario on a machine loaded many times over stays far below it; one
// that does not is split, never given a bound of its own: a bound sized to a
// scenario's length measures the machine, not the code.
inline constexpr std::chrono::seconds kHangBound(240);

// Runs |scenario| on the calling thread (so that its current Thread is the
// one the test expects) while a watchdog ends the process when it has not
// finished within kHangBound.
inline void RunWithDeadline(const std::function<void()>& scenario) {
  std::mutex mutex;
  std::condition_variable done_cv;
  bool done = false;
  std::thread watchdog([&] {
    std::unique_lock<std::mutex> lock(mutex);
    if (!done_cv.wait_for(lock, kHangBound, [&] { return done; })) {
      std::fprintf(stderr, "scenario still running after %llds: deadlock\n",
                   static_cast<long long>(kHangBound.count()));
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
