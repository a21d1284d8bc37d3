// The main window's run-time pop-ups (status, sessions, messages): items the
// window draws itself, each an icon and a label. A label may come from a
// peer (a nickname, a display name, a status text), so it is drawn as plain
// text: an '&' is shown, never made a mnemonic; a tab never splits off a
// shortcut column; nothing is read as markup.
#ifndef QUORVANE_UI_OWNER_DRAW_MENU_H_
#define QUORVANE_UI_OWNER_DRAW_MENU_H_

#include <QMenu>
#include <QPixmap>
#include <QPointer>

#include <cstdint>
#include <functional>
#include <memory>

class QStyle;

class OwnerDrawMenu : public QMenu {
  Q_OBJECT

 public:
  explicit OwnerDrawMenu(QWidget* parent);
  ~OwnerDrawMenu() override;

  // Appends an item with command |id|; |data| is the item data the handler
  // reads back (a buddy for the sessions pop-up).
  QAction* AddItem(int id, const QString& label, const QPixmap& icon, intptr_t data = 0);
  void AddSeparator() { addSeparator(); }
  // Marks |item| as the one in force now: drawn with a tick, in bold; the
  // keyboard starts on it when the pop-up opens.
  void MarkCurrent(QAction* item);

  // What an item holds.
  static int IdOf(const QAction* action);
  static QString LabelOf(const QAction* action);
  static intptr_t DataOf(const QAction* action);
  // The label of the item at |position| among the non-separator items,
  // empty when there is none.
  QString LabelAt(int position) const;
  // The items, separators left out.
  QList<QAction*> Items() const;

  // The size of an item: 140 x 18 at 96 dpi, wider for a label that needs
  // it (up to the screen's width).
  static QSize ItemSize();

  // Shows the pop-up with its top-left corner at |at| (screen coordinates),
  // the keyboard on the item marked current or else the first usable one,
  // and returns the item chosen, or null.
  QAction* Run(const QPoint& at);
  // Tests answer in place of the user: |hook| gets the built pop-up and
  // where it would show and returns the item to choose (or null). An empty
  // hook restores the real pop-up.
  using RunHook = std::function<QAction*(OwnerDrawMenu* menu, const QPoint& at)>;
  static void SetRunHook(RunHook hook);

 private:
  std::unique_ptr<QStyle> style_;
  QPointer<QAction> current_;
};

#endif  // QUORVANE_UI_OWNER_DRAW_MENU_H_
