// Soft-key menu bar.
#include "platform/ui/soft_key_bar.h"

#include <QPainter>

#include "platform/ui/dialog_units.h"
#include "platform/ui/ui_fonts.h"

namespace platform_ui {
namespace {

QString Label(const char* text) { return text ? QString::fromUtf8(text) : QString(); }

}  // namespace

SoftKeyBar::SoftKeyBar(const MenuBarTemplate& menu, CommandTarget* target, QWidget* parent)
    : QWidget(parent), menu_(menu), target_(target) {
  setObjectName(QStringLiteral("SoftKeyBar"));
  setFont(DialogFont());
  left_ = new QToolButton(this);
  right_ = new QToolButton(this);
  for (QToolButton* key : {left_, right_}) {
    key->setAutoRaise(true);
    key->setFocusPolicy(Qt::NoFocus);
    key->setToolButtonStyle(Qt::ToolButtonTextOnly);
  }
  // White keys on the bar's blue in every state; the style's own hover
  // frame would turn a key white on white.
  setStyleSheet(QStringLiteral(
      "QToolButton { color: white; background: transparent; border: none; }"
      "QToolButton:hover { background: #3B5F96; }"
      "QToolButton:pressed { background: #1A3055; }"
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
  connect(left_, &QToolButton::clicked, this, [this] { PressKey(0); });
  connect(right_, &QToolButton::clicked, this, [this] { PressKey(1); });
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

void SoftKeyBar::ApplyRule(const MenuItem& item, QAction* action) {
  const MenuItem* ruled = &item;
  while (ruled->IsPopup()) ruled = &ruled->popup.front();
  if (ruled->id == 0 || !target_) return;
  CommandUi ui;
  ui.id = ruled->id;
  bool has_rule = target_->UpdateCommandUi(&ui);
  if (!has_rule) {
    action->setEnabled(item.IsPopup() || target_->HasHandler(ruled->id));
    return;
  }
  action->setEnabled(ui.enabled);
  if (item.IsPopup()) return;
  action->setCheckable(ui.checked);
  action->setChecked(ui.checked);
  if (ui.text) action->setText(QString::fromUtf8(ui.text));
}

void SoftKeyBar::FillMenu(QMenu* menu, std::span<const MenuItem> items) {
  for (const MenuItem& item : items) {
    if (item.IsSeparator()) {
      menu->addSeparator();
    } else if (item.IsPopup()) {
      QMenu* sub = menu->addMenu(Label(item.text));
      FillMenu(sub, item.popup);
      ApplyRule(item, sub->menuAction());
    } else {
      QAction* action = menu->addAction(Label(item.text));
      int id = item.id;
      action->setData(id);
      connect(action, &QAction::triggered, this, [this, id] {
        if (target_) target_->OnCommand(id);
      });
      ApplyRule(item, action);
    }
  }
}

std::unique_ptr<QMenu> SoftKeyBar::BuildPopup(int key) {
  const MenuItem& item = key == 0 ? menu_.left : menu_.right;
  if (!item.IsPopup()) return nullptr;
  auto menu = std::make_unique<QMenu>(this);
  menu->setFont(DialogFont());
  FillMenu(menu.get(), item.popup);
  return menu;
}

int SoftKeyBar::PressKey(int key) {
  const MenuItem& item = key == 0 ? menu_.left : menu_.right;
  if (!item.IsPopup()) {
    if (item.id != 0 && target_) {
      CommandUi ui;
      ui.id = item.id;
      if (target_->UpdateCommandUi(&ui) && !ui.enabled) return 0;
      target_->OnCommand(item.id);
      return item.id;
    }
    return 0;
  }
  std::unique_ptr<QMenu> menu = BuildPopup(key);
  QToolButton* button = key == 0 ? left_ : right_;
  QSize size = menu->sizeHint();
  QPoint at = button->mapToGlobal(QPoint(key == 0 ? 0 : button->width() - size.width(), -size.height()));
  menu->exec(at);
  return 0;
}

}  // namespace platform_ui
