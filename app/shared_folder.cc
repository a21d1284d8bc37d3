// Canonical-path containment and filtered folder listings.
#include "app/shared_folder.h"

#include <limits.h>
#include <stdlib.h>

#include <memory>
#include <string>
#include <string_view>

#include "app/text_conversion.h"
#include "net/base/directory_iterator.h"
#include "net/base/pathname.h"
#include "net/base/posix_file.h"

namespace {

// realpath allocates its result with malloc when it is given no buffer, so the string must go back
// through free, not delete.
struct FreeDeleter {
  void operator()(char* pointer) const { free(pointer); }
};

// The canonical form of |path|, or "" when it does not resolve.
std::string Canonical(const QString& path) {
  if (path.isEmpty()) return std::string();
  std::string posix = talk_base::posix::ToPosixPath(CStringToUtf8(path));
  // A NUL inside the text would silently shorten the path the system sees.
  if (posix.find('\0') != std::string::npos) return std::string();
  // With a null buffer realpath sizes the result itself, and it returns null when any part of the
  // path is missing or cannot be searched. That null becomes "", which Inside takes as lying
  // nowhere.
  std::unique_ptr<char, FreeDeleter> resolved(realpath(posix.c_str(), nullptr));
  return resolved ? std::string(resolved.get()) : std::string();
}

// Splits at '/' and drops empty parts, so "/share/music" gives "share" and "music", and "/" gives
// none. The views point into the caller's string, which must outlive them.
std::vector<std::string_view> Components(std::string_view path) {
  std::vector<std::string_view> parts;
  size_t start = 0;
  while (start < path.size()) {
    size_t end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    if (end > start) parts.push_back(path.substr(start, end - start));
    start = end + 1;
  }
  return parts;
}

// Matches from |n| in |name| and |p| in |pattern|; a star retries from the
// last star only, which keeps the walk linear in practice.
bool Match(const QString& name, const QString& pattern) {
  // |star| is the last star's place in the pattern (-1 before any) and |resume| the place in the
  // name where its run currently ends. On a mismatch the run grows by one and matching restarts
  // behind the star: "aab" against "*ab" fails at the second 'a', resumes from index 1 and then
  // matches.
  qsizetype n = 0, p = 0, star = -1, resume = 0;
  while (n < name.size()) {
    if (p < pattern.size() && pattern[p] == QLatin1Char('*')) {
      star = p++;
      resume = n;
    } else if (p < pattern.size() && (pattern[p] == QLatin1Char('?') ||
                                      name[n].toCaseFolded() == pattern[p].toCaseFolded())) {
      ++n;
      ++p;
    } else if (star >= 0) {
      p = star + 1;
      n = ++resume;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == QLatin1Char('*')) ++p;
  // The name is used up here. Trailing stars may match nothing, but any other pattern character
  // left over means no match.
  return p == pattern.size();
}

bool Inside(const std::string& canonical_folder, const std::string& canonical_root) {
  // An unresolved root has to be refused here: it would split into no components, and the loop
  // below would then accept every folder.
  if (canonical_root.empty() || canonical_folder.empty()) return false;
  std::vector<std::string_view> root_parts = Components(canonical_root);
  std::vector<std::string_view> folder_parts = Components(canonical_folder);
  // A folder above the root cannot lie in it, and this also keeps the index into |folder_parts| in
  // range.
  if (folder_parts.size() < root_parts.size()) return false;
  for (size_t i = 0; i < root_parts.size(); ++i) {
    if (root_parts[i] != folder_parts[i]) return false;
  }
  return true;
}

}  // namespace

bool FolderLiesUnder(const QString& folder, const QString& root) {
  return Inside(Canonical(folder), Canonical(root));
}

QString ResolveFolderUnder(const QString& folder, const QString& root) {
  // A relative path would be read from wherever the program happens to run.
  if (!talk_base::posix::ToPosixPath(CStringToUtf8(folder)).starts_with('/')) return QString();
  // Resolved once, so the string that passes the check is the very one returned.
  const std::string canonical_folder = Canonical(folder);
  if (!Inside(canonical_folder, Canonical(root))) return QString();
  return Utf8ToCString(canonical_folder);
}

bool MatchesFindPattern(const QString& name, const QString& pattern) {
  return Match(name, pattern);
}

bool ListFolderEntries(const QString& folder, const QString& pattern,
                       std::vector<platform::FileFindData>* entries) {
  entries->clear();
  if (folder.isEmpty()) return false;
  talk_base::Pathname path;
  path.SetFolder(CStringToUtf8(folder));
  // Files wait here while folders go straight to |entries|, which puts the folders first after a
  // single pass.
  std::vector<platform::FileFindData> files;
  talk_base::DirectoryIterator it;
  if (!it.Iterate(path)) return false;
  // Iterate already stands on the first entry, so the body runs before Next. A continue jumps to
  // the loop condition and so still advances.
  do {
    std::string name = it.Name();
    if (name.empty() || it.IsHidden() || name == "." || name == "..") continue;
    if (!MatchesFindPattern(Utf8ToCString(name), pattern)) continue;
    platform::FileFindData entry;
    entry.name = std::move(name);
    entry.size = it.FileSize();
    if (it.IsDirectory()) {
      entry.attributes = platform::kFileAttributeDirectory;
      entries->push_back(std::move(entry));
    } else {
      files.push_back(std::move(entry));
    }
  } while (it.Next());
  entries->insert(entries->end(), files.begin(), files.end());
  return true;
}
