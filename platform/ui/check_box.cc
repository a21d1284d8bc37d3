// Multi-line check box.
#include "platform/ui/check_box.h"

#include <QPainter>
#include <QStyle>
#include <QStyleOptionButton>

#include <algorithm>

namespace platform_ui {

// Draws the check box itself so that a long label can wrap beside the indicator. The indicator's
// rectangle comes first, the text takes the width left over, and both painting and the fit test
// work from that text rectangle with the same alignment flags, which have to stay alike.
CheckBox::CheckBox(const QString& text, QWidget* parent) : QCheckBox(text, parent) {}

QRect CheckBox::IndicatorRect() const {
  QStyleOptionButton option;
  initStyleOption(&option);
  QRect indicator = style()->subElementRect(QStyle::SE_CheckBoxIndicator, &option, this);
  // The box sits beside the first line, as the handheld draws it.
  int line = fontMetrics().height();
  // With a 20-pixel line and a 14-pixel indicator the top is 3; an indicator taller than the line
  // would go negative and is held at 0.
  indicator.moveTop(std::max(0, (std::min(line, height()) - indicator.height()) / 2));
  return indicator;
}

QRect CheckBox::TextRect() const {
  QRect indicator = IndicatorRect();
  // QRect's right() is the last column inside, hence the 1.
  int left = indicator.right() + 1 + style()->pixelMetric(QStyle::PM_CheckBoxLabelSpacing, nullptr, this);
  return QRect(left, 0, std::max(0, width() - left), height());
}

QSize CheckBox::sizeHint() const { return QCheckBox::sizeHint(); }

bool CheckBox::TextFits() const {
  QRect area = TextRect();
  QRect needed = fontMetrics().boundingRect(area, Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap, text());
  // A single word too long to wrap overflows sideways, so width counts too.
  return needed.height() <= area.height() && needed.width() <= area.width();
}

void CheckBox::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  QStyleOptionButton option;
  initStyleOption(&option);
  option.text.clear();
  option.rect = IndicatorRect();
  style()->drawPrimitive(QStyle::PE_IndicatorCheckBox, &option, &painter, this);
  QRect text = TextRect();
  painter.setPen(palette().color(isEnabled() ? QPalette::Active : QPalette::Disabled, QPalette::WindowText));
  painter.drawText(text, Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap, this->text());
  if (hasFocus()) {
    QStyleOptionFocusRect focus;
    focus.initFrom(this);
    // Framed around the wrapped text, not the whole widget.
    focus.rect = painter.boundingRect(text, Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap, this->text())
                     .adjusted(-1, 0, 1, 0)
                     .intersected(rect());
    style()->drawPrimitive(QStyle::PE_FrameFocusRect, &focus, &painter, this);
  }
}

}  // namespace platform_ui
