// The picture of what buddies may browse, kept by ShareListing for the
// accounts' threads.
#include <string>

#include "app/buddy.h"
#include "app/buddy_collection.h"
#include "app/hub_event.h"
#include "app/hub_window.h"
#include "app/jabber.h"
#include "app/main_app.h"
#include "app/text_conversion.h"

// Collects the folders buddies may browse and hands them to share_listing_: RefreshSharedFolders
// replaces the whole picture, NoteSharedFolderOf updates one buddy. Both key an entry by account
// id and bare address, and skip chat rooms and buddies without an account.
void CMainApp::RefreshSharedFolders() {
  ShareListing::Picture fresh;
  fresh.global_folder = preferences_->global_file_share_path();
  fresh.disabled = preferences_->file_transfer_disabled();
  for (const auto& buddy : buddies_->GetList()) {
    if (buddy->IsChatRoom()) continue;
    CJabber* account = GetAccountOf(buddy.get());
    if (!account) continue;
    fresh.roster[account->GetAccountId()][buddy->GetJid().ToBare().ToString()] =
        buddy->GetSharedFolder();
  }
  // Handed over only once every buddy has been visited.
  share_listing_.Replace(std::move(fresh));
}

void CMainApp::NoteSharedFolderOf(CBuddy* buddy) {
  if (buddy->IsChatRoom()) return;
  CJabber* account = GetAccountOf(buddy);
  if (!account) return;
  share_listing_.Note(account->GetAccountId(), buddy->GetJid().ToBare().ToString(),
                      buddy->GetSharedFolder());
}
