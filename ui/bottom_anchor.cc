// Bottom-anchored placement.
#include "ui/bottom_anchor.h"

#include <algorithm>

#include "platform/ui/device_screen.h"
#include "platform/ui/dialog_units.h"
#include "platform/ui/soft_key_bar.h"

// Converts the template to pixels, adds the bar's height only if the dialog already has a menu
// bar, and caps both sizes at the screen. On a screen 320 high, a dialog of 100 above a panel of
// 80 starts at 320 - 100 - 80 = 140, and never above 0.
void AnchorAtScreenBottom(platform_ui::DialogBase* dialog, const platform_ui::WindowTemplate& tmpl,
                          int panel_height) {
  const QSize screen = platform_ui::DeviceScreen::Get().Size();
  const int bar = dialog->menu_bar() ? platform_ui::SoftKeyBar::BarHeight() : 0;
  const int width = std::min(platform_ui::DluToPixelsX(tmpl.cx), screen.width());
  const int height = std::min(platform_ui::DluToPixelsY(tmpl.cy) + bar, screen.height());
  dialog->resize(width, height);
  QPoint origin(0, 0);
  if (QWidget* window = platform_ui::DeviceScreen::Get().screen_window()) origin = window->mapToGlobal(QPoint(0, 0));
  dialog->move(origin.x() + (screen.width() - width) / 2,
               origin.y() + std::max(0, screen.height() - height - panel_height));
  dialog->raise();
}
