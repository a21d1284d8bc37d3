// The hub's notification list: where its entries show, and what activating
// an entry does.
#include <QString>

#include <algorithm>

#include "app/buddy.h"
#include "app/buddy_collection.h"
#include "app/hub_windows.h"
#include "app/jabber.h"
#include "app/main_app.h"
#include "app/notification_info.h"

// ---------------------------------------------------------------------------
// The notification list.

NotificationInfoStruct* CMainApp::FindNotification(int32_t, NotificationInformer* informer) {
  for (const auto& entry : notifications_) {
    if (entry->informer == informer) return entry.get();
  }
  return nullptr;
}

NotificationInfoStruct* CMainApp::AddNotification(NotificationInformer* informer, int32_t type) {
  NotificationInfoStruct* entry = FindNotification(0, informer);
  NotificationInfoStruct* created = nullptr;
  if (entry) {
    entry->Refresh(type);
  } else {
    auto made = std::make_unique<NotificationInfoStruct>(type, informer);
    made->id = NotificationInfoStruct::TakeId(&notification_counter_);
    created = entry = made.get();
    notifications_.push_back(std::move(made));
  }
  if (entry->type == NotificationInfoStruct::kTransient) {
    SetTimer(entry->GetDisplayTimerId(), static_cast<uint32_t>(entry->display_time));
  } else {
    KillTimer(entry->GetDisplayTimerId());
  }
  ShowNotificationRow(entry, false);
  return created;
}

void CMainApp::RemoveNotification(NotificationInfoStruct* entry) {
  auto it = std::find_if(notifications_.begin(), notifications_.end(),
                         [entry](const auto& held) { return held.get() == entry; });
  if (it == notifications_.end()) return;
  KillTimer(entry->GetDisplayTimerId());
  ShowNotificationRow(entry, true);
  // Kept until the next removal: the entry whose activation is being
  // handled removes itself from inside its own signal.
  last_removed_notification_ = std::move(*it);
  notifications_.erase(it);
}

void CMainApp::ShowNotificationRow(NotificationInfoStruct* entry, bool remove) {
  if (!main_window_) return;
  HubBuddyListView* view = main_window_->GetBuddyListView();
  if (remove) {
    if (view) {
      view->UpdateTodayUnreadCount(entry, true);
      view->UpdateNotificationRow(entry, true);
    }
    // Whatever the chat page shows now, it lets go of the entry.
    main_window_->UpdateChatNotificationRow(entry, true);
    return;
  }
  CBuddy* chat_buddy = main_window_->GetChatPageBuddy();
  const bool shown_by_chat = chat_buddy && static_cast<NotificationInformer*>(chat_buddy) == entry->informer;
  // The informer whose chat the user has in view is listed nowhere.
  if (view && !(shown_by_chat && main_window_->IsChatPageVisible())) {
    view->UpdateTodayUnreadCount(entry, false);
    view->UpdateNotificationRow(entry, false);
  }
  // The chat page (when there is one) lists the others.
  if (!shown_by_chat) main_window_->UpdateChatNotificationRow(entry, false);
}

void CMainApp::OnBuddyNotificationActivated(NotificationInfoStruct* entry) {
  auto* buddy = dynamic_cast<CBuddy*>(entry->informer);
  RemoveNotification(entry);
  if (!buddy || !main_window_) return;
  if (HubBuddyListView* view = main_window_->GetBuddyListView()) view->OpenChat(buddy);
}

void CMainApp::OnAccountNotificationActivated(NotificationInfoStruct* entry) {
  CJabber* account = FindAccountByInformer(entry->informer);
  if (!account) return;
  // Held by id: the question runs a loop in which the account may go.
  const int32_t account_id = account->GetAccountId();
  const QString caption = QStringLiteral("Quorvane");
  switch (account->GetState()) {
    case kAccountIdle:
    case kAccountClosed:
      if (!windows_->AskOkCancel(QStringLiteral("Do you want to connect?"), caption)) return;
      if (!FindAccountById(account_id)) return;
      reconnector_.Reconnect();
      return;
    case kAccountConnecting:
    case kAccountLoggingIn:
    case kAccountSignedIn: {
      const QString question = account->GetState() == kAccountSignedIn
                                   ? QStringLiteral("Do you want to logout?")
                                   : QStringLiteral("Do you want to stop connecting?");
      if (!windows_->AskOkCancel(question, caption)) return;
      account = FindAccountById(account_id);
      if (!account) return;
      account->SetNoReconnect(true);
      account->SetUseDefaultStatus(true);
      if (account->HasThread()) account->Logout();
      return;
    }
    default:
      return;
  }
}

void CMainApp::HandleAccountNotice(CJabber* account) {
  if (NotificationInfoStruct* created = AddNotification(account, NotificationInfoStruct::kPersistent)) {
    created->SignalActivated.connect(this, &CMainApp::OnAccountNotificationActivated);
  }
}
