// Resolution and creation of the per-user configuration folder.
#include "platform/config_folder.h"

#include <errno.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <vector>

namespace platform {
namespace {

// Finds the configuration folder by trying one source after another, creates it on request, and
// renames damaged files out of the way. During the lookup an empty string means "not set" or "not
// found", so each source that yields one hands over to the next. EnsureConfigFolder passes the
// result of ConfigFolderPath to MakeFolders, and nothing is remembered between calls.
std::string EnvOrEmpty(const char* name) {
  const char* value = std::getenv(name);
  return value ? std::string(value) : std::string();
}

std::string HomeFolder() {
  std::string home = EnvOrEmpty("HOME");
  if (!home.empty()) return home;
  std::vector<char> buffer(16384);
  struct passwd entry;
  struct passwd* result = nullptr;
  // A user id without an entry gives return value 0 and a null result, so both are tested.
  if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &result) != 0 || !result)
    return std::string();
  // The entry's strings lie in the local buffer, so the path is copied out before it goes.
  return result->pw_dir ? std::string(result->pw_dir) : std::string();
}

// mkdir -p, each created component 0700.
bool MakeFolders(const std::string& path) {
  struct stat st;
  if (stat(path.c_str(), &st) == 0) return S_ISDIR(st.st_mode);
  if (errno != ENOENT) return false;
  size_t slash = path.find_last_of('/');
  // Parents come first: with only /home/a present, /home/a/.config/quorvane makes .config, then
  // quorvane. The test for slash > 0 ends the recursion below the root.
  if (slash != std::string::npos && slash > 0 && !MakeFolders(path.substr(0, slash)))
    return false;
  if (mkdir(path.c_str(), 0700) == 0) return true;
  // Another thread or process may have made it between our stat and mkdir.
  return errno == EEXIST && stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// A lone "/" is kept, since an empty path would mean that no folder was found.
std::string WithoutTrailingSlashes(std::string path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return path;
}

}  // namespace

std::string ConfigFolderPath() {
  std::string folder = EnvOrEmpty("QUORVANE_HOME");
  if (!folder.empty()) return WithoutTrailingSlashes(folder);
  // The XDG rules say a relative value is invalid and must be ignored.
  std::string config = EnvOrEmpty("XDG_CONFIG_HOME");
  if (config.empty() || config[0] != '/') {
    std::string home = HomeFolder();
    if (home.empty()) return std::string();
    config = WithoutTrailingSlashes(home) + "/.config";
  }
  return WithoutTrailingSlashes(config) + "/quorvane";
}

std::string MoveDamagedAside(const std::string& path,
                             std::initializer_list<const char*> companions) {
  const std::string stem =
      path + ".damaged-" + std::to_string(static_cast<long long>(time(nullptr)));
  std::string target = stem;
  struct stat st;
  // lstat also sees a dangling symlink, so that name counts as taken too. If stem and stem-1
  // exist, the target becomes stem-2.
  for (int n = 1; lstat(target.c_str(), &st) == 0; ++n) target = stem + "-" + std::to_string(n);
  if (rename(path.c_str(), target.c_str()) != 0) return std::string();
  for (const char* suffix : companions) {
    const std::string companion = path + suffix;
    // The suffix follows the whole new name, so the companion still matches its main file: target
    // plus "-wal".
    if (lstat(companion.c_str(), &st) == 0) rename(companion.c_str(), (target + suffix).c_str());
  }
  return target;
}

bool EnsureConfigFolder(std::string* path) {
  std::string folder = ConfigFolderPath();
  if (folder.empty() || !MakeFolders(folder)) return false;
  *path = folder;
  return true;
}

}  // namespace platform
