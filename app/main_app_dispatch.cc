// The hub window's handlers for normal messages, refused roster additions,
// and roster removals by another client.
#include <string>

#include "app/buddy.h"
#include "app/buddy_collection.h"
#include "app/hub_event.h"
#include "app/hub_windows.h"
#include "app/jabber.h"
#include "app/main_app.h"

namespace {

const QString kCaption = QStringLiteral("Quorvane");

}  // namespace

void CMainApp::HandleNormalMessage(const NormalMessageEvent& normal) {
  windows_->ShowMessage(normal.body, normal.subject);
}

void CMainApp::HandleRosterAddFailed(const AccountEvent&) {
  windows_->ShowMessage(QStringLiteral("Buddy could not be added!"), kCaption);
}

void CMainApp::HandleRosterItemRemoved(CJabber& account, const JidEvent& removed) {
  const buzz::Jid bare = removed.jid.ToBare();
  CBuddy* buddy = nullptr;
  for (const auto& entry : buddies_->GetList()) {
    if (entry->IsChatRoom() || entry->GetAccount() != &account) continue;
    if (entry->GetJid().ToBare() == bare) {
      buddy = entry.get();
      break;
    }
  }
  // Our own removals are gone already when their push comes back.
  if (!buddy) return;
  const int32_t id = buddy->GetId();
  // As Remove Buddy: a conversation on view closes first (the page goes, or
  // shows another session); the tabs, the row, the notice and the listing
  // rights go with the buddy.
  if (main_window_ && main_window_->GetChatPageBuddy() == buddy) {
    main_window_->CloseChatSession(buddy, 0);
  }
  if (CBuddy* still = buddies_->FindById(id)) CloseSession(still);
}
