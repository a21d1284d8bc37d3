// Where the small dialogs sit: as wide and high as their template (with
// their own menu bar below it), centred at the bottom of the device screen,
// above the input panel when it is up.
#ifndef QUORVANE_UI_BOTTOM_PLACEMENT_H_
#define QUORVANE_UI_BOTTOM_PLACEMENT_H_

#include "platform/ui/dialog_base.h"
#include "platform/ui/window_template.h"

// Sizes |dialog| from |tmpl| and moves it to the bottom of the screen
// window (the main window); |panel_height| is what the input panel takes.
void PlaceAtScreenBottom(platform_ui::DialogBase* dialog, const platform_ui::WindowTemplate& tmpl,
                         int panel_height = 0);

#endif  // QUORVANE_UI_BOTTOM_PLACEMENT_H_
