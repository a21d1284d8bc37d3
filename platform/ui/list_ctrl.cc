// List control adapter over QTreeWidget.
#include "platform/ui/list_ctrl.h"

#include <QApplication>
#include <QFocusEvent>
#include <QHeaderView>
#include <QLineEdit>
#include <QPainter>
#include <QPlainTextEdit>
#include <QTextEdit>

#include "platform/ui/item_cursor.h"
#include "platform/ui/ui_fonts.h"

namespace platform_ui {
namespace {

constexpr int kImageRole = Qt::UserRole + 1;
constexpr int kDataRole = Qt::UserRole + 2;

}  // namespace

ListCtrl::ListCtrl(QWidget* parent) : QTreeWidget(parent) {
  InstallKeyHook();
  setFont(DialogFont());
  setRootIsDecorated(false);
  setUniformRowHeights(true);
  setHeaderHidden(true);
  setColumnCount(1);
  setSelectionMode(QAbstractItemView::SingleSelection);
  SelectRowOfCursor(this, [this] { return !cursor_only_ && !selection_hidden_; });
  connect(this, &QTreeWidget::currentItemChanged, this, [this](QTreeWidgetItem* current, QTreeWidgetItem*) {
    if (programmatic_) return;
    OnItemChanged(current ? indexOfTopLevelItem(current) : -1);
  });
  connect(this, &QTreeWidget::itemActivated, this, [this](QTreeWidgetItem* row, int) {
    OnItemActivate(indexOfTopLevelItem(row));
  });
}

int ListCtrl::InsertColumn(int column, const QString& heading, int width) {
  if (column >= columnCount()) setColumnCount(column + 1);
  headerItem()->setText(column, heading);
  setColumnWidth(column, width);
  return column;
}

int ListCtrl::InsertItem(int index, const QString& text, int image, intptr_t lparam) {
  if (index < 0 || index > GetItemCount()) index = GetItemCount();
  auto* row = new QTreeWidgetItem;
  row->setText(0, text);
  row->setData(0, kDataRole, QVariant::fromValue<qlonglong>(lparam));
  ApplyImage(row, image);
  programmatic_ = true;
  insertTopLevelItem(index, row);
  programmatic_ = false;
  return index;
}

void ListCtrl::InsertItems(int index, const std::vector<NewItem>& items) {
  if (items.empty()) return;
  if (index < 0 || index > GetItemCount()) index = GetItemCount();
  QList<QTreeWidgetItem*> rows;
  rows.reserve(static_cast<qsizetype>(items.size()));
  for (const NewItem& item : items) {
    auto* row = new QTreeWidgetItem;
    row->setText(0, item.text);
    row->setData(0, kDataRole, QVariant::fromValue<qlonglong>(item.lparam));
    ApplyImage(row, item.image);
    rows.append(row);
  }
  programmatic_ = true;
  insertTopLevelItems(index, rows);
  programmatic_ = false;
}

bool ListCtrl::SetItemText(int index, int column, const QString& text) {
  QTreeWidgetItem* row = topLevelItem(index);
  if (!row) return false;
  row->setText(column, text);
  return true;
}

QString ListCtrl::GetItemText(int index, int column) const {
  QTreeWidgetItem* row = topLevelItem(index);
  return row ? row->text(column) : QString();
}

bool ListCtrl::SetItemImage(int index, int image) {
  QTreeWidgetItem* row = topLevelItem(index);
  if (!row) return false;
  ApplyImage(row, image);
  return true;
}

bool ListCtrl::SetItemData(int index, intptr_t lparam) {
  QTreeWidgetItem* row = topLevelItem(index);
  if (!row) return false;
  row->setData(0, kDataRole, QVariant::fromValue<qlonglong>(lparam));
  return true;
}

intptr_t ListCtrl::GetItemData(int index) const {
  QTreeWidgetItem* row = topLevelItem(index);
  return row ? static_cast<intptr_t>(row->data(0, kDataRole).toLongLong()) : 0;
}

bool ListCtrl::DeleteItem(int index) {
  programmatic_ = true;
  QTreeWidgetItem* row = takeTopLevelItem(index);
  programmatic_ = false;
  delete row;
  return row != nullptr;
}

bool ListCtrl::MoveItem(int from, int to) {
  if (from == to) return topLevelItem(from) != nullptr;
  if (to < 0 || to >= GetItemCount()) return false;
  QTreeWidgetItem* row = topLevelItem(from);
  if (!row) return false;
  const bool current = currentItem() == row;
  const bool selected = row->isSelected();
  programmatic_ = true;
  takeTopLevelItem(from);
  insertTopLevelItem(to, row);
  if (current) setCurrentItem(row);
  row->setSelected(selected);
  programmatic_ = false;
  return true;
}

void ListCtrl::DeleteAllItems() {
  programmatic_ = true;
  clear();
  programmatic_ = false;
}

int ListCtrl::FindItemByData(intptr_t lparam) const {
  for (int i = 0; i < GetItemCount(); ++i) {
    if (GetItemData(i) == lparam) return i;
  }
  return -1;
}

int ListCtrl::GetSelectionMark() const {
  QTreeWidgetItem* row = currentItem();
  return row && row->isSelected() ? indexOfTopLevelItem(row) : -1;
}

void ListCtrl::SetSelectionMark(int index) {
  programmatic_ = true;
  QTreeWidgetItem* row = topLevelItem(index);
  if (row) {
    setCurrentItem(row);
    row->setSelected(true);
  } else {
    setCurrentItem(nullptr);
    clearSelection();
  }
  programmatic_ = false;
}

int ListCtrl::GetFocusedRow() const {
  QTreeWidgetItem* row = currentItem();
  return row ? indexOfTopLevelItem(row) : -1;
}

void ListCtrl::SetFocusedRow(int index, bool selected) {
  QTreeWidgetItem* row = topLevelItem(index);
  if (!row) return;
  programmatic_ = true;
  cursor_only_ = !selected;
  clearSelection();
  setCurrentItem(row, 0,
                 selected ? QItemSelectionModel::ClearAndSelect : QItemSelectionModel::NoUpdate);
  cursor_only_ = false;
  programmatic_ = false;
}

void ListCtrl::focusInEvent(QFocusEvent* event) {
  QTreeWidget::focusInEvent(event);
  selection_hidden_ = false;
  // The mark is selected again: the row the commands act on is drawn so.
  QTreeWidgetItem* row = currentItem();
  if (row && !row->isSelected()) {
    programmatic_ = true;
    row->setSelected(true);
    programmatic_ = false;
  }
  // Qt puts the cursor on a row only the first time the focus arrives; a
  // list whose rows were all replaced since would take the keyboard
  // showing nothing. The keyboard lands on the first row shown, as then.
  if (!row && GetItemCount() > 0 && event->reason() != Qt::MouseFocusReason) {
    QTreeWidgetItem* first = itemAt(QPoint(1, 1));
    setCurrentItem(first ? first : topLevelItem(0));
  }
}

void ListCtrl::paintEvent(QPaintEvent* event) {
  QTreeWidget::paintEvent(event);
  if (!hasFocus() || currentItem()) return;
  // No row to draw the keyboard on (none yet, or none at all): the list
  // itself is framed, so that a Tab stop is never invisible.
  QPainter painter(viewport());
  QPen pen(palette().color(QPalette::Highlight));
  pen.setWidth(2);
  painter.setPen(pen);
  painter.drawRect(viewport()->rect().adjusted(1, 1, -1, -1));
}

void ListCtrl::focusOutEvent(QFocusEvent* event) {
  QTreeWidget::focusOutEvent(event);
  if (!selection_needs_focus_) return;
  const Qt::FocusReason reason = event->reason();
  if (reason == Qt::PopupFocusReason || reason == Qt::ActiveWindowFocusReason) return;
  OnFocusElsewhere(QApplication::focusWidget());
}

bool ListCtrl::TakesTheKeysFromOthers(const QWidget* now) {
  // A field typed into is where the commands act then (Copy, Paste; a
  // search box changes the rows themselves).
  if (qobject_cast<const QLineEdit*>(now) || qobject_cast<const QTextEdit*>(now) ||
      qobject_cast<const QPlainTextEdit*>(now)) {
    return true;
  }
  if (!qobject_cast<const QAbstractItemView*>(now)) return false;
  // A list whose row the soft keys never act on (a strip of notices) is
  // passed like any other control.
  const auto* list = qobject_cast<const ListCtrl*>(now);
  return !list || !list->selection_needs_focus_ || list->keys_act_on_selection_;
}

void ListCtrl::OnFocusElsewhere(QWidget* now) {
  // The soft keys act on this list's row until another list or a text
  // field takes the keyboard: the controls passed on the way to the keys
  // (a strip of notices, the list's own search box, the tab strip, the
  // keys themselves) keep it, drawn.
  if (keys_act_on_selection_ && isVisible() && now && now != this && now->window() == window() &&
      (now == passed_field_ || !TakesTheKeysFromOthers(now))) {
    return;
  }
  HideSelection();
}

void ListCtrl::HideSelection() {
  if (selectedItems().isEmpty()) return;
  selection_hidden_ = true;
  programmatic_ = true;
  clearSelection();
  programmatic_ = false;
}

void ListCtrl::ShowSelectionOnlyWithFocus(SoftKeys keys) {
  keys_act_on_selection_ = keys == SoftKeys::kActOnSelection;
  if (selection_needs_focus_) return;
  selection_needs_focus_ = true;
  // Past the list the keyboard goes on from control to control of the
  // window: each move is judged as if the list had lost the focus to it
  // now, so that another list on the way lets the row go.
  focus_watch_ =
      connect(qApp, &QApplication::focusChanged, this, [this](QWidget* old, QWidget* now) {
        if (!old || !now || old == this || now == this || now->window() != window()) return;
        if (old->window() != window()) return;
        OnFocusElsewhere(now);
      });
}

ListCtrl::~ListCtrl() {
  // Focus moving while the view's parts go must not reach the watcher.
  disconnect(focus_watch_);
}

void ListCtrl::SetImageList(const ImageList* images) {
  images_ = images;
  icons_.clear();
  if (images_) setIconSize(images_->ImageSize());
  for (int i = 0; i < GetItemCount(); ++i) {
    QTreeWidgetItem* row = topLevelItem(i);
    ApplyImage(row, row->data(0, kImageRole).toInt());
  }
}

void ListCtrl::ApplyImage(QTreeWidgetItem* row, int image) {
  row->setData(0, kImageRole, image);
  if (images_ && image >= 0 && image < images_->Count()) {
    // An image list only grows: an icon made for an index stays right.
    if (icons_.size() < static_cast<size_t>(images_->Count())) icons_.resize(images_->Count());
    QIcon& icon = icons_[static_cast<size_t>(image)];
    if (icon.isNull()) icon = QIcon(images_->Image(image));
    row->setIcon(0, icon);
  } else {
    row->setIcon(0, QIcon());
  }
}

}  // namespace platform_ui
