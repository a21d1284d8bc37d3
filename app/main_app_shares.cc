// The hub's side of folder listings: which folder a buddy may browse, read on
// the accounts' threads from a copy the UI thread keeps, the listing itself,
// and a buddy's answer to the user's own listing request.
#include <QRegularExpression>
#include <QStringList>

#include <vector>

#include "app/buddy.h"
#include "app/buddy_collection.h"
#include "app/hub_event.h"
#include "app/hub_window.h"
#include "app/jabber.h"
#include "app/main_app.h"
#include "app/shared_folder.h"
#include "app/text_conversion.h"

namespace {

// A query names the folder by its full path. A "." or ".." component, or an
// empty one inside the path, would let the text name something other than
// what it reads as; such a request is refused before the file system sees
// it. The delimiter that starts an absolute path and one that ends a folder
// are the only empty components allowed.
bool HasUnsafeComponent(const QString& path) {
  static const QRegularExpression kDelimiters(QStringLiteral("[/\\\\]"));
  const QStringList parts = path.split(kDelimiters);
  for (qsizetype i = 0; i < parts.size(); ++i) {
    const QString& part = parts[i];
    if (part == QLatin1String(".") || part == QLatin1String("..")) return true;
    if (part.isEmpty() && i != 0 && i != parts.size() - 1) return true;
  }
  return false;
}

}  // namespace

void CMainApp::RefreshSharedFolders() {
  ShareSnapshot fresh;
  fresh.global_folder = global_file_share_path_;
  fresh.disabled = file_transfer_disabled_.load();
  for (const auto& buddy : buddies_->GetList()) {
    if (buddy->IsChatRoom()) continue;
    CJabber* account = GetAccountOf(buddy.get());
    if (!account) continue;
    fresh.roster[account->GetAccountId()][buddy->GetJid().ToBare().ToString()] =
        buddy->GetSharedFolder();
  }
  std::lock_guard<std::mutex> lock(share_mutex_);
  shares_ = std::move(fresh);
}

int32_t CMainApp::ListDirectory(const QString& folder, std::list<platform::FileFindData>* entries) {
  entries->clear();
  std::vector<platform::FileFindData> listed;
  ListFolderEntries(folder, QStringLiteral("*"), &listed);
  entries->assign(listed.begin(), listed.end());
  return static_cast<int32_t>(entries->size());
}

void CMainApp::OnFileShareListRequest(CJabber* account, const buzz::Jid& requester,
                                      const std::string& path,
                                      std::list<platform::FileFindData>& entries) {
  entries.clear();
  QString root;
  {
    std::lock_guard<std::mutex> lock(share_mutex_);
    if (shares_.disabled) return;
    // Only the account's own roster may browse, whatever the sender claims
    // to be elsewhere.
    auto roster = shares_.roster.find(account->GetAccountId());
    if (roster == shares_.roster.end()) return;
    auto buddy = roster->second.find(requester.ToBare().ToString());
    if (buddy == roster->second.end()) return;
    // The common folder is open only while the user has sharing on.
    root = buddy->second;
    if (root.isEmpty() && file_share_on_.load()) root = shares_.global_folder;
  }
  if (root.isEmpty()) return;
  const QString folder = Utf8ToCString(path);
  if (folder.isEmpty() || HasUnsafeComponent(folder)) return;
  // What is listed is the folder that was checked, not the text again: a
  // link swapped in between cannot move the listing elsewhere.
  const QString resolved = ResolveFolderUnder(folder, root);
  if (resolved.isEmpty()) return;
  ListDirectory(resolved, &entries);
}

void CMainApp::OnFileShareListResult(CJabber*, const buzz::Jid&,
                                     const std::list<buzz::SharedItemStrt>&,
                                     const std::list<std::string>& folders) {
  std::string joined;
  for (const std::string& name : folders) joined += name + "\n";
  // Shown on the UI thread: the account's thread goes on with its stream.
  window_->PostHubEvent(
      MakeHubEvent(kMsgFileShareListResult, FileShareListResultEvent{Utf8ToCString(joined)}));
}
