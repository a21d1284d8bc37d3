// Colour picker.
#include "ui/color_palette_wnd.h"

#include <QApplication>
#include <QPainter>

#include "platform/ui/color_ref.h"
#include "platform/ui/virtual_keys.h"

namespace {

// Row by row, eight columns each (0x00BBGGRR).
constexpr uint32_t kColours[6][8] = {
    {0xFFFFFF, 0xC0C0FF, 0xC0E0FF, 0xC0FFFF, 0xC0FFC0, 0xFFFFC0, 0xFFC0C0, 0xFFC0FF},
    {0xE0E0E0, 0x8080FF, 0x80E0FF, 0x80FFFF, 0x80FF80, 0xFFFF80, 0xFF8080, 0xFF80FF},
    {0xC0C0C0, 0x0000FF, 0x00C0FF, 0x00FFFF, 0x00FF00, 0xFFFF00, 0xFF0000, 0xFF00FF},
    {0x808080, 0x0000C0, 0x0080FF, 0x00C0C0, 0x00C000, 0xC0C000, 0xC00000, 0xC000C0},
    {0x404040, 0x000080, 0x004080, 0x008080, 0x008000, 0x808000, 0x800000, 0x800080},
    {0x000000, 0x000040, 0x404080, 0x004040, 0x004000, 0x404000, 0x400000, 0x400040},
};

}  // namespace

// Six rows and eight columns must match kColours and the limit of 48 in ColourOfCell.
CFODropColorPaletteWnd::CFODropColorPaletteWnd(bool popup) : CFODropPaletteWnd(6, 8, popup) {
  setWindowTitle(QStringLiteral("CFODropColorPaletteWnd"));
}

// Index 13 is row 13 / 8 = 1, column 13 % 8 = 5, so 0xFFFF80. An index outside the table gives 0,
// the same value as the black cell 40, so the result alone does not tell the two apart.
uint32_t CFODropColorPaletteWnd::ColourOfCell(int index) {
  if (index < 0 || index >= 48) return 0;
  return kColours[index / 8][index % 8];
}

void CFODropColorPaletteWnd::DrawCell(QPainter& painter, int index, const QRect& rect) const {
  const QPalette palette = QApplication::palette();
  painter.fillRect(rect, palette.color(QPalette::Button));
  // Leaves one pixel of button colour around the swatch, which separates neighbouring cells.
  const QRect inner = rect.adjusted(1, 1, -1, -1);
  painter.fillRect(inner, platform_ui::ToQColor(ColourOfCell(index)));
  painter.setPen(palette.color(QPalette::Dark));
  painter.setBrush(Qt::NoBrush);
  painter.drawRect(inner.adjusted(0, 0, -1, -1));
}

// Returns true for a key it has used. Both soft keys send the current value; the choice carries
// kChoiceLparam, which CMyColorButton takes as a recolouring that leaves the picker open.
bool CFODropColorPaletteWnd::ExtraKeyUp(int vk) {
  // The soft keys: left chooses, right cancels.
  if (vk == platform_ui::VK_F1) {
    Choose(current_value(), kChoiceLparam);
    return true;
  }
  if (vk == platform_ui::VK_F2) {
    Cancel(current_value(), 0);
    return true;
  }
  return false;
}
