// The three values the messenger and the status item share through a
// per-user mapped file: a refresh flag (byte at offset 0), the messenger's
// status (32 bits at offset 4) and the unread count (32 bits at offset 8).
// Each is read and written atomically; no lock is taken, as a process may
// end at any moment. Behind them the file names the settings folder it
// belongs to, so that it can go once that folder has gone.
#ifndef QUORVANE_TODAY_GLINTPANE_SHARED_DATA_H_
#define QUORVANE_TODAY_GLINTPANE_SHARED_DATA_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace platform {
class SharedSection;
}

class GlintpaneSharedData {
 public:
  static constexpr size_t kRefreshOffset = 0;
  static constexpr size_t kStatusOffset = 4;
  static constexpr size_t kUnreadOffset = 8;
  // The settings folder's length (32 bits, written after its bytes) and
  // its bytes.
  static constexpr size_t kFolderLengthOffset = 12;
  static constexpr size_t kFolderOffset = 16;
  static constexpr size_t kSize = 4096;
  // The file's name in the runtime folder: one per settings folder, so
  // that two messengers with settings of their own (QUORVANE_HOME) each
  // have their own item, and a host started with the same settings shows
  // and activates that messenger.
  static std::string FileName();

  // Status values; any other draws nothing.
  static constexpr int32_t kNotRunning = -1;
  static constexpr int32_t kOffline = 0;
  static constexpr int32_t kOnline = 1;
  static constexpr int32_t kBusy = 2;
  static constexpr int32_t kAway = 3;

  // |folder| empty: the user's runtime folder. Null when the file is refused
  // (not ours, not 0600, not a regular file) or cannot be mapped. The
  // current settings folder is recorded in the file.
  static std::unique_ptr<GlintpaneSharedData> Open(const std::string& folder = std::string());

  // Removes from |folder| (empty: the runtime folder) every state file whose
  // recorded settings folder no longer exists; returns how many went. A file
  // that records no folder, or one that does not belong to its name, stays.
  static int RemoveStatesOfGoneFolders(const std::string& folder = std::string());
  // Whether the current settings folder exists.
  static bool SettingsFolderExists();
  ~GlintpaneSharedData();

  // The settings folder recorded in the file; empty when none is.
  std::string settings_folder() const;

  int32_t status() const;
  int32_t unread() const;
  bool refresh_requested() const;

  void SetStatus(int32_t status);
  // Adds |delta| to the count, without bounds, as one atomic step.
  void AddUnread(int32_t delta);
  void SetUnread(int32_t count);
  void RequestRefresh();
  // Clears the flag; true when it was set.
  bool TakeRefresh();

 private:
  explicit GlintpaneSharedData(std::unique_ptr<platform::SharedSection> section);
  // Records |folder| unless a folder is recorded already or it does not fit.
  void RecordSettingsFolder(const std::string& folder);
  int32_t& Word(size_t offset) const;

  std::unique_ptr<platform::SharedSection> section_;
};

#endif  // QUORVANE_TODAY_GLINTPANE_SHARED_DATA_H_
