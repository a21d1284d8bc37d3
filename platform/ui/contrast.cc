// Contrast of text on coloured rows.
#include "platform/ui/contrast.h"

#include <QApplication>
#include <QPalette>

#include <algorithm>
#include <cmath>

namespace platform_ui {
namespace {

double Linear(int channel) {
  const double c = channel / 255.0;
  return c <= 0.03928 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
}

double Luminance(const QColor& colour) {
  const QColor rgb = colour.toRgb();
  return 0.2126 * Linear(rgb.red()) + 0.7152 * Linear(rgb.green()) + 0.0722 * Linear(rgb.blue());
}

}  // namespace

double ContrastRatio(const QColor& a, const QColor& b) {
  const double la = Luminance(a);
  const double lb = Luminance(b);
  return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

QColor ReadableBackground(const QColor& background, const QColor& text) {
  QColor result = background.toRgb();
  const bool light_text = Luminance(text) > 0.5;
  // Each step moves the lightness a twentieth of the way; twenty steps end
  // at black or white, which reach 4.5:1 with any text of the other kind.
  for (int step = 0; step < 20 && ContrastRatio(result, text) < kMinimumTextContrast; ++step) {
    QColor hsl = result.toHsl();
    const int lightness = hsl.lightness();
    const int moved = light_text ? std::max(0, lightness - 13) : std::min(255, lightness + 13);
    hsl.setHsl(hsl.hslHue(), hsl.hslSaturation(), moved);
    result = hsl.toRgb();
  }
  return result;
}

void MakeSelectionReadable() {
  static bool done = false;
  if (done || !qApp) return;
  done = true;
  QPalette palette = QApplication::palette();
  for (QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
    palette.setColor(group, QPalette::Highlight,
                     ReadableBackground(palette.color(group, QPalette::Highlight),
                                        palette.color(group, QPalette::HighlightedText)));
  }
  QApplication::setPalette(palette);
}

}  // namespace platform_ui
