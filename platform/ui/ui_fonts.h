// The dialog font every window uses. The family is pinned to DejaVu Sans
// (the fonts-dejavu-core package) so that text fits the templates the same
// way on every machine; its pixel size follows the dialog base units.
#ifndef QUORVANE_PLATFORM_UI_UI_FONTS_H_
#define QUORVANE_PLATFORM_UI_UI_FONTS_H_

#include <QFont>

namespace platform_ui {

inline constexpr char kDialogFontFamily[] = "DejaVu Sans";

// The dialog font ("MS Shell Dlg" 8 point on the handheld): 11 pixels at 96 dpi.
QFont DialogFont();
// Bold variant with a fixed pixel height, not scaled (the title band's).
QFont BoldFont(int pixel_height);

}  // namespace platform_ui

#endif  // QUORVANE_PLATFORM_UI_UI_FONTS_H_
