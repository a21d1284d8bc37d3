// The preferences the hub keeps in memory: read once from the registry,
// each stored again the moment it changes. The default status, the nickname
// and the call and file-transfer switches are read on the accounts' threads
// too; everything else belongs to the UI thread.
#ifndef QUORVANE_APP_HUB_PREFERENCES_H_
#define QUORVANE_APP_HUB_PREFERENCES_H_

#include <QString>

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>

class CRegistrySettings;

// The status text that says the file-share bot answers every buddy.
inline constexpr char kFileShareOnStatus[] = "File share on";

class HubPreferences {
 public:
  // |registry| outlives the preferences.
  explicit HubPreferences(CRegistrySettings* registry);

  // What is not stored keeps the program's default.
  void Read();

  // UI thread. The setters of switches return whether anything changed.
  bool show_online_only() const { return show_online_only_; }
  void SetShowOnlineOnly(bool on);
  bool compact_buddy_list() const { return compact_buddy_list_; }
  bool SetCompactBuddyList(bool on);
  bool multiple_tabs() const { return multiple_tabs_; }
  bool SetMultipleTabs(bool on);
  bool show_time_stamp() const { return show_time_stamp_; }
  void SetShowTimeStamp(bool on);
  bool show_sender() const { return show_sender_; }
  void SetShowSender(bool on);
  const QString& received_files_path() const { return received_files_path_; }
  void SetReceivedFilesPath(const QString& folder);
  const QString& global_file_share_path() const { return global_file_share_path_; }
  void SetGlobalFileSharePath(const QString& folder);
  void SetFileTransferDisabled(bool disabled);
  // The default conference service.
  const QString& service_address() const { return service_address_; }
  void SetServiceAddress(const QString& address);

  // Any thread.
  bool call_disabled() const { return call_disabled_.load(); }
  bool SetCallDisabled(bool disabled);
  bool file_transfer_disabled() const { return file_transfer_disabled_.load(); }
  // Where received files go, in UTF-8: the chosen folder, or the desktop's
  // download folder when none is set (never a temporary folder).
  std::string received_files_folder() const;
  void GetDefaultStatus(QString* text, int32_t* show) const;
  void SetDefaultStatus(const QString& text, int32_t show);
  // What a default status keeps of the status |text| with |show|: sharing
  // ends with every sign-out, so a sign-in never starts with "File share
  // on"; what stays of it is the plain available status under it.
  static void AsDefaultStatus(QString* text, int32_t* show);
  // An empty nickname becomes |fallback| the first time it is asked for and
  // stays that (in memory; the stored one stays empty).
  QString GetNickname(const QString& fallback);
  void SetNickname(const QString& nickname);

 private:
  CRegistrySettings* registry_;
  bool show_online_only_ = false;
  bool compact_buddy_list_ = false;
  bool multiple_tabs_ = false;
  bool show_time_stamp_ = false;
  bool show_sender_ = false;
  QString received_files_path_;
  QString global_file_share_path_;
  QString service_address_;
  std::atomic<bool> call_disabled_{false};
  std::atomic<bool> file_transfer_disabled_{false};
  mutable std::mutex mutex_;
  QString nickname_;
  std::string received_files_folder_;
  QString default_status_text_;
  int32_t default_status_type_ = 5;
};

#endif  // QUORVANE_APP_HUB_PREFERENCES_H_
