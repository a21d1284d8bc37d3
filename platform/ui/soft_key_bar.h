// The two-key menu bar at the bottom of a top-level window, built from a
// menu table. A command key sends its id to the window; a pop-up key opens
// its menu after running the enabling rules of its items.
#ifndef QUORVANE_PLATFORM_UI_SOFT_KEY_BAR_H_
#define QUORVANE_PLATFORM_UI_SOFT_KEY_BAR_H_

#include <QMenu>
#include <QToolButton>
#include <QWidget>

#include <memory>

#include "platform/ui/menu_table.h"

namespace platform_ui {

class SoftKeyBar : public QWidget {
  Q_OBJECT

 public:
  SoftKeyBar(const MenuBarTemplate& menu, CommandTarget* target, QWidget* parent);

  int menu_id() const { return menu_.id; }
  // The bar's height: one text line with a margin, scaled.
  static int BarHeight();

  QToolButton* left_key() const { return left_; }
  QToolButton* right_key() const { return right_; }

  // Builds the pop-up of a key (0 left, 1 right) with the enabling rules
  // applied; null when the key is a plain command.
  std::unique_ptr<QMenu> BuildPopup(int key);
  // Runs a key as a tap would: a command key sends its command, a pop-up
  // key opens its menu. Returns the command sent, or 0.
  int PressKey(int key);

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  void FillMenu(QMenu* menu, std::span<const MenuItem> items);
  // The rule of |item| applied to |action|; a sub-menu takes its first item's.
  void ApplyRule(const MenuItem& item, QAction* action);

  MenuBarTemplate menu_;
  CommandTarget* target_;
  QToolButton* left_;
  QToolButton* right_;
};

}  // namespace platform_ui

#endif  // QUORVANE_PLATFORM_UI_SOFT_KEY_BAR_H_
