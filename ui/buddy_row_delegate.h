// Draws the buddy list's rows as the page wants them: status icon, the
// display name and, in the normal list, the status text as a second line.
#ifndef QUORVANE_UI_BUDDY_ROW_DELEGATE_H_
#define QUORVANE_UI_BUDDY_ROW_DELEGATE_H_

#include <QStyledItemDelegate>

class CBuddyListDialog;
class CMainApp;

class BuddyRowDelegate : public QStyledItemDelegate {
 public:
  BuddyRowDelegate(CMainApp* app, CBuddyListDialog* page);

  void paint(QPainter* painter, const QStyleOptionViewItem& option,
             const QModelIndex& index) const override;
  QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;

 private:
  CMainApp* app_;
  CBuddyListDialog* page_;
};

#endif  // QUORVANE_UI_BUDDY_ROW_DELEGATE_H_
