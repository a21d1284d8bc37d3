// The hub's data connection and reconnection: asks the connection manager
// for a connection, logs the idle accounts in once it is up, repeats a
// failed request with a growing wait, and times how long a session lasts
// before the reconnect back-off starts again from the beginning.
#ifndef QUORVANE_APP_HUB_RECONNECTOR_H_
#define QUORVANE_APP_HUB_RECONNECTOR_H_

#include <QString>

#include <atomic>
#include <cstdint>
#include <memory>

#include "app/hub_timer.h"
#include "platform/connection_manager.h"

class HubReconnector {
 public:
  // What the reconnector asks of the hub, UI thread.
  class Host {
   public:
    virtual ~Host() = default;
    virtual void LoginIdleAccounts(bool register_on_login) = 0;
    // The hub's own line in the notification list changed (its type: a
    // NotificationInfoStruct kind).
    virtual void ShowConnectionNotice(int32_t type) = 0;
    virtual bool IsAnyAccountSignedIn() = 0;
    // Asks a signed-in first account whether its stream survived.
    virtual void PingFirstAccount() = 0;
  };

  static constexpr uint32_t kTimerFirstLogin = 1135;
  static constexpr uint32_t kTimerReconnect = 1238;
  static constexpr uint32_t kTimerStableSession = 1240;
  // A session that stays up this long resets the reconnect back-off.
  static constexpr uint32_t kStableSessionMs = 60000;
  // How long a connection request is waited for before its answer is left
  // to the manager's status message.
  static constexpr int32_t kConnectionWaitMs = 400;

  // The texts of the hub's notification line.
  static constexpr char kTextConnected[] = "Connected to Internet";
  static constexpr char kTextConnecting[] = "Connecting to Internet (%1)";
  static constexpr char kTextReconnecting[] = "Reconnecting to Internet...";

  HubReconnector(Host* host, HubTimerHost* timers,
                 std::unique_ptr<platform::ConnectionManager> manager);
  ~HubReconnector();
  HubReconnector(const HubReconnector&) = delete;
  HubReconnector& operator=(const HubReconnector&) = delete;

  // UI thread.
  // Logs every idle account in, or first obtains a data connection.
  void DoLogin(bool register_on_login);
  void DoLogin() { DoLogin(register_on_login_.load()); }
  // Asks the manager for a connection; -1 when not even the request could
  // be made (it is then repeated like a failed one).
  int32_t DoConnection();
  void OnConnMgrStatus(uint32_t status);
  // The manager said its status changed: read it.
  void OnStatusMessage();
  // A login the user asked for: the back-off starts again.
  void Reconnect();
  void StartLoginTimer() { first_login_.Start(10); }
  void OnLoginTimer(uint32_t timer_id);
  // A session dropped without the user asking: the next login waits for
  // the reconnect timer, whose period grows with each drop.
  void StartReconnectTimer() { reconnect_.Start(NextReconnectPeriod()); }
  // A login waits for the reconnect timer (the user may stop it).
  bool IsReconnectPending() const { return reconnect_.running(); }
  // The user's Logout between two attempts: no further attempt follows.
  void StopReconnecting() {
    reconnect_.Stop();
    login_pending_ = false;
    ResetBackOff();
  }
  void OnSignedIn() { stable_session_.Start(kStableSessionMs); }
  void OnAllSignedOut() { stable_session_.Stop(); }
  void OnStableSessionTimer();
  // Stops the login timers (the program is closing).
  void StopTimers();
  // Lets the connection go and stops listening to the manager.
  void Shutdown();
  QString GetNotificationText() const;

  // The wait before the next login after a drop, which grows with each
  // drop (2 s to 60 s).
  uint32_t NextReconnectPeriod();

  // Any thread.
  void ResetBackOff() { reconnect_counter_.store(0); }
  void StopListening() { manager_->RegisterForStatus(nullptr); }

  platform::ConnectionManager* manager() const { return manager_.get(); }
  bool IsNetworkUp() const { return network_up_; }
  int32_t GetConnectionRetries() const { return connection_retries_; }
  int32_t GetReconnectCounter() const { return reconnect_counter_.load(); }
  bool GetRegisterOnLogin() const { return register_on_login_.load(); }
  void SetRegisterOnLogin(bool on) { register_on_login_.store(on); }

 private:
  // The wait before the |n|th repeat of a failed connection request.
  static uint32_t RetryPeriod(int32_t n) { return n < 5 ? 1000u << n : 60000u; }
  void RetryLater();

  Host* host_;
  std::unique_ptr<platform::ConnectionManager> manager_;
  HubTimer first_login_;
  HubTimer reconnect_;
  HubTimer stable_session_;
  uint32_t connection_handle_ = 0;
  bool network_up_ = false;
  bool login_pending_ = false;
  int32_t connection_retries_ = 0;
  // The drops in a row the back-off has counted (at most 6).
  std::atomic<int32_t> reconnect_counter_{0};
  std::atomic<bool> register_on_login_{false};
};

#endif  // QUORVANE_APP_HUB_RECONNECTOR_H_
