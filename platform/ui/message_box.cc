// Plain-text message boxes with a replaceable responder.
#include "platform/ui/message_box.h"

#include <QApplication>
#include <QCoreApplication>
#include <QDialog>
#include <QFontMetrics>
#include <QLabel>
#include <QLayout>
#include <QMessageBox>
#include <QPushButton>
#include <QTextDocument>
#include <QTextOption>
#include <QWindow>

#include <algorithm>

#include "platform/ui/activation_return.h"
#include "platform/ui/device_screen.h"
#include "platform/ui/dialog_base.h"

namespace platform_ui {
namespace {

MessageBoxResponder& Responder() {
  static MessageBoxResponder responder;
  return responder;
}

// Without an owner the box belongs to the dialog up over the main window,
// when one is: owned by the main window, the box would have a window
// manager raise that window over the dialog while the box is up. Else it
// belongs to the main window; before there is one (the first start's
// account form), to the window that asked. Wherever its owner is, the box
// opens over the main window (FitToWindow), not in the middle of the screen
// over another instance's window.
QWidget* DefaultOwner() {
  QWidget* screen = DeviceScreen::Get().screen_window();
  QWidget* modal = QApplication::activeModalWidget();
  if (modal && modal != screen && modal->isVisible()) return modal;
  QWidget* active = QApplication::activeWindow();
  if (active && active != screen && qobject_cast<QDialog*>(active)) return active;
  if (screen) return screen;
  if (modal) return modal;
  return active;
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
  // QMessageBox sizes itself anew on each layout request, for Qt's screen,
  // and FitToWindow at once again: the window system would be asked for
  // two sizes in a row. A window manager taking the box in meanwhile
  // carried the older out last (the box came to rest at QMessageBox's
  // width, its caption cut), or put the box in the screen's corner. The
  // box asks for its own size alone.
  const bool layout = event->type() == QEvent::LayoutRequest;
  const bool handled = layout ? QDialog::event(event) : QMessageBox::event(event);
  if (layout && isVisible()) FitToWindow();
  if (!event->spontaneous() || !isVisible()) return handled;
  // A window manager frames a new window and may place it by its own rule
  // meanwhile: the box goes back to its place until the window system
  // reports it there, framed. Moves after that are the user's.
  if (event->type() == QEvent::Move && !settled_) FitToWindow();
  // The box's size is never the user's (it is fixed): another one the
  // window system reports is an older request carried out late, and the
  // box asks for its own again (setFixedSize does not: the limits stand).
  const bool fixed = minimumSize() == maximumSize();
  if (event->type() == QEvent::Resize && fixed && size() != minimumSize() &&
      ++placements_ <= kMaxPlacements) {
    resize(minimumSize());
  }
  return handled;
}

void ScreenMessageBox::showEvent(QShowEvent* event) {
  QMessageBox::showEvent(event);
  settled_ = false;
  placements_ = 0;
  WatchHomeWindow();
  FitToWindow();
}

bool ScreenMessageBox::eventFilter(QObject* watched, QEvent* event) {
  // A window manager may place the program's window, or place it again,
  // after the box came up (on a slow machine it frames the window late):
  // the box goes with it, and settles again at its new place.
  const bool home_changed = event->type() == QEvent::Move || event->type() == QEvent::Resize;
  if (watched == watched_home_ && home_changed && isVisible()) {
    settled_ = false;
    placements_ = 0;
    FitToWindow();
  }
  return QMessageBox::eventFilter(watched, event);
}

void ScreenMessageBox::WatchHomeWindow() {
  QWidget* home = HomeWindow();
  if (home == watched_home_) return;
  if (watched_home_) watched_home_->removeEventFilter(this);
  watched_home_ = home;
  if (home) home->installEventFilter(this);
}

QWidget* ScreenMessageBox::HomeWindow() const {
  // The program's window is the screen: a box whose parent is a dialog
  // (a strip at the bottom of it, or one not shown yet) still keeps to it.
  QWidget* screen = DeviceScreen::Get().screen_window();
  if (screen && screen != this && screen->isVisible()) return screen;
  // Before that window exists (the first start's account form) the box
  // keeps to the window that asked.
  QWidget* owner = parentWidget() ? parentWidget()->window() : nullptr;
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
  // Before the window manager has framed the box, the frame it gave the
  // program's window is the best guess.
  QMargins margins = FrameMarginsOf(this);
  if (margins.isNull()) margins = FrameMarginsOf(home);
  const QSize frame(margins.left() + margins.right(), margins.top() + margins.bottom());
  // The room the window leaves is judged by the window's own sides, as the
  // title bar is (TitleBarWidth). The box's own are read off the X server,
  // which a busy window manager leaves behind the box's newer size: a box
  // that took such figures for its sides came to rest as narrow as its
  // words wrap one a line, its caption cut.
  const QMargins home_sides = FrameMarginsOf(home);
  const int sides = home_sides.isNull() ? frame.width() : home_sides.left() + home_sides.right();
  const int limit = std::max(1, area.width() - sides);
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
  width = std::max(width, std::min(TitleBarWidth(home), limit));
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
  // Qt's idea of the place may be the one asked for while the window
  // manager put the box elsewhere.
  const bool framed = !FrameMarginsOf(this).isNull();
  const QPoint corner = geometry().topLeft() - QPoint(margins.left(), margins.top());
  if (framed && corner == place && pos() == place) {
    settled_ = true;
    return;
  }
  if (pos() != place) {
    move(place);
  } else if (framed && corner != place && windowHandle() && ++placements_ <= kMaxPlacements) {
    // Qt believes the box is there already while the window system has it
    // elsewhere: asked again. A window manager that keeps its own place
    // has the last word.
    windowHandle()->setFramePosition(place);
  }
}

int ScreenMessageBox::TitleBarWidth(const QWidget* home) const {
  const QFont font = QApplication::font("QMdiSubWindowTitleBar");
  const QFontMetrics title_font(font);
  const int estimate =
      title_font.horizontalAdvance(windowTitle()) + kTitleBarRoomLines * title_font.height();
  // A window manager's title bar, as the program's window shows it: its
  // caption is often bold, and beside it stand the icon and three buttons,
  // each about as wide as the bar is high, with margins.
  const int bar_height = FrameMarginsOf(home).top();
  if (bar_height <= 0) return estimate;
  QFont bold = font;
  bold.setBold(true);
  const int caption = QFontMetrics(bold).horizontalAdvance(windowTitle());
  return std::max(estimate, caption + kTitleBarRoomBars * bar_height);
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
