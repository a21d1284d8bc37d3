// Plain-text message boxes with a replaceable responder.
#include "platform/ui/message_box.h"

#include <QMessageBox>
#include <QPushButton>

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
  QMessageBox box(request.owner ? request.owner : DeviceScreen::Get().screen_window());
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

int MessageBox(QWidget* owner, const QString& text, const QString& caption, unsigned type) {
  MessageBoxRequest request{owner, text, caption.isEmpty() ? QStringLiteral("Quorvane") : caption, type};
  if (Responder()) return Responder()(request);
  return ShowQtBox(request);
}

void SetMessageBoxResponder(MessageBoxResponder responder) { Responder() = std::move(responder); }

}  // namespace platform_ui
