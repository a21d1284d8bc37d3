// The hub's side of the data connection: asking for it, logging the idle
// accounts in once it is up, repeating a failed request, the hub's own
// notification line, the hand-over of a second start's command line, and
// the notification list the line lives in.
#include <QCoreApplication>

#include <algorithm>

#include "app/hub_windows.h"
#include "app/jabber.h"
#include "app/main_app.h"
#include "app/notification_info.h"
#include "platform/connection_manager.h"

namespace {

// How long the hub waits for a connection request before it leaves the
// answer to the manager's status message.
constexpr int32_t kConnectionWaitMs = 400;

}  // namespace

void CMainApp::DoLogin(bool register_on_login) {
  KillTimer(kTimerReconnect);
  if (network_up_) {
    login_pending_ = false;
    for (const auto& account : accounts_) {
      if (account->GetState() == kAccountIdle) account->Login(register_on_login);
    }
    return;
  }
  login_pending_ = true;
  // With a connection requested, its status report completes the login.
  if (connection_handle_ == 0) DoConnection();
}

int32_t CMainApp::DoConnection() {
  if (connection_handle_ != 0) OnConnMgrStatus(platform::ConnectionManager::kDisconnected);
  connection_handle_ = connection_manager_->Establish();
  if (connection_handle_ == 0) {
    // The request could not even be made: retried like one that failed.
    ++connection_retries_;
    AddNotification(this, NotificationInfoStruct::kPersistent);
    login_pending_ = false;
    const int32_t n = connection_retries_;
    SetTimer(kTimerReconnect, n < 5 ? 1000u << n : 60000u);
    return -1;
  }
  AddNotification(this, NotificationInfoStruct::kPersistent);
  uint32_t status = 0;
  if (connection_manager_->WaitForSettled(connection_handle_, kConnectionWaitMs) &&
      connection_manager_->QueryStatus(connection_handle_, &status)) {
    OnConnMgrStatus(status);
  }
  return 0;
}

void CMainApp::OnConnMgrStatusMessage() {
  if (connection_handle_ == 0) return;
  uint32_t status = 0;
  if (connection_manager_->QueryStatus(connection_handle_, &status)) OnConnMgrStatus(status);
}

void CMainApp::OnConnMgrStatus(uint32_t status) {
  if (status & platform::ConnectionManager::kConnected) {
    if (network_up_) return;
    network_up_ = true;
    connection_retries_ = 0;
    AddNotification(this, NotificationInfoStruct::kTransient);
    if (login_pending_) {
      login_pending_ = false;
      DoLogin(register_on_login_.load());
    }
    return;
  }
  if (!(status & platform::ConnectionManager::kDisconnected)) return;
  if (connection_handle_ == 0) return;
  network_up_ = false;
  connection_manager_->Release(connection_handle_, true);
  connection_handle_ = 0;
  if (login_pending_) {
    const int32_t n = ++connection_retries_;
    AddNotification(this, NotificationInfoStruct::kPersistent);
    login_pending_ = false;
    SetTimer(kTimerReconnect, n < 5 ? 1000u << n : 60000u);
    return;
  }
  // Whether the stream survived the change shows in the ping's answer.
  CJabber* first = GetFirstAccount();
  if (first && first->GetState() == kAccountSignedIn) first->SendPing();
}

void CMainApp::StopReconnecting() {
  KillTimer(kTimerReconnect);
  login_pending_ = false;
  reconnect_counter_.store(0);
  unreachable_told_ = false;
}

void CMainApp::Reconnect() {
  reconnect_counter_.store(0);
  DoLogin(register_on_login_.load());
}

void CMainApp::StartLoginTimer() { SetTimer(kTimerFirstLogin, 10); }

void CMainApp::OnCommandLineHandOver(const QString& command_line) {
  // Only the main window acts on a hand-over, and only on the one command
  // the run-at-time service gives.
  if (!main_window_) return;
  main_window_->BringToFront();
  if (command_line != QLatin1String(kRunAtTimeCommand)) return;
  DoLogin(register_on_login_.load());
}

QString CMainApp::GetNotificationText() {
  if (network_up_) return QString::fromLatin1(kTextConnected);
  if (connection_handle_ != 0) {
    return QString::fromLatin1(kTextConnecting).arg(connection_retries_);
  }
  return QString::fromLatin1(kTextReconnecting);
}
