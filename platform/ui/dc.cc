// Device-context drawing over QPainter.
#include "platform/ui/dc.h"

#include <QFontMetrics>

namespace platform_ui {

// Keeps the text colour, background colour and background mode in the object and applies them when
// text is drawn, while the font lives in the painter. SaveDC and RestoreDC therefore bring back
// the font but not those three; a caller restores them from the value each setter returns.
Dc::Dc(QPainter* painter) : painter_(painter) {}

COLORREF Dc::SetTextColor(COLORREF color) {
  COLORREF previous = text_color_;
  text_color_ = color;
  return previous;
}

COLORREF Dc::SetBkColor(COLORREF color) {
  COLORREF previous = bk_color_;
  bk_color_ = color;
  return previous;
}

int Dc::SetBkMode(int mode) {
  int previous = bk_mode_;
  bk_mode_ = mode;
  return previous;
}

QFont Dc::SelectFont(const QFont& font) {
  QFont previous = painter_->font();
  painter_->setFont(font);
  return previous;
}

void Dc::FillSolidRect(const QRect& rect, COLORREF color) { painter_->fillRect(rect, ToQColor(color)); }

void Dc::Line(const QPoint& from, const QPoint& to, COLORREF color) {
  painter_->save();
  painter_->setPen(QPen(ToQColor(color), 1));
  painter_->drawLine(from, to);
  painter_->restore();
}

void Dc::DrawText(const QString& text, const QRect& rect, unsigned flags) {
  int align = 0;
  if (flags & DT_CENTER) {
    align |= Qt::AlignHCenter;
  } else if (flags & DT_RIGHT) {
    align |= Qt::AlignRight;
  } else {
    align |= Qt::AlignLeft;
  }
  // Vertical flags count only for a single line: DT_VCENTER with DT_WORDBREAK still starts at the
  // top.
  if (flags & DT_SINGLELINE) {
    if (flags & DT_VCENTER) {
      align |= Qt::AlignVCenter;
    } else if (flags & DT_BOTTOM) {
      align |= Qt::AlignBottom;
    } else {
      align |= Qt::AlignTop;
    }
  } else {
    align |= Qt::AlignTop;
  }
  if (flags & DT_WORDBREAK) align |= Qt::TextWordWrap;
  // Without DT_NOPREFIX an ampersand marks a mnemonic; nothing here shows
  // mnemonics, so the ampersand is only dropped.
  QString shown = text;
  // Doubled ampersands are parked as character 1 while single ones go, so "R&&D &Log" becomes "R&D
  // Log".
  if (!(flags & DT_NOPREFIX)) shown.replace(QStringLiteral("&&"), QStringLiteral("\x01")).remove(QLatin1Char('&')).replace(QChar(1), QLatin1Char('&'));
  if (flags & DT_END_ELLIPSIS) {
    // Shortened after the ampersands are gone, so the width measured is that of the text shown.
    shown = QFontMetrics(painter_->font()).elidedText(shown, Qt::ElideRight, rect.width());
  }
  if (bk_mode_ == OPAQUE) {
    // Only the text's own box, clipped to the rectangle, is filled, and before the text goes on
    // top.
    QRect used = painter_->boundingRect(rect, align, shown);
    painter_->fillRect(used & rect, ToQColor(bk_color_));
  }
  painter_->save();
  painter_->setPen(ToQColor(text_color_));
  painter_->drawText(rect, align, shown);
  painter_->restore();
}

}  // namespace platform_ui
