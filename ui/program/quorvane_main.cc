// The quorvane program: the Qt application object, the window factory and
// the program's entry with its single-instance rule.
#include <QApplication>
#include <QGuiApplication>

#include <cstdio>
#include <cstdlib>

#include "app/application.h"
#include "ui/ui_window_factory.h"

int main(int argc, char** argv) {
  // Without a display Qt would abort with its own message; say how to run
  // the program instead.
  const char* platform = std::getenv("QT_QPA_PLATFORM");
  bool headless = platform && *platform;
  if (!headless && !std::getenv("DISPLAY") && !std::getenv("WAYLAND_DISPLAY")) {
    std::fputs("quorvane: no display found. Run it on a desktop session (DISPLAY or WAYLAND_DISPLAY set), "
               "or without a screen with QT_QPA_PLATFORM=offscreen.\n",
               stderr);
    return 2;
  }
  QApplication application(argc, argv);
  QApplication::setApplicationName(QStringLiteral("Quorvane"));
  // The dialogs keep the program alive until Exit; a closed last window
  // must not end the loop.
  QApplication::setQuitOnLastWindowClosed(false);
  UiWindowFactory windows;
  return CbrisquelApp::WinMain(argc, argv, &windows);
}
