// Draws the buddy list's rows as the page wants them: status icon, the
// display name and, in the normal list, the status text as a second line.
#ifndef QUORVANE_UI_BUDDY_ROW_DELEGATE_H_
#define QUORVANE_UI_BUDDY_ROW_DELEGATE_H_

#include <QStyledItemDelegate>

class CBuddyListDialog;
struct HubServices;

class BuddyRowDelegate : public QStyledItemDelegate {
 public:
  BuddyRowDelegate(const HubServices* hub, CBuddyListDialog* page);

  void paint(QPainter* painter, const QStyleOptionViewItem& option,
             const QModelIndex& index) const override;
  QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;

 private:
  const HubServices* hub_;
  CBuddyListDialog* page_;
};

#endif  // QUORVANE_UI_BUDDY_ROW_DELEGATE_H_
