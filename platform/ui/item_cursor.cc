// Selection that follows the keyboard cursor.
#include "platform/ui/item_cursor.h"

#include <QItemSelectionModel>

namespace platform_ui {

void SelectRowOfCursor(QAbstractItemView* view, std::function<bool()> allowed) {
  QItemSelectionModel* model = view->selectionModel();
  if (!model) return;
  // Qt puts the cursor on the first row when the focus arrives without
  // selecting it: Enter would then act on nothing while a row is framed.
  QObject::connect(
      model, &QItemSelectionModel::currentChanged, view,
      [view, allowed = std::move(allowed)](const QModelIndex& current, const QModelIndex&) {
        QItemSelectionModel* selection = view->selectionModel();
        if (!current.isValid() || !selection || selection->isSelected(current)) return;
        if (allowed && !allowed()) return;
        selection->select(current, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
      });
}

}  // namespace platform_ui
