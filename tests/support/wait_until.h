// The one way tests wait for something another thread or process brings
// about: poll a predicate until it holds or a generous bound has passed.
// Bounds are upper limits for a loaded machine, never speed targets.
#ifndef QUORVANE_TESTS_SUPPORT_WAIT_UNTIL_H_
#define QUORVANE_TESTS_SUPPORT_WAIT_UNTIL_H_

#include <chrono>
#include <functional>
#include <thread>

namespace testing_support {

// The bound most waits take: long enough for a slow, busy CI machine.
inline constexpr std::chrono::milliseconds kWaitBound = std::chrono::seconds(30);

// Sleeps a little between polls: short enough not to slow a test down,
// long enough not to keep a core busy.
inline void PauseBriefly() { std::this_thread::sleep_for(std::chrono::milliseconds(5)); }

// True as soon as |predicate| holds; false when it still does not after
// |bound|. |between| runs between two polls (a pause, or one round of a
// message loop that must run on the calling thread).
inline bool WaitUntil(const std::function<bool()>& predicate,
                      std::chrono::milliseconds bound = kWaitBound,
                      const std::function<void()>& between = PauseBriefly) {
  const auto deadline = std::chrono::steady_clock::now() + bound;
  while (!predicate()) {
    // The predicate is asked once more after the deadline, so that a wait
    // that ran out while |between| ran still sees the last state.
    if (std::chrono::steady_clock::now() > deadline) return predicate();
    between();
  }
  return true;
}

}  // namespace testing_support

#endif  // QUORVANE_TESTS_SUPPORT_WAIT_UNTIL_H_
