// Waits that keep the calling thread's Qt event loop turning, for code whose
// answers arrive as posted events or timers. Bounds are generous upper
// limits, never speed targets. Header-only: the shared support library does
// not link Qt.
#ifndef QUORVANE_TESTS_SUPPORT_QT_WAIT_H_
#define QUORVANE_TESTS_SUPPORT_QT_WAIT_H_

#include <QCoreApplication>
#include <QEventLoop>

#include <chrono>
#include <functional>

#include "tests/support/qt_events.h"

namespace testing_support {

// Processes events until |done| holds; false when |timeout_ms| passed first.
inline bool WaitUntilProcessing(const std::function<bool()>& done, int timeout_ms = 30000) {
  return ProcessEventsUntil(done, std::chrono::milliseconds(timeout_ms));
}

// The process's Qt application object, made on first use (on the test's
// main thread, which then is the UI thread of every test).
inline QCoreApplication* EnsureQtApplication() {
  if (QCoreApplication* app = QCoreApplication::instance()) return app;
  static int argc = 1;
  static char name[] = "quorvane-tests";
  static char* argv[] = {name, nullptr};
  return new QCoreApplication(argc, argv);
}

}  // namespace testing_support

#endif  // QUORVANE_TESTS_SUPPORT_QT_WAIT_H_
