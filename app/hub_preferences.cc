// Reading and storing the hub's preferences.
#include "app/hub_preferences.h"

#include <QStandardPaths>

#include "app/maker_defaults.h"
#include "app/registry_settings.h"
#include "net/xmpp/status.h"

// Loads the preferences from the registry in one pass and passes later changes on to it, memory
// first and registry second. Values that other threads read are atomics or are copied under
// mutex_, which is never held across a registry call; the other members have no lock and rely on
// staying on one thread. Two values are adjusted on their way in: a sharing status is replaced
// before it becomes the default, and an empty received-files folder is resolved to a real one.
HubPreferences::HubPreferences(CRegistrySettings* registry) : registry_(registry) {}

namespace {

std::string FolderOrDownloads(const QString& folder) {
  if (!folder.isEmpty()) return folder.toStdString();
  return QStandardPaths::writableLocation(QStandardPaths::DownloadLocation).toStdString();
}

}  // namespace

void HubPreferences::Read() {
  QString text;
  int32_t show = buzz::Status::SHOW_ONLINE;
  registry_->GetDefaultStatus(&text, &show);
  // Stored so by an earlier version, a default may still claim sharing.
  AsDefaultStatus(&text, &show);
  QString nickname;
  registry_->GetNickname(&nickname);
  {
    // Text and type change under one lock, so GetDefaultStatus on another thread can't pair the
    // new text with the old type.
    std::lock_guard<std::mutex> lock(mutex_);
    default_status_text_ = text;
    default_status_type_ = show;
    nickname_ = nickname;
  }
  registry_->GetServiceAddress(&service_address_);
  // The fallback stays in memory and isn't written back, so the next Read chooses again. An empty
  // environment variable counts as unset.
  if (service_address_.isEmpty()) {
    // A newcomer's test server (scripts/run --local-server) has its own.
    const QByteArray local = qgetenv("QUORVANE_DEFAULT_CONFERENCE");
    service_address_ = local.isEmpty() ? QString::fromUtf8(kDefaultConferenceService) : QString::fromUtf8(local);
  }
  registry_->GetShowOnline(&show_online_only_);
  registry_->GetReceivedFilesPath(&received_files_path_);
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // received_files_path_ keeps the user's choice, possibly empty, for the UI thread; this
    // resolved copy is the one other threads may read.
    received_files_folder_ = FolderOrDownloads(received_files_path_);
  }
  registry_->GetGlobalFileSharePath(&global_file_share_path_);
  file_transfer_disabled_.store(registry_->GetFileTransferDisabled());
  registry_->GetMultipleTabs(&multiple_tabs_);
  registry_->GetCompactBuddyList(&compact_buddy_list_);
  call_disabled_.store(registry_->GetCallDisabled());
  registry_->GetShowSender(&show_sender_);
  registry_->GetShowTimeStamp(&show_time_stamp_);
}

void HubPreferences::SetShowOnlineOnly(bool on) {
  show_online_only_ = on;
  registry_->SetShowOnline(on);
}

bool HubPreferences::SetCompactBuddyList(bool on) {
  // An unchanged value skips the registry write, and the false result tells the caller that
  // nothing changed.
  if (compact_buddy_list_ == on) return false;
  compact_buddy_list_ = on;
  registry_->SetCompactBuddyList(on);
  return true;
}

bool HubPreferences::SetMultipleTabs(bool on) {
  if (multiple_tabs_ == on) return false;
  multiple_tabs_ = on;
  registry_->SetMultipleTabs(on);
  return true;
}

void HubPreferences::SetShowTimeStamp(bool on) {
  if (show_time_stamp_ == on) return;
  show_time_stamp_ = on;
  registry_->SetShowTimeStamp(on);
}

void HubPreferences::SetShowSender(bool on) {
  if (show_sender_ == on) return;
  show_sender_ = on;
  registry_->SetShowSender(on);
}

void HubPreferences::SetReceivedFilesPath(const QString& folder) {
  received_files_path_ = folder;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    received_files_folder_ = FolderOrDownloads(folder);
  }
  registry_->SetReceivedFilesPath(folder);
}

void HubPreferences::SetGlobalFileSharePath(const QString& folder) {
  global_file_share_path_ = folder;
  registry_->SetGlobalFileSharePath(folder);
}

void HubPreferences::SetFileTransferDisabled(bool disabled) {
  file_transfer_disabled_.store(disabled);
  registry_->SetFileTransferDisabled(disabled);
}

void HubPreferences::SetServiceAddress(const QString& address) {
  service_address_ = address;
  registry_->SetServiceAddress(address);
}

bool HubPreferences::SetCallDisabled(bool disabled) {
  // The exchange sets the switch and yields its old value in one step, so of two threads disabling
  // calls at once, one gets false back and stores, while the other gets true and returns early.
  if (call_disabled_.exchange(disabled) == disabled) return false;
  registry_->SetCallDisabled(disabled);
  return true;
}

void HubPreferences::GetDefaultStatus(QString* text, int32_t* show) const {
  std::lock_guard<std::mutex> lock(mutex_);
  *text = default_status_text_;
  *show = default_status_type_;
}

void HubPreferences::SetDefaultStatus(const QString& chosen_text, int32_t chosen_show) {
  QString text = chosen_text;
  int32_t show = chosen_show;
  // Converted before both writes, so memory and registry hold the same status.
  AsDefaultStatus(&text, &show);
  {
    std::lock_guard<std::mutex> lock(mutex_);
    default_status_text_ = text;
    default_status_type_ = show;
  }
  registry_->SetDefaultStatus(text, show);
}

void HubPreferences::AsDefaultStatus(QString* text, int32_t* show) {
  // The whole text must match, case included; any other status keeps its text and type.
  if (*text != QLatin1String(kFileShareOnStatus)) return;
  *text = QStringLiteral("Available");
  *show = buzz::Status::SHOW_ONLINE;
}

QString HubPreferences::GetNickname(const QString& fallback) {
  std::lock_guard<std::mutex> lock(mutex_);
  // With nothing set, a first call with "ann" returns "ann", and a later one with "bob" still
  // does. An empty fallback settles nothing, so the next call tries its own.
  if (nickname_.isEmpty()) nickname_ = fallback;
  return nickname_;
}

void HubPreferences::SetNickname(const QString& nickname) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    nickname_ = nickname;
  }
  registry_->SetNickname(nickname);
}

std::string HubPreferences::received_files_folder() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return received_files_folder_;
}
