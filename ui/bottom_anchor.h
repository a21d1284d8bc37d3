// Where the small one-line dialogs sit: as large as their template plus
// their menu bar, centred at the bottom of the device screen (the main
// window), raised above the input panel when one is up.
#ifndef QUORVANE_UI_BOTTOM_ANCHOR_H_
#define QUORVANE_UI_BOTTOM_ANCHOR_H_

#include "platform/ui/dialog_base.h"
#include "platform/ui/window_template.h"

void AnchorAtScreenBottom(platform_ui::DialogBase* dialog, const platform_ui::WindowTemplate& tmpl,
                          int panel_height = 0);

#endif  // QUORVANE_UI_BOTTOM_ANCHOR_H_
