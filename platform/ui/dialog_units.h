// Lengths of the window templates: dialog units become pixels through fixed
// base units (6 x 13 pixels at 96 dots per inch), so that a template gives
// the same pixels on every machine; lengths given for 96 dpi are scaled by
// the process's dots per inch, read once.
#ifndef QUORVANE_PLATFORM_UI_DIALOG_UNITS_H_
#define QUORVANE_PLATFORM_UI_DIALOG_UNITS_H_

#include <QRect>

namespace platform_ui {

// A rectangle in dialog units, as a template gives it: left, top, width, height.
struct DluRect {
  int x = 0;
  int y = 0;
  int cx = 0;
  int cy = 0;
};

// The dots per inch every window scales by. 96 unless a test or the start-up
// code sets it; both axes share it (the screens we run on have square pixels).
int ScreenDpi();
void SetScreenDpi(int dpi);

// A length given for 96 dpi: (|v| x dpi + 48) / 96, keeping the sign of v.
int ScaleLength(int v, int dpi);
inline int Sx(int v) { return ScaleLength(v, ScreenDpi()); }
inline int Sy(int v) { return ScaleLength(v, ScreenDpi()); }

// Dialog units to pixels with the base units 6 x 13 at 96 dpi, scaled.
int DluToPixelsX(int dlu);
int DluToPixelsY(int dlu);
QRect DluToPixels(const DluRect& rect);

}  // namespace platform_ui

#endif  // QUORVANE_PLATFORM_UI_DIALOG_UNITS_H_
