// The hub's preferences that the preference pages change: folders, chat
// view switches and the alert switches. Each is kept in memory and written
// to the registry (the chat view switches only when they change).
#include "app/main_app.h"
#include "app/registry_settings.h"

void CMainApp::SetSharedFolder(const QString& folder) {
  global_file_share_path_ = folder;
  registry_->SetGlobalFileSharePath(folder);
}

void CMainApp::SetReceivedFilesPath(const QString& folder) {
  received_files_path_ = folder;
  {
    std::lock_guard<std::mutex> lock(received_files_mutex_);
    received_files_utf8_ = ReceivedFilesFolderOrDownloads(folder);
  }
  registry_->SetReceivedFilesPath(folder);
}

void CMainApp::SetShowTimeStamp(bool on) {
  if (show_time_stamp_ == on) return;
  show_time_stamp_ = on;
  registry_->SetShowTimeStamp(on);
}

void CMainApp::SetShowSender(bool on) {
  if (show_sender_ == on) return;
  show_sender_ = on;
  registry_->SetShowSender(on);
}

void CMainApp::SetAlertPreferences(const AlertRecord& alerts) {
  alerts_ = alerts;
  registry_->SetAlertPreferences(alerts);
}
