// Reading the recorded path, the single-instance probe and the start.
#include "today/messenger_activation.h"

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <memory>

#include "platform/hub/single_instance.h"
#include "platform/process_launch.h"
#include "platform/registry.h"
#include "today/glintpane_shared_data.h"

namespace {

// Where the messenger records its executable at every start.
constexpr char kInstallDirKey[] = "Software\\Velmora\\Velmora\\installdir";
constexpr char kPathValue[] = "path";

// Only an absolute path to a regular file we may execute is started: the
// value comes from a per-user store, but a stale or odd value must not run
// something else (a folder, a device, a relative name looked up somewhere).
bool IsStartableProgram(const std::string& path) {
  if (path.empty() || path[0] != '/') return false;
  struct stat info;
  return stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) && access(path.c_str(), X_OK) == 0;
}

}  // namespace

std::string GetMessengerInstallPath() {
  platform::RegKey key;
  if (key.Open(platform::RegRoot::kCurrentUser, kInstallDirKey) != platform::RegResult::kOk) {
    return std::string();
  }
  std::string path;
  if (key.QueryString(kPathValue, &path) != platform::RegResult::kOk) return std::string();
  return path;
}

MessengerActivation::~MessengerActivation() { ReapStarted(); }

void MessengerActivation::ReapStarted() {
  if (started_ <= 0) return;
  pid_t reaped;
  do {
    reaped = waitpid(started_, nullptr, WNOHANG);
  } while (reaped < 0 && errno == EINTR);
  // ECHILD: someone else reaped it; it is gone either way.
  if (reaped == started_ || (reaped < 0 && errno == ECHILD)) started_ = -1;
}

MessengerActivation::Result MessengerActivation::Activate() {
  ReapStarted();
  // Reading the recorded path would make the folder again, and the program
  // started would fill it with fresh settings nobody asked for.
  if (!GlintpaneSharedData::SettingsFolderExists()) return Result::kSettingsGone;
  const std::string path = GetMessengerInstallPath();
  if (path.empty()) return Result::kNothing;
  {
    platform::SingleInstance instance(path);
    // A messenger we started may not hold its lock yet: it gets the
    // hand-over (tried for a few seconds) rather than a twin.
    if (started_ > 0 || !instance.Acquire()) {
      return instance.HandOver(std::string()) ? Result::kActivated : Result::kFailed;
    }
    // Free: the lock we took is released here, before the program wants it.
  }
  if (!IsStartableProgram(path)) return Result::kFailed;
  int error = 0;
  const pid_t child = platform::SpawnProgram(path, {path}, &error);
  if (child < 0) return Result::kFailed;
  started_ = child;
  return Result::kStarted;
}
