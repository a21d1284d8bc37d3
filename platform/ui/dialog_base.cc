// Top-level dialog windows of the toolkit.
#include "platform/ui/dialog_base.h"

#include <memory>
#include <utility>

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QRadioButton>
#include <QTextEdit>
#include <QWindow>

#include "platform/ui/activation_return.h"
#include "platform/ui/contrast.h"
#include "platform/ui/device_screen.h"
#include "platform/ui/ui_fonts.h"
#include "platform/ui/virtual_keys.h"

namespace platform_ui {
namespace {

ModalHook& Hook() {
  static ModalHook hook;
  return hook;
}

}  // namespace

void SetModalHook(ModalHook hook) { Hook() = std::move(hook); }

QMargins FrameMarginsOf(const QWidget* window) {
  // The widget's own frame is refreshed only when it moves; the window's
  // is read when the window manager changes it.
  const QWindow* handle = window ? window->windowHandle() : nullptr;
  if (!handle || !window->isVisible()) return QMargins();
  const QMargins margins = handle->frameMargins();
  // Asked before the window manager has put the window in its frame, the
  // X11 back end takes the window for its own frame: left and top come out
  // nothing, right and bottom the X server's size less the newer one Qt has
  // asked for (negative while the box grows). A window in a frame sits
  // inside it, away from the frame's top-left corner.
  const bool inside = margins.left() > 0 || margins.top() > 0;
  const bool within = margins.right() >= 0 && margins.bottom() >= 0;
  return inside && within ? margins : QMargins();
}

bool SendBackspace(QWidget* widget) {
  if (auto* line = qobject_cast<QLineEdit*>(widget)) {
    if (line->isReadOnly()) return false;
    line->backspace();
    return true;
  }
  if (auto* text = qobject_cast<QPlainTextEdit*>(widget)) {
    if (text->isReadOnly()) return false;
    text->textCursor().deletePreviousChar();
    return true;
  }
  if (auto* rich = qobject_cast<QTextEdit*>(widget)) {
    if (rich->isReadOnly()) return false;
    rich->textCursor().deletePreviousChar();
    return true;
  }
  return false;
}

DialogBase::DialogBase(const OrientationTemplates& templates, QWidget* parent)
    : QDialog(parent), templates_(templates) {
  InstallKeyHook();
  MakeSelectionReadable();
  setFont(DialogFont());
  setWindowTitle(QStringLiteral("Quorvane"));
  // Dialogs fill the device screen like the handheld's full-screen dialogs.
  resize(DeviceScreen::Get().Size());
}

DialogBase::~DialogBase() {
  // The bar goes first, while the window it serves is whole.
  std::unique_ptr<SoftKeyBar> bar(menu_bar_);
  menu_bar_ = nullptr;
}

bool DialogBase::EnsureInitialized() {
  if (initialized_) return true;
  initialized_ = true;
  bool ok = OnInitDialog();
  RelayoutForOrientation();
  return ok;
}

int DialogBase::DoModal() {
  ActivationReturn back;
  EnsureInitialized();
  PlaceOverScreenWindow();
  FollowScreenWindow();
  ended_ = false;
  end_code_ = 0;
  if (Hook()) {
    show();
    Hook()(this);
    if (!ended_) EndDialog(IDCANCEL);
    StopFollowingScreenWindow();
    return end_code_;
  }
  exec();
  StopFollowingScreenWindow();
  return ended_ ? end_code_ : IDCANCEL;
}

void DialogBase::FollowScreenWindow() {
  QWidget* screen = DeviceScreen::Get().screen_window();
  if (screen == nullptr || screen == this) return;
  followed_screen_ = screen;
  screen_at_ = screen->mapToGlobal(QPoint(0, 0));
  screen->installEventFilter(this);
}

void DialogBase::StopFollowingScreenWindow() {
  if (followed_screen_) followed_screen_->removeEventFilter(this);
  followed_screen_ = nullptr;
}

bool DialogBase::eventFilter(QObject* watched, QEvent* event) {
  // A window manager may place the screen window, or place it again, after
  // the dialog was placed on it (on a slow machine it frames the window
  // late): the dialog goes along, wherever on the window it stood.
  if (watched == followed_screen_ && event->type() == QEvent::Move) {
    const QPoint now = followed_screen_->mapToGlobal(QPoint(0, 0));
    if (now != screen_at_ && isVisible()) move(pos() + (now - screen_at_));
    screen_at_ = now;
  }
  return QDialog::eventFilter(watched, event);
}

void DialogBase::PlaceOverScreenWindow() {
  // On the handheld a dialog covers the screen, which is the main window
  // here: it opens over that window, not wherever the desktop would put it
  // (over another instance's window, say). One placed on purpose stays.
  QWidget* screen = DeviceScreen::Get().screen_window();
  if (screen == nullptr || screen == this || !screen->isVisible() || testAttribute(Qt::WA_Moved)) {
    return;
  }
  // Frame and all: a top-level window is moved by its frame's corner, and
  // the window manager frames this dialog as it framed the screen window.
  const QMargins owner_frame = FrameMarginsOf(screen);
  const QRect owner = screen->geometry().marginsAdded(owner_frame);
  const QMargins own = FrameMarginsOf(this);
  const QSize frame = size().grownBy(own.isNull() ? owner_frame : own);
  move(owner.topLeft() +
       QPoint((owner.width() - frame.width()) / 2, (owner.height() - frame.height()) / 2));
}

void DialogBase::EndDialog(int code) {
  ended_ = true;
  end_code_ = code;
  done(code);
}

bool DialogBase::UpdateData(bool save_and_validate) {
  DoDataExchange(save_and_validate);
  return true;
}

QRect DialogBase::DialogArea() const {
  int bar = menu_bar_ ? menu_bar_->height() : 0;
  return QRect(0, 0, width(), std::max(0, height() - bar));
}

void DialogBase::RelayoutForOrientation() {
  // The main window is the screen; every other window follows its shape.
  Orientation orientation = DeviceScreen::Get().screen_window() == this
                                ? OrientationOf(size())
                                : DeviceScreen::Get().CurrentOrientation();
  controls_.Relayout(templates_.For(orientation), DialogArea());
}

bool DialogBase::OnCommand(int id) {
  if (id == IDOK) {
    OnOK();
    return true;
  }
  if (id == IDCANCEL) {
    OnCancel();
    return true;
  }
  return false;
}

bool DialogBase::UpdateCommandUi(CommandUi*) { return false; }

bool DialogBase::HasHandler(int id) const { return id == IDOK || id == IDCANCEL; }

int DialogBase::EnterCommand() const {
  if (menu_bar_ && menu_bar_->HasCommand(IDOK)) return IDOK;
  return 0;
}

bool DialogBase::RunEnabledCommand(int id) {
  if (id == 0) return false;
  CommandUi ui;
  ui.id = id;
  if (UpdateCommandUi(&ui) && !ui.enabled) return false;
  return OnCommand(id);
}

bool DialogBase::PreTranslateKey(const KeyMessage& key) {
  if (key.vk == VK_ESCAPE) {
    if (key.down) {
      escape_pressed_ = true;
    } else if (escape_pressed_) {
      escape_pressed_ = false;
      OnBackKey();
    }
    return true;
  }
  if (key.vk == VK_RETURN && key.down && key.modifiers == Qt::NoModifier) {
    QWidget* focus = key.target;
    // A focused soft key is pressed, a focused button clicked, and a
    // multi-line field takes its new line.
    if (menu_bar_ && focus && (focus == menu_bar_->left_key() || focus == menu_bar_->right_key())) {
      menu_bar_->PressKey(focus == menu_bar_->left_key() ? 0 : 1);
      return true;
    }
    // A push button without Qt's default-button role takes only Space: Enter
    // presses it here the same way.
    if (auto* button = qobject_cast<QAbstractButton*>(focus);
        button && !qobject_cast<QCheckBox*>(focus) && !qobject_cast<QRadioButton*>(focus)) {
      if (button->isEnabled()) button->click();
      return true;
    }
    if (qobject_cast<QPlainTextEdit*>(focus) || qobject_cast<QTextEdit*>(focus)) {
      auto* plain = qobject_cast<QPlainTextEdit*>(focus);
      auto* rich = qobject_cast<QTextEdit*>(focus);
      if ((plain && !plain->isReadOnly()) || (rich && !rich->isReadOnly())) return false;
    }
    RunEnabledCommand(EnterCommand());
    return true;
  }
  return false;
}

bool DialogBase::OnInitDialog() {
  UpdateData(false);
  return true;
}

void DialogBase::OnOK() {
  if (!UpdateData(true)) return;
  EndDialog(IDOK);
}

void DialogBase::OnCancel() { EndDialog(IDCANCEL); }

void DialogBase::OnSize() { RelayoutForOrientation(); }

void DialogBase::OnBackKey() {
  // On a desktop Backspace edits and Escape leaves, whatever has the focus.
  RunEnabledCommand(EscapeCommand());
}

bool DialogBase::CreateMenuBar(const MenuBarTemplate& menu) {
  if (menu_bar_ && menu_bar_->menu_id() == menu.id) return true;
  // The old bar may be the one whose key, menu or key hook runs the command
  // that switched menus: it goes once control is back in the event loop.
  // Hiding a focused key moves the focus, and what reacts to that may ask
  // for the menu bar: it must not find the one going away.
  if (SoftKeyBar* old = std::exchange(menu_bar_, nullptr)) {
    old->hide();
    old->deleteLater();
  }
  menu_bar_ = new SoftKeyBar(menu, this, this);
  menu_bar_->setGeometry(0, height() - SoftKeyBar::BarHeight(), width(), SoftKeyBar::BarHeight());
  menu_bar_->show();
  return true;
}

void DialogBase::reject() { OnCancel(); }

// Qt's accept and done paths all come through here or EndDialog.
void DialogBase::accept() { OnOK(); }

void DialogBase::resizeEvent(QResizeEvent* event) {
  QDialog::resizeEvent(event);
  if (menu_bar_) {
    menu_bar_->setGeometry(0, height() - SoftKeyBar::BarHeight(), width(), SoftKeyBar::BarHeight());
  }
  OnSize();
}

void DialogBase::closeEvent(QCloseEvent* event) {
  // The title bar's close is Escape; the window stays when that command
  // keeps it.
  RunEnabledCommand(EscapeCommand());
  if (ended_) {
    event->accept();
  } else {
    event->ignore();
  }
}

void DialogBase::keyPressEvent(QKeyEvent* event) {
  // Return and Escape reach the dialog only when no control took them; the
  // handheld's dialogs have no default button, so nothing more happens.
  if (event->key() == Qt::Key_Escape || event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
    event->accept();
    return;
  }
  QDialog::keyPressEvent(event);
}

}  // namespace platform_ui
