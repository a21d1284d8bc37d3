// The two-key menu bar at the bottom of a top-level window, built from a
// menu table. A command key sends its id to the window; a pop-up key opens
// its menu after running the enabling rules of its items.
#ifndef QUORVANE_PLATFORM_UI_SOFT_KEY_BAR_H_
#define QUORVANE_PLATFORM_UI_SOFT_KEY_BAR_H_

#include <QMenu>
#include <QPointer>
#include <QToolButton>
#include <QWidget>

#include <memory>

#include "platform/ui/menu_table.h"

namespace platform_ui {

class SoftKeyBar : public QWidget {
  Q_OBJECT

 public:
  SoftKeyBar(const MenuBarTemplate& menu, CommandTarget* target, QWidget* parent);
  ~SoftKeyBar() override;

  int menu_id() const { return menu_.id; }
  // The bar's height: one text line with a margin, scaled.
  static int BarHeight();

  QToolButton* left_key() const { return left_; }
  QToolButton* right_key() const { return right_; }

  // Builds the pop-up of a key (0 left, 1 right) with the enabling rules
  // applied; null when the key is a plain command. Its items send nothing
  // themselves: PressKey runs the one chosen.
  std::unique_ptr<QMenu> BuildPopup(int key);
  // Runs a key as a tap would: a command key sends its command, a pop-up
  // key opens its menu and sends the command chosen once the menu is gone.
  // Returns the command sent, or 0. The command may delete the bar.
  int PressKey(int key);
  // Whether |id| is one of the bar's commands (on a key or in a pop-up).
  bool HasCommand(int id) const;
  // The widget that had the focus before the keyboard moved it onto a soft
  // key (Tab reaches them); null while neither key has the focus. Commands
  // that act on the focused control read this one instead.
  QWidget* FocusBeforeKeys() const;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  MenuBarTemplate menu_;
  CommandTarget* target_;
  QToolButton* left_;
  QToolButton* right_;
  QPointer<QWidget> focus_before_;
  QMetaObject::Connection focus_watch_;
};

// A pop-up of |items| whose commands go to |target|, with the enabling
// rules run now: an item with a rule takes it; one with neither rule nor
// handler is disabled; a sub-menu is enabled when any of its items is, so
// that one usable command is never hidden behind a grey sub-menu.
std::unique_ptr<QMenu> BuildCommandMenu(std::span<const MenuItem> items, CommandTarget* target,
                                        QWidget* parent);

// Has |menu|, about to be shown, open on its first usable item, so that
// Enter picks it at once and Down goes on from it.
void OpenOnFirstUsableItem(QMenu* menu);

// Runs |menu| modally at |at| (screen coordinates) opened on its first
// usable item, so that Enter picks it at once and Down goes on from it;
// returns the item chosen, or null.
QAction* RunPopup(QMenu* menu, const QPoint& at);

}  // namespace platform_ui

#endif  // QUORVANE_PLATFORM_UI_SOFT_KEY_BAR_H_
