// The data connection, the login once it is up, and the back-off of
// repeated connection requests and dropped sessions.
#include "app/hub_reconnector.h"

#include <algorithm>
#include <utility>

#include "app/notification_info.h"

// Carries a login through to a working connection and repeats what fails. DoLogin logs in at once
// when the network is up; otherwise it marks the login pending and requests a connection, whose
// outcome reaches OnConnMgrStatus from the short wait in DoConnection or later from
// OnStatusMessage. Success completes the pending login, while failure leads through RetryLater and
// its timer back to DoLogin. Failed requests and dropped sessions are counted apart, and a zero
// handle means that no connection is held.
HubReconnector::HubReconnector(Host* host, HubTimerHost* timers,
                               std::unique_ptr<platform::ConnectionManager> manager)
    : host_(host),
      manager_(std::move(manager)),
      first_login_(timers, kTimerFirstLogin),
      reconnect_(timers, kTimerReconnect),
      stable_session_(timers, kTimerStableSession) {
  if (!manager_) manager_ = std::make_unique<platform::DesktopConnectionManager>();
}

HubReconnector::~HubReconnector() { Shutdown(); }

void HubReconnector::Shutdown() {
  manager_->RegisterForStatus(nullptr);
  // The zeroed handle makes a second call harmless, as when the destructor follows an explicit
  // Shutdown.
  if (connection_handle_ == 0) return;
  manager_->Release(connection_handle_, true);
  connection_handle_ = 0;
}

void HubReconnector::DoLogin(bool register_on_login) {
  reconnect_.Stop();
  if (network_up_) {
    login_pending_ = false;
    host_->LoginIdleAccounts(register_on_login);
    return;
  }
  // Set before the request, because DoConnection may call OnConnMgrStatus before it returns, and
  // that reads the flag.
  login_pending_ = true;
  // With a connection requested, its status report completes the login.
  if (connection_handle_ == 0) DoConnection();
}

int32_t HubReconnector::DoConnection() {
  // A connection still held takes the loss path first, which releases its handle before the new
  // one overwrites it.
  if (connection_handle_ != 0) OnConnMgrStatus(platform::ConnectionManager::kDisconnected);
  connection_handle_ = manager_->Establish();
  if (connection_handle_ == 0) {
    // The request could not even be made: repeated like one that failed.
    ++connection_retries_;
    RetryLater();
    return -1;
  }
  host_->ShowConnectionNotice(NotificationInfoStruct::kPersistent);
  uint32_t status = 0;
  if (manager_->WaitForSettled(connection_handle_, kConnectionWaitMs) &&
      manager_->QueryStatus(connection_handle_, &status)) {
    OnConnMgrStatus(status);
  }
  return 0;
}

void HubReconnector::RetryLater() {
  host_->ShowConnectionNotice(NotificationInfoStruct::kPersistent);
  login_pending_ = false;
  // The first failure waits 2000 ms, the fourth 16000 ms, and from the fifth on 60000 ms.
  reconnect_.Start(RetryPeriod(connection_retries_));
}

void HubReconnector::OnStatusMessage() {
  if (connection_handle_ == 0) return;
  uint32_t status = 0;
  if (manager_->QueryStatus(connection_handle_, &status)) OnConnMgrStatus(status);
}

void HubReconnector::OnConnMgrStatus(uint32_t status) {
  if (status & platform::ConnectionManager::kConnected) {
    if (network_up_) return;
    network_up_ = true;
    connection_retries_ = 0;
    host_->ShowConnectionNotice(NotificationInfoStruct::kTransient);
    if (login_pending_) {
      login_pending_ = false;
      DoLogin();
    }
    return;
  }
  if (!(status & platform::ConnectionManager::kDisconnected)) return;
  // A repeated disconnect report stops here, so the handle isn't released twice and one failure
  // isn't counted as two.
  if (connection_handle_ == 0) return;
  network_up_ = false;
  manager_->Release(connection_handle_, true);
  connection_handle_ = 0;
  if (login_pending_) {
    ++connection_retries_;
    RetryLater();
    return;
  }
  // Whether the stream survived the change shows in the ping's answer.
  host_->PingFirstAccount();
}

void HubReconnector::Reconnect() {
  ResetBackOff();
  DoLogin();
}

void HubReconnector::OnLoginTimer(uint32_t timer_id) {
  (timer_id == kTimerFirstLogin ? first_login_ : reconnect_).Stop();
  DoLogin();
}

void HubReconnector::OnStableSessionTimer() {
  stable_session_.Stop();
  if (host_->IsAnyAccountSignedIn()) ResetBackOff();
}

void HubReconnector::StopTimers() {
  reconnect_.Stop();
  first_login_.Stop();
}

uint32_t HubReconnector::NextReconnectPeriod() {
  // From 0 the periods run 2000, 4000, 8000, 16000 and 32000 ms; the sixth would be 64000 and is
  // cut to 60000. Holding the count at 6 keeps the shift in range.
  const int32_t next = std::min(reconnect_counter_.load() + 1, 6);
  reconnect_counter_.store(next);
  return std::min<uint32_t>(1000u << next, 60000u);
}

QString HubReconnector::GetNotificationText() const {
  if (network_up_) return QString::fromLatin1(kTextConnected);
  if (connection_handle_ != 0) return QString::fromLatin1(kTextConnecting).arg(connection_retries_);
  return QString::fromLatin1(kTextReconnecting);
}
