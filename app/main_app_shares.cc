// The hub's side of folder listings: the picture of what buddies may browse
// (kept by ShareListing), the request slot, and a buddy's answer to the user's
// own listing request.
#include <string>

#include "app/buddy.h"
#include "app/buddy_collection.h"
#include "app/hub_event.h"
#include "app/hub_window.h"
#include "app/jabber.h"
#include "app/main_app.h"
#include "app/text_conversion.h"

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
  share_listing_.Replace(std::move(fresh));
}

void CMainApp::OnFileShareListRequest(CJabber* account, const buzz::Jid& requester,
                                      const std::string& path,
                                      std::list<platform::FileFindData>& entries) {
  share_listing_.List(account->GetAccountId(), requester, path, &entries);
}

void CMainApp::OnFileShareListResult(CJabber*, const buzz::Jid&, const std::list<std::string>&,
                                     const std::list<std::string>& folders) {
  std::string joined;
  for (const std::string& name : folders) joined += name + "\n";
  // Shown on the UI thread: the account's thread goes on with its stream.
  window_->PostHubEvent(
      MakeHubEvent(kMsgFileShareListResult, FileShareListResultEvent{Utf8ToCString(joined)}));
}
