// Soft-key menu bar.
#include "platform/ui/soft_key_bar.h"

#include <QApplication>
#include <QKeyEvent>
#include <QPainter>
#include <QTimer>

#include "platform/ui/dialog_units.h"
#include "platform/ui/ui_fonts.h"

namespace platform_ui {
namespace {

QString Label(const char* text) { return text ? QString::fromUtf8(text) : QString(); }

// Whether |item| is usable now by its rule, or by its handler without one.
bool ItemEnabled(const MenuItem& item, CommandTarget* target) {
  if (item.IsSeparator() || !target) return !item.IsSeparator();
  if (item.IsPopup()) {
    for (const MenuItem& inner : item.popup) {
      if (ItemEnabled(inner, target)) return true;
    }
    return false;
  }
  if (item.id == 0) return false;
  CommandUi ui;
  ui.id = item.id;
  return target->UpdateCommandUi(&ui) ? ui.enabled : target->HasHandler(item.id);
}

void ApplyRule(const MenuItem& item, QAction* action, CommandTarget* target) {
  if (!target) return;
  if (item.IsPopup()) {
    action->setEnabled(ItemEnabled(item, target));
    return;
  }
  CommandUi ui;
  ui.id = item.id;
  if (!target->UpdateCommandUi(&ui)) {
    action->setEnabled(target->HasHandler(item.id));
    return;
  }
  action->setEnabled(ui.enabled);
  action->setCheckable(ui.checked);
  action->setChecked(ui.checked);
  if (ui.text) action->setText(QString::fromUtf8(ui.text));
}

// With |dispatch| an item sends its command when triggered; without, the
// caller runs the chosen item's command itself once the menu is closed.
void FillMenu(QMenu* menu, std::span<const MenuItem> items, CommandTarget* target, bool dispatch) {
  for (const MenuItem& item : items) {
    if (item.IsSeparator()) {
      menu->addSeparator();
    } else if (item.IsPopup()) {
      QMenu* sub = menu->addMenu(Label(item.text));
      FillMenu(sub, item.popup, target, dispatch);
      ApplyRule(item, sub->menuAction(), target);
    } else {
      QAction* action = menu->addAction(Label(item.text));
      const int id = item.id;
      action->setData(id);
      if (dispatch) {
        QObject::connect(action, &QAction::triggered, menu, [target, id] {
          if (target) target->OnCommand(id);
        });
      }
      ApplyRule(item, action, target);
    }
  }
}

std::unique_ptr<QMenu> NewMenu(std::span<const MenuItem> items, CommandTarget* target,
                               QWidget* parent, bool dispatch) {
  auto menu = std::make_unique<QMenu>(parent);
  menu->setFont(DialogFont());
  FillMenu(menu.get(), items, target, dispatch);
  return menu;
}

}  // namespace

void OpenOnFirstUsableItem(QMenu* menu) {
  for (QAction* action : menu->actions()) {
    if (action->isSeparator() || !action->isEnabled() || !action->isVisible()) continue;
    if (!action->menu()) {
      menu->setActiveAction(action);
    } else {
      // Made active from outside, a sub-menu would open at once: the first
      // Down the keyboard gives selects it without opening it.
      QTimer::singleShot(0, menu, [menu] {
        if (!menu->isVisible() || menu->activeAction()) return;
        QKeyEvent down(QEvent::KeyPress, Qt::Key_Down, Qt::NoModifier);
        QCoreApplication::sendEvent(menu, &down);
      });
    }
    break;
  }
}

QAction* RunPopup(QMenu* menu, const QPoint& at) {
  OpenOnFirstUsableItem(menu);
  return menu->exec(at);
}

std::unique_ptr<QMenu> BuildCommandMenu(std::span<const MenuItem> items, CommandTarget* target,
                                        QWidget* parent) {
  return NewMenu(items, target, parent, /*dispatch=*/true);
}

SoftKeyBar::SoftKeyBar(const MenuBarTemplate& menu, CommandTarget* target, QWidget* parent)
    : QWidget(parent), menu_(menu), target_(target) {
  setObjectName(QStringLiteral("SoftKeyBar"));
  setFont(DialogFont());
  left_ = new QToolButton(this);
  right_ = new QToolButton(this);
  for (QToolButton* key : {left_, right_}) {
    key->setAutoRaise(true);
    // Tab reaches the keys; a tap does not take the focus from the control
    // the command acts on.
    key->setFocusPolicy(Qt::TabFocus);
    key->setToolButtonStyle(Qt::ToolButtonTextOnly);
  }
  // White keys on the bar's blue in every state; the style's own hover
  // frame would turn a key white on white. The key with the keyboard focus
  // (Tab reaches it, Space and Enter press it) is framed in amber.
  setStyleSheet(QStringLiteral(
      "QToolButton { color: white; background: transparent; border: 2px solid transparent; }"
      "QToolButton:hover { background: #3B5F96; }"
      "QToolButton:pressed { background: #1A3055; }"
      "QToolButton:focus { background: #1A3055; border: 2px solid #FFC83D; }"
      "QToolButton:disabled { color: #9AACC8; }"));
  left_->setText(Label(menu_.left.text));
  right_->setText(Label(menu_.right.text));
  // A command key without a handler in the window stays grey, like a menu
  // item without one.
  auto usable = [this](const MenuItem& item) {
    if (!item.text) return false;
    if (item.IsPopup() || !target_) return true;
    CommandUi ui;
    ui.id = item.id;
    return target_->UpdateCommandUi(&ui) ? ui.enabled : target_->HasHandler(item.id);
  };
  left_->setEnabled(usable(menu_.left));
  right_->setEnabled(usable(menu_.right));
  focus_watch_ =
      connect(qApp, &QApplication::focusChanged, this, [this](QWidget* old, QWidget* now) {
        // Only moves within this window count: a dialog or box a command opened
        // takes the focus and gives it back to the key, and the keys still act
        // on the control the keyboard came from.
        const bool to_key = now == left_ || now == right_;
        const bool from_key = old == left_ || old == right_;
        if (to_key && !from_key && old && old->window() == window()) focus_before_ = old;
        if (!to_key && now && now->window() == window()) focus_before_ = nullptr;
      });
  connect(left_, &QToolButton::clicked, this, [this] { PressKey(0); });
  connect(right_, &QToolButton::clicked, this, [this] { PressKey(1); });
}

namespace {

bool ItemsHold(std::span<const MenuItem> items, int id) {
  for (const MenuItem& item : items) {
    if (item.IsPopup() ? ItemsHold(item.popup, id) : item.id == id && !item.IsSeparator()) return true;
  }
  return false;
}

}  // namespace

bool SoftKeyBar::HasCommand(int id) const {
  const MenuItem keys[] = {menu_.left, menu_.right};
  return ItemsHold(keys, id);
}

QWidget* SoftKeyBar::FocusBeforeKeys() const {
  if (!left_->hasFocus() && !right_->hasFocus()) return nullptr;
  return focus_before_;
}

SoftKeyBar::~SoftKeyBar() {
  // The keys die after this part of the bar: focus moving off them then
  // must not reach the watcher.
  disconnect(focus_watch_);
}

int SoftKeyBar::BarHeight() { return Sy(26); }

void SoftKeyBar::resizeEvent(QResizeEvent*) {
  int half = width() / 2;
  left_->setGeometry(0, 1, half, height() - 1);
  right_->setGeometry(half, 1, width() - half, height() - 1);
}

void SoftKeyBar::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.fillRect(rect(), QColor(0x2B, 0x4A, 0x7A));
  painter.setPen(QColor(0x1A, 0x30, 0x55));
  painter.drawLine(0, 0, width(), 0);
  painter.setPen(QColor(0x6D, 0x88, 0xB3));
  painter.drawLine(width() / 2, 4, width() / 2, height() - 4);
}

std::unique_ptr<QMenu> SoftKeyBar::BuildPopup(int key) {
  const MenuItem& item = key == 0 ? menu_.left : menu_.right;
  if (!item.IsPopup()) return nullptr;
  return NewMenu(item.popup, target_, this, /*dispatch=*/false);
}

int SoftKeyBar::PressKey(int key) {
  const MenuItem& item = key == 0 ? menu_.left : menu_.right;
  // A command may replace this bar (a page that closes takes its menu with
  // it), so it runs last, after the pop-up is gone, and nothing of the bar
  // is touched once it ran.
  CommandTarget* target = target_;
  if (!target) return 0;
  int id = 0;
  if (!item.IsPopup()) {
    CommandUi ui;
    ui.id = item.id;
    if (item.id == 0 || (target->UpdateCommandUi(&ui) && !ui.enabled)) return 0;
    id = item.id;
  } else {
    std::unique_ptr<QMenu> menu = BuildPopup(key);
    QToolButton* button = key == 0 ? left_ : right_;
    QSize size = menu->sizeHint();
    QPoint at =
        button->mapToGlobal(QPoint(key == 0 ? 0 : button->width() - size.width(), -size.height()));
    QAction* chosen = RunPopup(menu.get(), at);
    if (chosen && chosen->isEnabled()) id = chosen->data().toInt();
  }
  if (id != 0) target->OnCommand(id);
  return id;
}

}  // namespace platform_ui
