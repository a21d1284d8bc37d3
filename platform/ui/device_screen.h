// The device's "screen": the client area of the main window. Orientation
// follows that window's shape, so a desktop window resized by the user (or a
// test setting 240x320, 320x240, 240x240) drives the templates; Qt's own
// screen is never read.
#ifndef QUORVANE_PLATFORM_UI_DEVICE_SCREEN_H_
#define QUORVANE_PLATFORM_UI_DEVICE_SCREEN_H_

#include <QPointer>
#include <QSize>
#include <QWidget>

namespace platform_ui {

enum class Orientation { kPortrait, kLandscape, kSquare };

// Taller than wide is portrait, wider is landscape, equal is square.
Orientation OrientationOf(const QSize& size);

class DeviceScreen {
 public:
  // The size a new main window gets, and the screen while there is none.
  static constexpr QSize kDefaultSize{240, 320};

  static DeviceScreen& Get();

  // The window whose client area is the screen (the main window), or null.
  void SetScreenWindow(QWidget* window);
  QWidget* screen_window() const { return window_; }

  // The main window's client size; without one, the size last set.
  QSize Size() const;
  Orientation CurrentOrientation() const { return OrientationOf(Size()); }
  // The screen size while no main window exists (dialogs opened before it).
  void SetFallbackSize(const QSize& size) { fallback_ = size; }

 private:
  DeviceScreen() = default;
  QPointer<QWidget> window_;
  QSize fallback_ = kDefaultSize;
};

}  // namespace platform_ui

#endif  // QUORVANE_PLATFORM_UI_DEVICE_SCREEN_H_
