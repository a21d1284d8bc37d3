// Plain-text message boxes with a replaceable responder.
#include "platform/ui/message_box.h"

#include <QApplication>
#include <QCoreApplication>
#include <QFontMetrics>
#include <QLabel>
#include <QLayout>
#include <QMessageBox>
#include <QPushButton>

#include <algorithm>

#include "platform/ui/activation_return.h"
#include "platform/ui/device_screen.h"

namespace platform_ui {
namespace {

MessageBoxResponder& Responder() {
  static MessageBoxResponder responder;
  return responder;
}

int ShowQtBox(const MessageBoxRequest& request) {
  ActivationReturn back;
  // Without an owner the box belongs to the main window and opens over it,
  // not in the middle of the screen (over another instance's window).
  ScreenMessageBox box(request.owner ? request.owner : DeviceScreen::Get().screen_window());
  box.setTextFormat(Qt::PlainText);
  box.setText(request.text);
  box.setWindowTitle(request.caption);
  if (request.type & MB_ICONINFORMATION) box.setIcon(QMessageBox::Information);
  unsigned buttons = request.type & 0xF;
  if (buttons == MB_OKCANCEL) {
    box.setStandardButtons(QMessageBox::Ok | QMessageBox::Cancel);
  } else if (buttons == MB_YESNO) {
    box.setStandardButtons(QMessageBox::Yes | QMessageBox::No);
    // Escape and the title bar's close answer neither Yes nor No: the box
    // closes through a button nobody sees, and the caller does nothing.
    QPushButton* close = box.addButton(QMessageBox::Cancel);
    close->hide();
    box.setEscapeButton(close);
  } else {
    box.setStandardButtons(QMessageBox::Ok);
  }
  switch (box.exec()) {
    case QMessageBox::Ok: return IDOK;
    case QMessageBox::Yes: return IDYES;
    case QMessageBox::No: return IDNO;
    default:
      return IDCANCEL;
  }
}

}  // namespace

bool ScreenMessageBox::event(QEvent* event) {
  const bool handled = QMessageBox::event(event);
  if (event->type() == QEvent::LayoutRequest && isVisible()) FitToWindow();
  return handled;
}

void ScreenMessageBox::showEvent(QShowEvent* event) {
  QMessageBox::showEvent(event);
  FitToWindow();
}

void ScreenMessageBox::FitToWindow() {
  const QWidget* window = DeviceScreen::Get().screen_window();
  // Before the main window exists the box sizes itself as Qt does.
  if (!window || !window->isVisible() || !layout()) return;
  const QRect area(window->mapToGlobal(QPoint(0, 0)), window->size());
  // The box's frame counts: the whole box stays inside the window.
  const int frame = frameGeometry().width() - this->width();
  const int limit = area.width() - frame;
  // The caption shows whole in a title bar where the window leaves room.
  const QFontMetrics title_font(QApplication::font("QMdiSubWindowTitleBar"));
  const int title =
      title_font.horizontalAdvance(windowTitle()) + kTitleBarRoomLines * title_font.height();
  int width = std::max(this->width(), std::min(title, limit));
  if (width > limit) {
    // The text wraps to the window instead.
    if (auto* label = findChild<QLabel*>(QStringLiteral("qt_msgbox_label")))
      label->setWordWrap(true);
    width = limit;
  }
  layout()->activate();
  const int height = layout()->hasHeightForWidth() ? layout()->totalHeightForWidth(width)
                                                   : layout()->totalMinimumSize().height();
  if (size() != QSize(width, height)) setFixedSize(width, height);
  // Our own size change asks for another layout pass that would undo it.
  QCoreApplication::removePostedEvents(this, QEvent::LayoutRequest);
  // Over the window, centred on it sideways: never sticking out of it.
  const int left = area.left() + std::max(0, (limit - width) / 2);
  if (pos().x() != left) move(left, pos().y());
}

int MessageBox(QWidget* owner, const QString& text, const QString& caption, unsigned type) {
  MessageBoxRequest request{owner, text, caption.isEmpty() ? QStringLiteral("Quorvane") : caption, type};
  if (Responder()) return Responder()(request);
  return ShowQtBox(request);
}

void SetMessageBoxResponder(MessageBoxResponder responder) { Responder() = std::move(responder); }

}  // namespace platform_ui
