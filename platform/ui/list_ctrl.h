// A list control shaped like the handheld's report-view list: rows with
// text per column, an image index and an lParam, a selection mark, and
// notifications that come only from the user (selection set by the program
// raises none). The row with the keyboard cursor is the selected row: what
// is drawn highlighted is what Enter and the commands act on.
#ifndef QUORVANE_PLATFORM_UI_LIST_CTRL_H_
#define QUORVANE_PLATFORM_UI_LIST_CTRL_H_

#include <QIcon>
#include <QTreeWidget>

#include <cstdint>
#include <vector>

#include "platform/ui/image_list.h"
#include "platform/ui/key_hook.h"

namespace platform_ui {

class ListCtrl : public QTreeWidget, public KeyHookTarget {
  Q_OBJECT

 public:
  explicit ListCtrl(QWidget* parent = nullptr);
  ~ListCtrl() override;

  int InsertColumn(int column, const QString& heading, int width);
  int InsertItem(int index, const QString& text, int image = -1, intptr_t lparam = 0);
  struct NewItem {
    QString text;
    int image = -1;
    intptr_t lparam = 0;
  };
  // Inserts |items| in their order, the first at |index|, as one change of
  // the list (one update of the view for all of them).
  void InsertItems(int index, const std::vector<NewItem>& items);
  bool SetItemText(int index, int column, const QString& text);
  QString GetItemText(int index, int column) const;
  bool SetItemImage(int index, int image);
  bool SetItemData(int index, intptr_t lparam);
  intptr_t GetItemData(int index) const;
  bool DeleteItem(int index);
  // Moves the row at |from| to |to| (its index once moved), keeping its
  // selection and focus, without notifying.
  bool MoveItem(int from, int to);
  void DeleteAllItems();
  int GetItemCount() const { return topLevelItemCount(); }
  // The row with this lParam, or -1.
  int FindItemByData(intptr_t lparam) const;

  int GetSelectionMark() const;
  // Selects and focuses a row (or none with -1) without notifying.
  void SetSelectionMark(int index);
  // The row with the focus (selected or not), or -1.
  int GetFocusedRow() const;
  // Gives |index| the focus, selected or not, without notifying.
  void SetFocusedRow(int index, bool selected);

  void SetImageList(const ImageList* images);

  // The list shows its selection only while the keyboard is with it: the
  // selected row is drawn plain once the focus moves on (the mark stays,
  // and is selected again when the focus comes back). With
  // kActOnSelection the soft keys act on the row: it stays drawn while the
  // keyboard passes other controls of the window on its way to them (a
  // strip of notices, a tab strip, the keys), and is let go when another
  // list or a text field takes the keyboard, or the list is hidden. A
  // pop-up or a window opened over the list keeps the selection.
  enum class SoftKeys { kActOnSelection, kIgnoreSelection };
  void ShowSelectionOnlyWithFocus(SoftKeys keys = SoftKeys::kActOnSelection);
  // |field| is a text field that the keyboard passes between this list and
  // the soft keys (a search box for its rows): it keeps the row as the
  // other controls on that way do. What is typed into it changes the rows
  // themselves.
  void KeepSelectionPast(const QWidget* field) { passed_field_ = field; }

  bool PreTranslateKey(const KeyMessage&) override { return false; }

 protected:
  void focusInEvent(QFocusEvent* event) override;
  void focusOutEvent(QFocusEvent* event) override;
  void paintEvent(QPaintEvent* event) override;

  // The user moved the selection to |index| (-1 for none).
  virtual void OnItemChanged(int index) { (void)index; }
  // The user activated a row (Return, double click or tap).
  virtual void OnItemActivate(int index) { (void)index; }

 private:
  void ApplyImage(QTreeWidgetItem* row, int image);
  // The keyboard went to |now|, away from the list.
  void OnFocusElsewhere(QWidget* now);
  // Whether the commands act on |now| itself once it has the keyboard: a
  // list whose own row the keys act on, or a text field.
  static bool TakesTheKeysFromOthers(const QWidget* now);
  void HideSelection();

  const ImageList* images_ = nullptr;
  // One icon per image of the list, made when a row first shows it: rows
  // share them instead of each wrapping its own copy of the picture.
  std::vector<QIcon> icons_;
  bool programmatic_ = false;
  // SetFocusedRow may leave the cursor's row unselected on purpose.
  bool cursor_only_ = false;
  bool selection_needs_focus_ = false;
  bool keys_act_on_selection_ = true;
  // The selection was taken off when the focus left; the mark stays.
  bool selection_hidden_ = false;
  QMetaObject::Connection focus_watch_;
  const QWidget* passed_field_ = nullptr;
};

}  // namespace platform_ui

#endif  // QUORVANE_PLATFORM_UI_LIST_CTRL_H_
