// One Qt application object for a whole test program, on the offscreen
// platform unless asked otherwise, made by the first test that needs
// windows. It stays until the process ends (Qt wants it alive for as long
// as any widget may exist).
#ifndef QUORVANE_TESTS_SUPPORT_QT_APPLICATION_H_
#define QUORVANE_TESTS_SUPPORT_QT_APPLICATION_H_

#include <QApplication>
#include <QThreadPool>

#include <cstdlib>

namespace testing_support {

// |platform| is Qt's platform plugin for the first call, which makes the
// object: "xcb" for the few programs that run under an X server and window
// manager of their own (tests/support/x_display.h).
inline QApplication* EnsureQtApplication(const char* platform = "offscreen") {
  static QApplication* application = [platform] {
    // Another helper may have made a plain core application first; windows
    // need the widget one.
    if (auto* existing = qobject_cast<QApplication*>(QCoreApplication::instance())) return existing;
    setenv("QT_QPA_PLATFORM", platform, 1);
    static int argc = 1;
    static char name[] = "quorvane-tests";
    static char* argv[] = {name, nullptr};
    auto* app = new QApplication(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);
    // The raster engine fills large areas on the global pool's threads,
    // which end 30 s after their last task. One ending while the leak
    // checker holds every thread still at exit crashes the checker: they
    // are kept until the process ends.
    QThreadPool::globalInstance()->setExpiryTimeout(-1);
    return app;
  }();
  return application;
}

}  // namespace testing_support

#endif  // QUORVANE_TESTS_SUPPORT_QT_APPLICATION_H_
