// Plain-text message boxes with a replaceable responder.
#include "platform/ui/message_box.h"

#include <QApplication>
#include <QCoreApplication>
#include <QFontMetrics>
#include <QLabel>
#include <QLayout>
#include <QMessageBox>
#include <QPushButton>
#include <QTextDocument>
#include <QTextOption>

#include <algorithm>

#include "platform/ui/activation_return.h"
#include "platform/ui/device_screen.h"

namespace platform_ui {
namespace {

MessageBoxResponder& Responder() {
  static MessageBoxResponder responder;
  return responder;
}

// Without an owner the box belongs to the main window and opens over it,
// not in the middle of the screen (over another instance's window); before
// there is one (the first start's account form), to the window that asked.
QWidget* DefaultOwner() {
  if (QWidget* screen = DeviceScreen::Get().screen_window()) return screen;
  if (QWidget* modal = QApplication::activeModalWidget()) return modal;
  return QApplication::activeWindow();
}

int ShowQtBox(const MessageBoxRequest& request) {
  ActivationReturn back;
  ScreenMessageBox box(request.owner ? request.owner : DefaultOwner());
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

// The label sets its document's wrapping afresh whenever it lays its text
// out again (after every resize): set again before each paint, once the
// label has laid the text out.
class ScreenMessageBox::LongWordBreaker : public QObject {
 public:
  explicit LongWordBreaker(QLabel* label) : QObject(label) { label->installEventFilter(this); }

  static void Apply(QLabel* label) {
    auto* document = label->findChild<QTextDocument*>();
    if (!document) return;
    label->heightForWidth(label->width());
    QTextOption option = document->defaultTextOption();
    if (option.wrapMode() == QTextOption::WrapAtWordBoundaryOrAnywhere) return;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    document->setDefaultTextOption(option);
  }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::Paint) Apply(static_cast<QLabel*>(watched));
    return false;
  }
};

bool ScreenMessageBox::event(QEvent* event) {
  const bool handled = QMessageBox::event(event);
  if (event->type() == QEvent::LayoutRequest && isVisible()) FitToWindow();
  return handled;
}

void ScreenMessageBox::showEvent(QShowEvent* event) {
  QMessageBox::showEvent(event);
  FitToWindow();
}

const QWidget* ScreenMessageBox::HomeWindow() const {
  // The program's window is the screen: a box whose parent is a dialog
  // (a strip at the bottom of it, or one not shown yet) still keeps to it.
  const QWidget* screen = DeviceScreen::Get().screen_window();
  if (screen && screen != this && screen->isVisible()) return screen;
  // Before that window exists (the first start's account form) the box
  // keeps to the window that asked.
  const QWidget* owner = parentWidget() ? parentWidget()->window() : nullptr;
  if (owner && owner->isVisible()) return owner;
  return nullptr;
}

void ScreenMessageBox::FitToWindow() {
  auto* label = findChild<QLabel*>(QStringLiteral("qt_msgbox_label"));
  if (!layout() || !label) return;
  const QWidget* home = HomeWindow();
  // Without a window shown the box takes the width the program's window
  // will have, and stays where Qt put it.
  const QRect area = home ? QRect(home->mapToGlobal(QPoint(0, 0)), home->size())
                          : QRect(QPoint(0, 0), DeviceScreen::Get().Size());
  // QMessageBox sized itself for Qt's screen, which is not ours: its width
  // and wrapping are decided again here, from the text and the window.
  const QSize frame = frameGeometry().size() - size();
  const int limit = std::max(1, area.width() - frame.width());
  // Measured afresh: a word broken the last time may fit now.
  label->setMinimumWidth(0);
  label->setWordWrap(false);
  layout()->activate();
  int width = layout()->totalMinimumSize().width();
  const int wrap_at = std::min(limit, kReadableWidth);
  if (width > wrap_at) {
    label->setWordWrap(true);
    layout()->activate();
    // Wrapped, the layout needs its longest word.
    const int longest_word = layout()->totalMinimumSize().width();
    // A word wider than the window (a long address) breaks inside itself
    // instead of running out of the box.
    if (longest_word > limit) BreakLongWords(label);
    width = std::max(wrap_at, std::min(longest_word, limit));
  }
  // The caption shows whole in a title bar where the window leaves room.
  const QFontMetrics title_font(QApplication::font("QMdiSubWindowTitleBar"));
  const int title =
      title_font.horizontalAdvance(windowTitle()) + kTitleBarRoomLines * title_font.height();
  width = std::max(width, std::min(title, limit));
  layout()->activate();
  const int height = layout()->hasHeightForWidth() ? layout()->totalHeightForWidth(width)
                                                   : layout()->totalMinimumSize().height();
  const QPoint centre = frameGeometry().center();
  if (size() != QSize(width, height)) setFixedSize(width, height);
  // Our own size change asks for another layout pass that would undo it.
  QCoreApplication::removePostedEvents(this, QEvent::LayoutRequest);
  const QSize outer(width + frame.width(), height + frame.height());
  QPoint place;
  if (home) {
    // Centred on the window and inside it; a box taller than the window
    // starts at its top.
    place = area.topLeft() + QPoint(std::max(0, (area.width() - outer.width()) / 2),
                                    std::max(0, (area.height() - outer.height()) / 2));
  } else {
    place = centre - QPoint(outer.width() / 2, outer.height() / 2);
  }
  if (pos() != place) move(place);
}

void ScreenMessageBox::BreakLongWords(QLabel* label) {
  // Plain text breaks inside a word only through the label's document,
  // which the label makes for selectable text.
  label->setTextInteractionFlags(label->textInteractionFlags() | Qt::TextSelectableByMouse);
  if (!long_word_breaker_) long_word_breaker_ = new LongWordBreaker(label);
  LongWordBreaker::Apply(label);
  // Its minimum is still the long word's width, which would push it out of
  // the box.
  label->setMinimumWidth(1);
}

int MessageBox(QWidget* owner, const QString& text, const QString& caption, unsigned type) {
  MessageBoxRequest request{owner, text, caption.isEmpty() ? QStringLiteral("Quorvane") : caption, type};
  if (Responder()) return Responder()(request);
  return ShowQtBox(request);
}

void SetMessageBoxResponder(MessageBoxResponder responder) { Responder() = std::move(responder); }

}  // namespace platform_ui
