// Bottom-anchored placement of the small dialogs.
#include "ui/bottom_placement.h"

#include <algorithm>

#include "platform/ui/device_screen.h"
#include "platform/ui/dialog_units.h"
#include "platform/ui/soft_key_bar.h"

namespace {

// What a window manager adds around |dialog|: its own frame once it has
// one, else the frame of the main window, which the same manager drew.
QMargins DecorationOf(const QWidget* dialog, const QWidget* window) {
  const QMargins own = platform_ui::FrameMarginsOf(dialog);
  return own.isNull() ? platform_ui::FrameMarginsOf(window) : own;
}

}  // namespace

void PlaceAtScreenBottom(platform_ui::DialogBase* dialog, const platform_ui::WindowTemplate& tmpl,
                         int panel_height) {
  const QSize screen = platform_ui::DeviceScreen::Get().Size();
  QWidget* window = platform_ui::DeviceScreen::Get().screen_window();
  // The title bar and borders count: the whole dialog, frame and all,
  // stays inside the screen window.
  const QMargins frame = DecorationOf(dialog, window);
  const int frame_width = frame.left() + frame.right();
  const int frame_height = frame.top() + frame.bottom();
  const int bar = dialog->menu_bar() ? platform_ui::SoftKeyBar::BarHeight() : 0;
  const int width =
      std::min(platform_ui::DluToPixelsX(tmpl.cx), std::max(1, screen.width() - frame_width));
  const int height = std::min(platform_ui::DluToPixelsY(tmpl.cy) + bar,
                              std::max(1, screen.height() - frame_height));
  dialog->resize(width, height);
  QPoint origin(0, 0);
  if (window) origin = window->mapToGlobal(QPoint(0, 0));
  // A top-level window is moved by its frame's corner.
  const int x = origin.x() + (screen.width() - width - frame_width) / 2;
  const int y = origin.y() + std::max(0, screen.height() - height - frame_height - panel_height);
  dialog->move(x, y);
  dialog->raise();
}
