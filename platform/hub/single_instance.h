// One running instance per executable, settings folder and user. The first
// start holds an exclusive lock on a file and listens on a Unix-domain
// socket, both in a private (0700) runtime folder of the user and named from
// the executable's path and the settings folder; a second start sends its command line over the socket, waits until
// the first has handled it, and ends. The first takes command lines only
// from processes of its own user, and only of a bounded size.
#ifndef QUORVANE_PLATFORM_HUB_SINGLE_INSTANCE_H_
#define QUORVANE_PLATFORM_HUB_SINGLE_INSTANCE_H_

#include <QString>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>

class QSocketNotifier;

namespace platform {

// The instance name of an executable: its full path with every backslash
// made a slash.
std::string InstanceNameForPath(const std::string& executable_path);

// The user's runtime folder for the program, made 0700 when missing:
// $XDG_RUNTIME_DIR/quorvane, else /tmp/quorvane-<uid>. Empty when it cannot
// be made, or exists but is not a folder of ours that only we can enter.
std::string InstanceRuntimeFolder();

// A short name (32 hex digits) for the current settings folder: files in the
// runtime folder that belong to one set of settings carry it.
std::string SettingsFolderDigest();
// The same for the settings folder |folder|.
std::string SettingsFolderDigestOf(const std::string& folder);

class SingleInstance {
 public:
  // Longest command line taken; a longer one is refused.
  static constexpr uint32_t kMaxCommandLineBytes = 64 * 1024;
  // A second start tries this often, a second apart, to reach the first.
  static constexpr int kHandOverTries = 3;

  // |folder| empty: InstanceRuntimeFolder().
  explicit SingleInstance(const std::string& executable_path, const std::string& folder = {});
  ~SingleInstance();
  SingleInstance(const SingleInstance&) = delete;
  SingleInstance& operator=(const SingleInstance&) = delete;

  // Takes the lock: true when no other instance holds it. Without a usable
  // folder or lock file the program runs as the only instance, so true too.
  // The first start also removes the lock and socket files that instances
  // which have ended left behind, and counts those still running.
  bool Acquire();
  // Other instances (other executables or settings folders) running when
  // Acquire took the lock.
  int others_running() const { return others_running_; }

  // Second start: sends |command_line| (UTF-8) to the first instance and
  // waits for its answer. False when no instance could be reached in
  // kHandOverTries tries or it refused.
  bool HandOver(const std::string& command_line);

  // First start: listens for second starts on the calling thread's Qt event
  // loop; |on_command_line| runs there for each accepted command line,
  // before the sender is answered.
  bool Listen(std::function<void(const QString&)> on_command_line);

  const std::string& lock_path() const { return lock_path_; }
  const std::string& socket_path() const { return socket_path_; }

 private:
  struct Peer;
  void OnAcceptReady();
  void OnPeerReady(int fd);
  void DropPeer(int fd);
  // Removes the files of ended instances; gives how many others run.
  int SweepEndedInstances() const;

  std::string folder_;
  std::string lock_path_;
  std::string socket_path_;
  int lock_fd_ = -1;
  int others_running_ = 0;
  int listen_fd_ = -1;
  std::unique_ptr<QSocketNotifier> listen_notifier_;
  std::map<int, std::unique_ptr<Peer>> peers_;
  std::function<void(const QString&)> on_command_line_;
};

}  // namespace platform

#endif  // QUORVANE_PLATFORM_HUB_SINGLE_INSTANCE_H_
