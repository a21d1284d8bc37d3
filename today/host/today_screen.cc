// The Today screen's window and its refresh loop.
#include "today/host/today_screen.h"

#include <QApplication>
#include <QKeyEvent>
#include <QPalette>

// Hosts one item window and drives it by polling. AddItem creates the item, queries it at once and
// starts the timer, whose ticks run Refresh; there the item answers through the event's result and
// the shared record, and the screen follows with its own height.
TodayScreen::TodayScreen() {
  setWindowTitle(QStringLiteral("Today"));
  QPalette colours = palette();
  colours.setColor(QPalette::Window, Qt::white);
  colours.setColor(QPalette::WindowText, Qt::black);
  setPalette(colours);
  setAutoFillBackground(true);
  setFocusPolicy(Qt::StrongFocus);
  resize(kWidth, 20);
  refresh_timer_.setInterval(kRefreshIntervalMs);
  QObject::connect(&refresh_timer_, &QTimer::timeout, this, [this] { Refresh(); });
}

bool TodayScreen::AddItem(InitializeCustomItemFunction initialize) {
  if (!initialize || item_) return false;
  item_ = initialize(&record_, this);
  if (!item_) return false;
  // The item starts with no height; the Refresh below gives it the one it puts in the record.
  item_->setGeometry(0, 0, width(), 0);
  item_->show();
  Refresh();
  refresh_timer_.start();
  return true;
}

void TodayScreen::Refresh() {
  if (!item_) return;
  TodayMessageEvent query(WM_TODAYCUSTOM_QUERYREFRESHCACHE, &record_);
  QApplication::sendEvent(item_, &query);
  // Zero means nothing changed, so neither size nor picture is touched.
  if (query.result == 0) return;
  if (record_.cyp != item_->height()) {
    setFixedHeight(record_.cyp);
    item_->setGeometry(0, 0, width(), record_.cyp);
  }
  item_->update();
}

void TodayScreen::keyPressEvent(QKeyEvent* event) {
  if (item_ && (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter)) {
    TodayMessageEvent action(WM_TODAYCUSTOM_ACTION, &record_);
    QApplication::sendEvent(item_, &action);
    return;
  }
  QWidget::keyPressEvent(event);
}
