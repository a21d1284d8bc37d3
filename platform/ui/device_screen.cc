// The screen facade: sizes and orientation from the main window.
#include "platform/ui/device_screen.h"

namespace platform_ui {

Orientation OrientationOf(const QSize& size) {
  if (size.height() > size.width()) return Orientation::kPortrait;
  if (size.height() < size.width()) return Orientation::kLandscape;
  return Orientation::kSquare;
}

DeviceScreen& DeviceScreen::Get() {
  static DeviceScreen screen;
  return screen;
}

void DeviceScreen::SetScreenWindow(QWidget* window) { window_ = window; }

QSize DeviceScreen::Size() const {
  if (window_) return window_->size();
  return fallback_;
}

}  // namespace platform_ui
