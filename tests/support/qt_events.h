// Turning the calling thread's Qt event loop for a while, without keeping a
// core busy. Header-only: the shared support library does not link Qt.
#ifndef QUORVANE_TESTS_SUPPORT_QT_EVENTS_H_
#define QUORVANE_TESTS_SUPPORT_QT_EVENTS_H_

#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <functional>

#include "tests/support/wait_until.h"

namespace testing_support {

namespace internal {

// Handles the events pending; when there are none, waits for the next one,
// no longer than |ms|. (processEvents with a time returns at once when
// nothing is pending: in a loop it keeps a core busy and takes no time.)
inline void ProcessEventsWithin(int ms) {
  QTimer::singleShot(ms, QCoreApplication::instance(), [] {});
  QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
}

}  // namespace internal

// Handles the events pending, or the next to come within a few milliseconds.
inline void ProcessEventsBriefly() { internal::ProcessEventsWithin(5); }

// Handles events as they come for |ms|.
inline void ProcessEventsFor(int ms) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  for (auto now = std::chrono::steady_clock::now(); now < end;
       now = std::chrono::steady_clock::now()) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - now).count();
    internal::ProcessEventsWithin(static_cast<int>(std::clamp<long long>(left, 1, 5)));
  }
}

// Handles events until |done| holds; false when it still does not after
// |bound|.
inline bool ProcessEventsUntil(const std::function<bool()>& done,
                               std::chrono::milliseconds bound = kWaitBound) {
  return WaitUntil(done, bound, ProcessEventsBriefly);
}

}  // namespace testing_support

#endif  // QUORVANE_TESTS_SUPPORT_QT_EVENTS_H_
