// The hub's preferences that the preference pages change: folders, chat
// view switches, the chat font size and colours, and the alert switches.
// Each is kept in memory and written to the registry (the ones the pages
// write on every confirmation only when they change).
#include "app/buddy_collection.h"
#include "app/hub_windows.h"
#include "app/main_app.h"
#include "app/registry_settings.h"

void CMainApp::SetSharedFolder(const QString& folder) {
  global_file_share_path_ = folder;
  registry_->SetGlobalFileSharePath(folder);
}

void CMainApp::SetReceivedFilesPath(const QString& folder) {
  received_files_path_ = folder;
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

void CMainApp::SetChatFontSize(int32_t size) {
  if (size < 0 || size > 2 || size == chat_font_size_) return;
  chat_font_size_ = size;
  registry_->SetSelectFont(size);
  // The chat lists and the buddy list re-measure with the new font.
  fonts_changed_ = true;
  buddies_->RelayoutAll();
  if (HubBuddyListView* view = BuddyListView()) {
    view->SetRowHeight();
    view->FitNameColumn();
  }
}

void CMainApp::SetSelectColor(uint32_t color) {
  if (select_color_ == color) return;
  select_color_ = color;
  registry_->SetSelectColor(color);
}

void CMainApp::SetBuddyTextColor(uint32_t color) {
  if (buddy_text_color_ == color) return;
  buddy_text_color_ = color;
  registry_->SetBuddyTextColor(color);
}

void CMainApp::SetMyBackgroundColor(uint32_t color) {
  if (my_background_color_ == color) return;
  my_background_color_ = color;
  registry_->SetMySaysBackgroundColor(color);
}

void CMainApp::SetYourBackgroundColor(uint32_t color) {
  if (your_background_color_ == color) return;
  your_background_color_ = color;
  registry_->SetYourSaysBackgroundColor(color);
}

void CMainApp::SetAlertPreferences(const AlertRecord& alerts) {
  alerts_ = alerts;
  registry_->SetAlertPreferences(alerts);
}
