// Tab control adapter over QTabBar.
#include "platform/ui/tab_ctrl.h"

#include <QApplication>
#include <QMouseEvent>
#include <QPainter>
#include <QStyleOptionFocusRect>
#include <QStyleOptionTab>
#include <QStylePainter>

#include "platform/ui/dialog_units.h"
#include "platform/ui/ui_fonts.h"

namespace platform_ui {

// Keeps a list of tab records beside a Qt tab bar and turns what happens on the bar into
// overridable calls. TabCtrl holds the records in items_ and the strip holds the same tabs at the
// same indices, so tabs are added, removed and renamed through TabCtrl, which updates both. The
// strip calls back through owner_ for mouse presses, and in owner-drawn mode also for widths and
// painting. programmatic_ is up while InsertItem, DeleteItem, SetItem or SetCurSel touches the
// strip; a selection change that arrives without it counts as the user's and reaches OnSelChange.
TabStrip::TabStrip(TabCtrl* owner) : QTabBar(owner), owner_(owner) {
  setObjectName(QStringLiteral("TabStrip"));
  setDrawBase(false);
  setExpanding(false);
  setUsesScrollButtons(true);
  setElideMode(Qt::ElideRight);
}

QSize TabStrip::tabSizeHint(int index) const {
  // The style's own tabs keep the style's padding; owner-drawn ones are
  // measured by their owner.
  if (!owner_->owner_drawn()) {
    QSize styled = QTabBar::tabSizeHint(index);
    // The style decides the width, but the height never falls below Sy(22): with Sy(22) at 22, a
    // hint of 60 by 18 becomes 60 by 22.
    return QSize(styled.width(), std::max(styled.height(), Sy(22)));
  }
  return QSize(owner_->TabWidth(index), Sy(22));
}

void TabStrip::paintEvent(QPaintEvent* event) {
  if (!owner_->owner_drawn()) {
    QTabBar::paintEvent(event);
    return;
  }
  QPainter painter(this);
  painter.fillRect(rect(), QColor(0xE4, 0xE8, 0xEF));
  painter.setPen(QColor(0x8C, 0x99, 0xAD));
  // The base line goes in before the tabs, so that the selected tab's white fill covers its
  // stretch and the tab looks open to the page below.
  painter.drawLine(0, height() - 1, width(), height() - 1);
  for (int i = 0; i < count(); ++i) {
    QRect r = tabRect(i);
    bool selected = i == currentIndex();
    if (selected) {
      // Fill and border start one pixel below the tab's top, and no line is drawn along the
      // bottom.
      painter.fillRect(r.adjusted(0, 1, 0, 0), Qt::white);
      painter.setPen(QColor(0x8C, 0x99, 0xAD));
      painter.drawLine(r.topLeft() + QPoint(0, 1), r.bottomLeft());
      painter.drawLine(r.topLeft() + QPoint(0, 1), r.topRight() + QPoint(0, 1));
      painter.drawLine(r.topRight() + QPoint(0, 1), r.bottomRight());
    }
    // DrawItem may be overridden and change pen, font or clipping; save and restore keep that from
    // reaching the focus frame and the next tab.
    painter.save();
    painter.setFont(font());
    owner_->DrawItem(&painter, i, r, selected);
    painter.restore();
    if (selected && hasFocus()) {
      // Where the keyboard is: the arrows and Enter act on this tab.
      QStyleOptionFocusRect focus;
      focus.initFrom(this);
      // Drawn whatever moved the focus here (the style draws it only after
      // a key did).
      focus.state |= QStyle::State_KeyboardFocusChange;
      focus.rect = r.adjusted(2, 3, -2, -2);
      focus.backgroundColor = Qt::white;
      style()->drawPrimitive(QStyle::PE_FrameFocusRect, &focus, &painter, this);
    }
  }
}

void TabStrip::mousePressEvent(QMouseEvent* event) {
  QPoint at = event->position().toPoint();
  // A handler that returns true keeps the press from QTabBar, so the tab under it is not selected.
  // Buttons other than left and right go straight to QTabBar.
  bool handled = event->button() == Qt::LeftButton ? owner_->OnLButtonDown(at)
                                                   : event->button() == Qt::RightButton && owner_->OnRButtonDown(at);
  if (!handled) QTabBar::mousePressEvent(event);
}

void TabStrip::mouseDoubleClickEvent(QMouseEvent* event) {
  if (!owner_->OnLButtonDblClk(event->position().toPoint())) QTabBar::mouseDoubleClickEvent(event);
}

void TabStrip::keyPressEvent(QKeyEvent* event) { QTabBar::keyPressEvent(event); }

TabCtrl::TabCtrl(QWidget* parent, bool owner_drawn) : QWidget(parent), owner_drawn_(owner_drawn) {
  InstallKeyHook();
  setFont(DialogFont());
  strip_ = new TabStrip(this);
  strip_->setFont(DialogFont());
  strip_->setFocusPolicy(Qt::StrongFocus);
  // QTabBar emits currentChanged for changes made by code as well as by clicks, so OnStripChanged
  // has to tell them apart.
  connect(strip_, &QTabBar::currentChanged, this, [this](int index) { OnStripChanged(index); });
}

void TabCtrl::OnStripChanged(int) {
  // The signal is delivered inside the strip call that caused it, while the flag is still up.
  if (programmatic_) return;
  OnSelChange();
}

// An index out of range appends: with three tabs, both -1 and 7 become 3, which is also what the
// caller gets back.
int TabCtrl::InsertItem(int index, const TabItem& item) {
  if (index < 0 || index > GetItemCount()) index = GetItemCount();
  // The record goes in before the strip's tab, because the strip may ask TabWidth for the new
  // index while it inserts.
  items_.insert(items_.begin() + index, item);
  programmatic_ = true;
  strip_->insertTab(index, item.text);
  programmatic_ = false;
  strip_->update();
  return index;
}

bool TabCtrl::DeleteItem(int index) {
  if (index < 0 || index >= GetItemCount()) return false;
  items_.erase(items_.begin() + index);
  // Removing the current tab makes the strip select another one. That change is not reported, so a
  // caller that depends on the selection reads GetCurSel afterwards.
  programmatic_ = true;
  strip_->removeTab(index);
  programmatic_ = false;
  strip_->update();
  return true;
}

// Works from the last tab backwards, so no remaining record has to move.
void TabCtrl::DeleteAllItems() {
  while (GetItemCount() > 0) DeleteItem(GetItemCount() - 1);
}

TabItem TabCtrl::GetItem(int index) const {
  if (index < 0 || index >= GetItemCount()) return TabItem();
  return items_[static_cast<size_t>(index)];
}

bool TabCtrl::SetItem(int index, const TabItem& item) {
  if (index < 0 || index >= GetItemCount()) return false;
  items_[static_cast<size_t>(index)] = item;
  // The strip sizes its tabs again when a text changes; owner-drawn tabs
  // paint over it.
  programmatic_ = true;
  strip_->setTabText(index, item.text);
  programmatic_ = false;
  strip_->update();
  return true;
}

// Changes one field of a copy and writes the whole record back. A bad index yields an empty item
// here, which SetItem then refuses, so nothing changes and the result is false.
bool TabCtrl::SetItemText(int index, const QString& text) {
  TabItem item = GetItem(index);
  item.text = text;
  return SetItem(index, item);
}

bool TabCtrl::SetItemImage(int index, int image) {
  TabItem item = GetItem(index);
  item.image = image;
  return SetItem(index, item);
}

bool TabCtrl::SetItemData(int index, intptr_t lparam) {
  TabItem item = GetItem(index);
  item.lparam = lparam;
  return SetItem(index, item);
}

// An index out of range gives 0, the same as a tab whose lparam was left at its default.
intptr_t TabCtrl::GetItemData(int index) const { return GetItem(index).lparam; }

int TabCtrl::GetCurSel() const { return strip_->currentIndex(); }

int TabCtrl::SetCurSel(int index) {
  int previous = GetCurSel();
  if (index < 0 || index >= GetItemCount()) return -1;
  programmatic_ = true;
  strip_->setCurrentIndex(index);
  programmatic_ = false;
  strip_->update();
  return previous;
}

bool TabCtrl::PreTranslateKey(const KeyMessage& key) {
  const bool tab = key.qt_key == Qt::Key_Tab || key.qt_key == Qt::Key_Backtab;
  if (!tab || !(key.modifiers & Qt::ControlModifier) || (key.modifiers & Qt::AltModifier))
    return false;
  // The release is consumed like the press, so that no other handler sees half of the key stroke.
  if (!key.down) return true;
  const int count = GetItemCount();
  if (count < 2) return true;
  // Qt usually reports Shift+Tab as Key_Backtab, but Key_Tab with the Shift modifier is accepted
  // too.
  const bool back = key.qt_key == Qt::Key_Backtab || (key.modifiers & Qt::ShiftModifier);
  // With no current tab the step starts from 0. Going back adds count - 1 to avoid a negative
  // remainder: of four tabs, back from 0 gives 3 % 4 = 3, and forward from 3 gives 4 % 4 = 0.
  const int from = std::max(0, GetCurSel());
  // Through the strip, so that the change is the user's (OnSelChange).
  strip_->setCurrentIndex((from + (back ? count - 1 : 1)) % count);
  // A page hidden with the focus in it leaves the keyboard on the strip.
  QWidget* focus = QApplication::focusWidget();
  if (!HasFocusInside() || !focus || !focus->isVisible()) strip_->setFocus(Qt::TabFocusReason);
  return true;
}

QRect TabCtrl::GetItemRect(int index) const { return strip_->tabRect(index); }

void TabCtrl::SetImageList(const ImageList* images) {
  // Only the pointer is kept and painting reads it later, so the list must outlive its use here.
  images_ = images;
  strip_->update();
}

// A strip 22 high in a control of 200 by 150 leaves (0, 22, 200, 128). A control lower than its
// strip gets a page height of 0, not a negative one.
QRect TabCtrl::PageRect() const {
  int top = strip_->height();
  return QRect(0, top, width(), std::max(0, height() - top));
}

bool TabCtrl::HasFocusInside() const {
  QWidget* focus = QApplication::focusWidget();
  // isAncestorOf stays within one window, so focus in a separate dialog opened from a page does
  // not count.
  return focus && (focus == this || isAncestorOf(focus));
}

void TabCtrl::RedrawStrip() { strip_->repaint(); }

// Uses up the same space that TabWidth reserves: with r.left() at 10, a blank of 3 and an image 16
// wide, the image starts at 16 and the text at 35.
void TabCtrl::DrawItem(QPainter* painter, int index, const QRect& rect, bool) {
  TabItem item = GetItem(index);
  QRect r = rect;
  if (images_ && item.image >= 0) {
    int blank = painter->fontMetrics().horizontalAdvance(QLatin1Char(' '));
    r.setLeft(r.left() + 2 * blank);
    QSize image = images_->ImageSize();
    images_->Draw(painter, item.image, QPoint(r.left(), r.top() + (r.height() - image.height()) / 2));
    r.setLeft(r.left() + image.width() + blank);
  }
  painter->setPen(palette().color(QPalette::WindowText));
  painter->drawText(r, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, item.text.trimmed());
}

int TabCtrl::TabWidth(int index) const {
  TabItem item = GetItem(index);
  // Measured in the strip's font, which paintEvent also sets before drawing. A text of 40 with an
  // image of 16, blanks of 3 and Sx(8) at 8 needs 40 + 8 + 16 + 9 = 73.
  QFontMetrics metrics(strip_->font());
  int width = metrics.horizontalAdvance(item.text.trimmed()) + Sx(8);
  if (images_ && item.image >= 0) width += images_->ImageSize().width() + 3 * metrics.horizontalAdvance(QLatin1Char(' '));
  return std::max(width, Sx(28));
}

void TabCtrl::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  // The strip gets its height before OnSize runs, because PageRect, by which pages are placed, is
  // computed from it.
  strip_->setGeometry(0, 0, width(), strip_->sizeHint().height());
  OnSize();
}

}  // namespace platform_ui
