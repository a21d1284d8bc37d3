// Dialog-unit and pixel-density conversions of the window toolkit.
#include "platform/ui/dialog_units.h"

#include <atomic>
#include <cstdlib>

namespace platform_ui {
namespace {

std::atomic<int> g_dpi{96};

// Horizontal base unit 6 pixels per 4 dialog units, vertical 13 per 8: the
// handheld's dialog font at 96 dpi.
constexpr int kBaseUnitX = 6;
constexpr int kBaseUnitY = 13;

// Rounds to nearest like the platform's MulDiv for non-negative values.
int MulDivRound(int value, int mul, int div) {
  long long product = static_cast<long long>(value) * mul;
  long long half = div / 2;
  return static_cast<int>(product >= 0 ? (product + half) / div : -((-product + half) / div));
}

}  // namespace

int ScreenDpi() { return g_dpi.load(); }

void SetScreenDpi(int dpi) {
  if (dpi > 0) g_dpi.store(dpi);
}

int ScaleLength(int v, int dpi) {
  int magnitude = (std::abs(v) * dpi + 48) / 96;
  return v < 0 ? -magnitude : magnitude;
}

int DluToPixelsX(int dlu) { return MulDivRound(dlu, Sx(kBaseUnitX), 4); }
int DluToPixelsY(int dlu) { return MulDivRound(dlu, Sy(kBaseUnitY), 8); }

QRect DluToPixels(const DluRect& rect) {
  int left = DluToPixelsX(rect.x);
  int top = DluToPixelsY(rect.y);
  int right = DluToPixelsX(rect.x + rect.cx);
  int bottom = DluToPixelsY(rect.y + rect.cy);
  return QRect(left, top, right - left, bottom - top);
}

}  // namespace platform_ui
