// Picker grid.
#include "ui/palette_wnd.h"

#include <QApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QTimer>

#include "platform/ui/virtual_keys.h"

// Draws a grid of cells and turns stylus and key input into messages for an owner. Create stores
// the owner, the handler and the first value, and Layout computes the cell rectangles that
// painting and hit-testing share. Pointer and key events move value_ and key_index_, and a choice
// or a cancel goes out through Post, which defers the handler to the event loop. finished_ records
// that the pop-up has ended, so that hiding it does not report a second cancel. Subclasses supply
// the cell values, the cell drawing and the message numbers. Create must run before input, because
// handler_ is empty until then.
CFODropPaletteWnd::CFODropPaletteWnd(int rows, int columns, bool popup)
    : QWidget(nullptr, popup ? Qt::Popup : Qt::Widget),
      rows_(rows),
      columns_(columns),
      popup_(popup),
      cells_(static_cast<size_t>(rows * columns)) {
  setFocusPolicy(Qt::StrongFocus);
  // paintEvent covers the whole widget from its buffer, so Qt need not erase the background first.
  setAttribute(Qt::WA_OpaquePaintEvent);
}

bool CFODropPaletteWnd::Create(const QRect& rect, QWidget* owner, uint32_t initial,
                               PaletteMessageHandler handler) {
  owner_ = owner;
  handler_ = std::move(handler);
  value_ = initial;
  // Changing the parent hides a widget and resets its position, so this comes before setGeometry
  // and show. The pop-up form stays parentless, and Qt will not delete it along with the owner.
  if (!popup_ && owner) setParent(owner);
  setGeometry(rect);
  // A hidden widget gets its resize event only when it is shown, so the cells are computed here
  // without waiting for it.
  Layout();
  show();
  if (popup_) {
    raise();
    activateWindow();
    setFocus(Qt::PopupFocusReason);
  }
  return true;
}

void CFODropPaletteWnd::Layout() {
  const int left = 0;
  const int top = 0;
  const int right = width();
  const int bottom = height();
  // With the close flag set the grid starts at y = 14, below the strip painted at y 4 to 9;
  // without it the grid starts at y = 4.
  grid_ = QRect(QPoint(left + kMargin, top + 4 + (close_flag_ ? 10 : 0)),
                QPoint(right - kMargin - 1, bottom - kMargin - 1));
  const double w = grid_.width();
  const double h = grid_.height();
  // Each edge is measured from the grid's origin, so rounding does not add up across cells. With 8
  // columns in a window 176 wide, the grid is 160 wide and the edges fall at 8, 28, 48 and so on.
  auto column_edge = [&](int i) { return grid_.left() + static_cast<int>(i * (1.0 / columns_) * w); };
  auto row_edge = [&](int j) { return grid_.top() + static_cast<int>(j * (1.0 / rows_) * h); };
  for (int k = 0; k < cell_count(); ++k) {
    const int c = k % columns_;
    const int r = k / columns_;
    // QRect's corner points are inclusive, hence the -1: a cell ends one pixel before the next one
    // starts (8 to 27, then 28 to 47), with no gap or overlap.
    cells_[static_cast<size_t>(k)] =
        QRect(QPoint(column_edge(c), row_edge(r)), QPoint(column_edge(c + 1) - 1, row_edge(r + 1) - 1));
  }
}

QRect CFODropPaletteWnd::CellRect(int index) const {
  if (index < 0 || index >= cell_count()) return QRect();
  return cells_[static_cast<size_t>(index)];
}

// Returns the first match when several cells hold the same value, and -1 when none does, as can
// happen with an initial value that is not in the grid.
int CFODropPaletteWnd::IndexOfValue(uint32_t value) const {
  for (int k = 0; k < cell_count(); ++k)
    if (CellValue(k) == value) return k;
  return -1;
}

void CFODropPaletteWnd::Post(int message, uint32_t wparam, int32_t lparam) {
  if (!handler_) return;
  // Posted, never sent: the owner acts after this handler has returned,
  // and a message to an owner gone meanwhile is dropped.
  QObject* context = owner_ ? static_cast<QObject*>(owner_.data()) : qApp;
  // The handler is captured by value, so the call does not depend on the picker still existing
  // when it runs.
  QTimer::singleShot(0, context, [handler = handler_, message, wparam, lparam] {
    handler(message, wparam, lparam);
  });
}

void CFODropPaletteWnd::Choose(uint32_t value, int32_t lparam) {
  Post(chosen_message(), value, lparam);
  if (!close_flag_) return;
  hide();
  // Hidden, the pop-up has lost activation: its owner hears that next and
  // closes it.
  if (popup_ && !finished_) {
    // hide() may already have delivered the deactivation to event(), which posts the cancel
    // itself; testing finished_ keeps it to one.
    finished_ = true;
    Post(cancelled_message(), 0, 0);
  }
}

void CFODropPaletteWnd::Cancel(uint32_t value, int32_t lparam) {
  Post(cancelled_message(), value, lparam);
  if (close_flag_) {
    // Set before hide(), so that the deactivation this causes finds the pop-up finished and
    // event() posts nothing more.
    finished_ = true;
    hide();
  }
}

// A point in the margin or outside the grid matches no cell and leaves the frame where it was.
void CFODropPaletteWnd::TrackPointer(const QPoint& point) {
  for (int k = 0; k < cell_count(); ++k) {
    if (!cells_[static_cast<size_t>(k)].contains(point)) continue;
    value_ = CellValue(k);
    key_index_ = k;
    update();
    return;
  }
}

// The choice comes from the cell under the release point, not from value_, so sliding off the grid
// before lifting the stylus chooses nothing.
void CFODropPaletteWnd::ReleasePointer(const QPoint& point) {
  for (int k = 0; k < cell_count(); ++k) {
    if (cells_[static_cast<size_t>(k)].contains(point)) {
      Choose(CellValue(k), choice_lparam());
      return;
    }
  }
}

void CFODropPaletteWnd::MoveTo(int index) {
  key_index_ = index;
  value_ = CellValue(index);
  update();
}

void CFODropPaletteWnd::KeyDown(int vk, bool shift) {
  const int found = IndexOfValue(value_);
  // A value that is not in the grid has no position, so the arrows then start from the last cell
  // tracked or moved to, at first cell 0.
  const int index = found >= 0 ? found : key_index_;
  const int row = index / columns_;
  const int column = index % columns_;
  const int last = cell_count() - 1;
  switch (vk) {
    case platform_ui::VK_LEFT:
      // Left stops at the first cell, while Right wraps from the last one to the first.
      if (index > 0) MoveTo(index - 1);
      break;
    case platform_ui::VK_RIGHT:
      MoveTo(index == last ? 0 : index + 1);
      break;
    case platform_ui::VK_UP:
      // Up and Down wrap within the column. With 5 rows of 8, Up from index 10 gives 2, and Up
      // again gives 4 * 8 + 2 = 34.
      MoveTo((row == 0 ? rows_ - 1 : row - 1) * columns_ + column);
      break;
    case platform_ui::VK_DOWN:
      MoveTo((row == rows_ - 1 ? 0 : row + 1) * columns_ + column);
      break;
    case platform_ui::VK_RETURN:
      if (close_flag_) {
        Post(chosen_message(), CellValue(key_index_), choice_lparam());
        Cancel(value_, 0);
      }
      break;
    case platform_ui::VK_ESCAPE:
      if (close_flag_) Cancel(value_, 0);
      break;
    case platform_ui::VK_TAB:
      if (shift && parentWidget()) focusPreviousChild();
      break;
    default:
      ExtraKeyDown(vk);
      break;
  }
}

void CFODropPaletteWnd::KeyUp(int vk) {
  if (vk == platform_ui::VK_ESCAPE) {
    Cancel(value_, 0);
    return;
  }
  ExtraKeyUp(vk);
}

void CFODropPaletteWnd::paintEvent(QPaintEvent*) {
  // Double-buffered: the grid is drawn into a bitmap, then copied.
  QPixmap buffer(size());
  {
    // The inner block ends this painter before the bitmap is copied to the widget.
    QPainter painter(&buffer);
    const QPalette palette = QApplication::palette();
    const QRect bounds = rect();
    painter.fillRect(bounds, palette.color(QPalette::Button));
    if (close_flag_)
      painter.fillRect(QRect(QPoint(kMargin, 4), QPoint(width() - kMargin - 1, 9)),
                       palette.color(QPalette::Active, QPalette::Highlight));
    // A one-pixel raised border: white on top and left, black below and
    // right.
    painter.setPen(Qt::white);
    painter.drawLine(bounds.topLeft(), bounds.topRight());
    painter.drawLine(bounds.topLeft(), bounds.bottomLeft());
    painter.setPen(Qt::black);
    painter.drawLine(bounds.bottomLeft(), bounds.bottomRight());
    painter.drawLine(bounds.topRight(), bounds.bottomRight());
    for (int k = 0; k < cell_count(); ++k) DrawCell(painter, k, cells_[static_cast<size_t>(k)]);
    // The current cell: the last one holding the value.
    int current = -1;
    for (int k = 0; k < cell_count(); ++k)
      if (CellValue(k) == value_) current = k;
    if (current >= 0) {
      const QRect cell = cells_[static_cast<size_t>(current)];
      painter.setBrush(Qt::NoBrush);
      painter.setPen(Qt::white);
      // drawRect's outline reaches one pixel past the rectangle's right and bottom. For a cell
      // spanning 8 to 27, white runs from 9 to 26 and black from 7 to 28, over the neighbours'
      // edges, so the frame has to follow the cells.
      painter.drawRect(cell.adjusted(1, 1, -2, -2));
      painter.setPen(Qt::black);
      painter.drawRect(cell.adjusted(-1, -1, 0, 0));
    }
  }
  QPainter(this).drawPixmap(0, 0, buffer);
}

void CFODropPaletteWnd::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  Layout();
}

void CFODropPaletteWnd::mousePressEvent(QMouseEvent* event) {
  if (popup_ && !rect().contains(event->position().toPoint())) {
    // A tap outside the pop-up: it loses activation.
    Cancel(0, 0);
    return;
  }
  tracking_ = true;
  setFocus(Qt::MouseFocusReason);
  TrackPointer(event->position().toPoint());
}

void CFODropPaletteWnd::mouseMoveEvent(QMouseEvent* event) {
  if (tracking_) TrackPointer(event->position().toPoint());
}

void CFODropPaletteWnd::mouseReleaseEvent(QMouseEvent* event) {
  tracking_ = false;
  ReleasePointer(event->position().toPoint());
}

void CFODropPaletteWnd::keyPressEvent(QKeyEvent* event) {
  KeyDown(platform_ui::VirtualKeyFromQt(event->key()), event->modifiers() & Qt::ShiftModifier);
}

void CFODropPaletteWnd::keyReleaseEvent(QKeyEvent* event) {
  // Qt also sends releases while a held key repeats; only the real one counts.
  if (!event->isAutoRepeat()) KeyUp(platform_ui::VirtualKeyFromQt(event->key()));
}

bool CFODropPaletteWnd::event(QEvent* event) {
  // The pop-up form cancels when it goes away without a result (another
  // window was activated, or the pop-up was closed from outside).
  if (popup_ && !finished_ &&
      (event->type() == QEvent::WindowDeactivate || event->type() == QEvent::Close)) {
    // Marked first, so that a Close following the deactivation does not post again.
    finished_ = true;
    Post(cancelled_message(), 0, 0);
  }
  return QWidget::event(event);
}
