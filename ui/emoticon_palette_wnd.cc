// Emoticon picker.
#include "ui/emoticon_palette_wnd.h"

#include <QApplication>
#include <QPainter>

#include "platform/ui/virtual_keys.h"

CFODropEmoticonPaletteWnd::CFODropEmoticonPaletteWnd(const platform_ui::ImageList* images,
                                                     bool popup)
    : CFODropPaletteWnd(3, 4, popup), images_(images) {
  setWindowTitle(QStringLiteral("CFODropEmoticonPaletteWnd"));
}

// Paints from the outside in: a one-pixel margin, the white face, then the frame. The picture
// comes last so that nothing covers it.
void CFODropEmoticonPaletteWnd::DrawCell(QPainter& painter, int index, const QRect& rect) const {
  const QPalette palette = QApplication::palette();
  painter.fillRect(rect, palette.color(QPalette::Button));
  const QRect inner = rect.adjusted(1, 1, -1, -1);
  painter.fillRect(inner, Qt::white);
  painter.setPen(palette.color(QPalette::Dark));
  painter.setBrush(Qt::NoBrush);
  // An outline drawn with a pen is one pixel wider and higher than its rectangle, hence the cut at
  // the right and bottom.
  painter.drawRect(inner.adjusted(0, 0, -1, -1));
  if (images_) images_->Draw(&painter, index, QPoint(rect.left() + 4, rect.top() + 3));
}

// Backspace closes the picker as a cancel that carries the current value.
bool CFODropEmoticonPaletteWnd::ExtraKeyDown(int vk) {
  if (vk != platform_ui::VK_BACK) return false;
  Cancel(current_value(), 0);
  return true;
}
