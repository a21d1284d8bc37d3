// Pinned dialog fonts.
#include "platform/ui/ui_fonts.h"

#include "platform/ui/dialog_units.h"

namespace platform_ui {

// Builds fonts sized in pixels, since a point size would vary with the screen's resolution;
// DialogFont scales through Sy, BoldFont takes its height as given.
QFont DialogFont() {
  QFont font(QString::fromLatin1(kDialogFontFamily));
  font.setPixelSize(Sy(11));
  font.setHintingPreference(QFont::PreferFullHinting);
  return font;
}

QFont BoldFont(int pixel_height) {
  QFont font(QString::fromLatin1(kDialogFontFamily));
  font.setPixelSize(pixel_height);
  font.setBold(true);
  return font;
}

}  // namespace platform_ui
