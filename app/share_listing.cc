// Answering a buddy's folder listing request.
#include "app/share_listing.h"

#include <QRegularExpression>
#include <QStringList>

#include <utility>
#include <vector>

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

void ShareListing::Replace(Picture fresh) {
  std::lock_guard<std::mutex> lock(mutex_);
  picture_ = std::move(fresh);
}

void ShareListing::Note(int32_t account_id, const std::string& bare_jid, const QString& folder) {
  std::lock_guard<std::mutex> lock(mutex_);
  picture_.roster[account_id][bare_jid] = folder;
}

void ShareListing::List(int32_t account_id, const buzz::Jid& requester, const std::string& path,
                        bool sharing_on, std::list<platform::FileFindData>* entries) const {
  entries->clear();
  QString root;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (picture_.disabled) return;
    // Only the account's own roster may browse, whatever the sender claims
    // to be elsewhere.
    auto roster = picture_.roster.find(account_id);
    if (roster == picture_.roster.end()) return;
    auto buddy = roster->second.find(requester.ToBare().ToString());
    if (buddy == roster->second.end()) return;
    // The common folder is open only while the user has sharing on.
    root = buddy->second;
    if (root.isEmpty() && sharing_on) root = picture_.global_folder;
  }
  if (root.isEmpty()) return;
  const QString folder = Utf8ToCString(path);
  if (folder.isEmpty() || HasUnsafeComponent(folder)) return;
  // What is listed is the folder that was checked, not the text again: a
  // link swapped in between cannot move the listing elsewhere.
  const QString resolved = ResolveFolderUnder(folder, root);
  if (resolved.isEmpty()) return;
  ListDirectory(resolved, entries);
}

int32_t ShareListing::ListDirectory(const QString& folder,
                                    std::list<platform::FileFindData>* entries) {
  entries->clear();
  std::vector<platform::FileFindData> listed;
  ListFolderEntries(folder, QStringLiteral("*"), &listed);
  entries->assign(listed.begin(), listed.end());
  return static_cast<int32_t>(entries->size());
}
