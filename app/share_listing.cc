// Answering a buddy's folder listing request.
#include "app/share_listing.h"

#include <QRegularExpression>
#include <QStringList>

#include <utility>
#include <vector>

#include "app/shared_folder.h"
#include "app/text_conversion.h"

namespace {

// A "." or ".." component would let the text name something other than
// what it reads as; such a request is refused before the file system sees it.
bool HasDotComponent(const QString& path) {
  static const QRegularExpression kDelimiters(QStringLiteral("[/\\\\]"));
  for (const QString& part : path.split(kDelimiters)) {
    if (part == QLatin1String(".") || part == QLatin1String("..")) return true;
  }
  return false;
}

}  // namespace

void ShareListing::Replace(Picture fresh) {
  std::lock_guard<std::mutex> lock(mutex_);
  picture_ = std::move(fresh);
}

void ShareListing::List(int32_t account_id, const buzz::Jid& requester, const std::string& path,
                        std::list<platform::FileFindData>* entries) const {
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
    root = buddy->second.isEmpty() ? picture_.global_folder : buddy->second;
  }
  if (root.isEmpty()) return;
  const QString folder = Utf8ToCString(path);
  if (folder.isEmpty() || HasDotComponent(folder)) return;
  if (!FolderLiesUnder(folder, root)) return;
  ListDirectory(folder, entries);
}

int32_t ShareListing::ListDirectory(const QString& folder,
                                    std::list<platform::FileFindData>* entries) {
  entries->clear();
  std::vector<platform::FileFindData> listed;
  ListFolderEntries(folder, QStringLiteral("*"), &listed);
  entries->assign(listed.begin(), listed.end());
  return static_cast<int32_t>(entries->size());
}
