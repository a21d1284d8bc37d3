// Window templates as constexpr tables: a dialog's size and each control's
// rectangle in dialog units, one template per orientation, looked up by the
// orientation of the device screen.
#ifndef QUORVANE_PLATFORM_UI_WINDOW_TEMPLATE_H_
#define QUORVANE_PLATFORM_UI_WINDOW_TEMPLATE_H_

#include <span>

#include "platform/ui/device_screen.h"
#include "platform/ui/dialog_units.h"

namespace platform_ui {

struct ControlTemplate {
  int id = 0;
  DluRect rect;
};

struct WindowTemplate {
  int id = 0;
  int cx = 0;  // dialog units
  int cy = 0;
  std::span<const ControlTemplate> controls;

  const ControlTemplate* Find(int control_id) const {
    for (const ControlTemplate& control : controls) {
      if (control.id == control_id) return &control;
    }
    return nullptr;
  }
};

// The templates of one window; a missing one falls back on the portrait one.
struct OrientationTemplates {
  const WindowTemplate* portrait = nullptr;
  const WindowTemplate* landscape = nullptr;
  const WindowTemplate* square = nullptr;

  const WindowTemplate* For(Orientation orientation) const {
    const WindowTemplate* chosen = portrait;
    if (orientation == Orientation::kLandscape && landscape) chosen = landscape;
    if (orientation == Orientation::kSquare && square) chosen = square;
    return chosen;
  }
};

}  // namespace platform_ui

#endif  // QUORVANE_PLATFORM_UI_WINDOW_TEMPLATE_H_
