// Buddy-list page frame.
#include "ui/buddy_list_dialog.h"

#include <algorithm>

#include "app/buddy.h"
#include "app/buddy_collection.h"
#include "app/jabber.h"
#include "app/main_app.h"
#include "app/notification_info.h"
#include "ui/buddy_list_tab_ctrl.h"
#include "ui/main_dialog.h"
#include "ui/ui_resources.h"

namespace {

using platform_ui::ControlTemplate;
using platform_ui::WindowTemplate;

constexpr ControlTemplate kPortrait136[] = {{CBuddyListDialog::kSearchBox, {0, 0, 160, 13}},
                                            {CBuddyListDialog::kBuddyList, {0, 14, 160, 128}}};
constexpr ControlTemplate kLandscape[] = {{CBuddyListDialog::kSearchBox, {0, 0, 214, 13}},
                                          {CBuddyListDialog::kBuddyList, {0, 14, 214, 74}}};
constexpr WindowTemplate kTemplate136{136, 160, 142, kPortrait136};
constexpr WindowTemplate kTemplateWide{10005, 214, 88, kLandscape};

}  // namespace

CBuddyListDialog::CBuddyListDialog(CMainApp* app, CBuddyListTabCtrl* tabs)
    : PageBase(platform_ui::OrientationTemplates{&kTemplate136, &kTemplateWide, &kTemplateWide}, tabs),
      app_(app),
      tabs_(tabs) {
  search_ = new QLineEdit(this);
  search_->setPlaceholderText(QStringLiteral("Search"));
  list_ = new platform_ui::ListCtrl(this);
  list_->SetImageList(&StatusImageList());
  notifications_ = new platform_ui::ListCtrl(this);
  notifications_->hide();
  controls().Add(kSearchBox, search_);
  controls().Add(kBuddyList, list_);
  controls().Add(kNotificationList, notifications_);
}

void CBuddyListDialog::UpdateBuddyRow(CBuddy* buddy, bool) {
  if (!buddy) return;
  intptr_t key = reinterpret_cast<intptr_t>(buddy);
  int row = list_->FindItemByData(key);
  bool hidden = app_->GetShowOnlineOnly() && !buddy->GetFirstStatus().available;
  if (hidden) {
    if (row >= 0) list_->DeleteItem(row);
    return;
  }
  if (row < 0) row = list_->InsertItem(list_->GetItemCount(), buddy->GetDisplayName(), -1, key);
  list_->SetItemText(row, 0, buddy->GetDisplayName());
  list_->SetItemImage(row, app_->GetBuddyIconIndex(buddy));
}

void CBuddyListDialog::RemoveBuddyRow(CBuddy* buddy) {
  int row = list_->FindItemByData(reinterpret_cast<intptr_t>(buddy));
  if (row >= 0) list_->DeleteItem(row);
}

void CBuddyListDialog::RemoveAccountBuddies(CJabber* account) {
  for (int row = list_->GetItemCount() - 1; row >= 0; --row) {
    auto* buddy = reinterpret_cast<CBuddy*>(list_->GetItemData(row));
    if (buddy && buddy->GetAccount() == static_cast<BuddyAccount*>(account)) list_->DeleteItem(row);
  }
}

void CBuddyListDialog::OpenChat(CBuddy* buddy) {
  if (auto* main = tabs_->main_dialog()) main->ShowTab(1, buddy);
}

void CBuddyListDialog::UpdateTodayUnreadCount(NotificationInfoStruct* entry, bool remove) {
  if (!entry || !dynamic_cast<CBuddy*>(entry->informer)) return;
  CMainApp::TodaySetMessage set_message = app_->today_set_message();
  if (!set_message) return;
  bool listed = notifications_->FindItemByData(reinterpret_cast<intptr_t>(entry)) >= 0;
  if (!listed && !remove) set_message(1);
  if (listed && remove) set_message(0);
}

void CBuddyListDialog::UpdateNotificationRow(NotificationInfoStruct* entry, bool remove) {
  intptr_t key = reinterpret_cast<intptr_t>(entry);
  int row = notifications_->FindItemByData(key);
  if (remove) {
    if (row >= 0) notifications_->DeleteItem(row);
  } else {
    QString text = entry->informer ? entry->informer->GetNotificationText() : QString();
    if (text.size() > 30) text = text.left(30);
    if (row < 0) row = notifications_->InsertItem(0, text, -1, key);
    notifications_->SetItemText(row, 0, text);
  }
  notifications_->setVisible(notifications_->GetItemCount() > 0);
  RelayoutForOrientation();
}

void CBuddyListDialog::OnRelayout() {
  int rows = std::min(notifications_->GetItemCount(), 3);
  if (rows == 0) {
    notifications_->hide();
    return;
  }
  int row_height = std::max(notifications_->fontMetrics().height(), StatusImageList().ImageSize().height()) + 4;
  int height = rows * row_height + 2 * notifications_->frameWidth();
  QRect list = list_->geometry();
  list.setBottom(std::max(list.top(), list.bottom() - height));
  list_->setGeometry(list);
  notifications_->setGeometry(list.left(), list.bottom() + 1, list.width(), height);
  notifications_->show();
}

void CBuddyListDialog::RefillBuddyList() {
  list_->DeleteAllItems();
  // Rows come back as the hub reports buddies again.
}

void CBuddyListDialog::ClearSearch() {
  if (search_->text().isEmpty()) return;
  search_->clear();
  RefillBuddyList();
}

CBuddy* CBuddyListDialog::GetSelectedBuddy() const {
  if (!list_->hasFocus()) return nullptr;
  int row = list_->GetSelectionMark();
  return row < 0 ? nullptr : reinterpret_cast<CBuddy*>(list_->GetItemData(row));
}

void CBuddyListDialog::FocusList() { list_->setFocus(Qt::OtherFocusReason); }
