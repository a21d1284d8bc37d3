// Keeps the legacy-network gateways logged in: after the account's login each
// gateway is asked for its registration; a gateway that stays silent or goes
// unavailable is asked again after a wait, a few times at most; a gateway
// that lost the registration is registered again later.
#ifndef QUORVANE_APP_GATEWAY_LOGINS_H_
#define QUORVANE_APP_GATEWAY_LOGINS_H_

#include <cstdint>
#include <ctime>
#include <functional>
#include <optional>

#include "app/gateway_jids.h"
#include "app/hub_records.h"
#include "app/hub_timer.h"
#include "net/xmpp/jid.h"
#include "net/xmpp/status.h"

class GatewayLogins {
 public:
  // The gateway's own contact in the buddy list.
  struct Contact {
    bool available = false;
    // When it last sent a line (seconds, the clock's scale).
    int64_t last_line_time = 0;
  };

  // What the gateway logins ask of the hub, UI thread. All of it concerns
  // the first account.
  class Host {
   public:
    virtual ~Host() = default;
    virtual bool IsFirstAccountSignedIn() = 0;
    virtual void QueryGatewayRegistration(const buzz::Jid& gateway) = 0;
    virtual void RegisterWithGateway(const buzz::Jid& gateway,
                                     const LegacyAccountInfoStrt& legacy) = 0;
    virtual void SendPresence() = 0;
    virtual std::optional<Contact> FindGatewayContact(int32_t network) = 0;
    // Null when there is none for |network|.
    virtual const LegacyAccountInfoStrt* FindLegacyAccount(int32_t network) = 0;
  };

  static constexpr uint32_t kTimerRegister = 1140;  // + network
  static constexpr uint32_t kTimerLogin = 1145;     // + network
  static constexpr uint32_t kLoginWaitMs = 60000;
  static constexpr uint32_t kRegisterRetryMs = 20000;
  // Asked again at most this many times while the gateway stays away.
  static constexpr int32_t kMaxAttempts = 6;

  GatewayLogins(Host* host, HubTimerHost* timers, std::function<time_t()> clock);

  // |network| 0-3, or kNetworkCount for all four; nothing unless the first
  // account is signed in.
  void Login(int32_t network);
  // A gateway that went unavailable is asked again, at once or later.
  void CheckGatewayPresence(const buzz::Status& status);
  void OnLoginTimer(int32_t network);
  void OnRegisterTimer(int32_t network);
  // The gateway answered with its registration: no retry pending any more.
  void CancelRegistrationRetry(int32_t network);
  // The gateway dropped the registration: register again a little later.
  void RetryRegistrationLater(int32_t network);

  int32_t attempts(int32_t network) const { return records_[network].attempts; }

 private:
  struct Record {
    time_t last_attempt = 0;
    int32_t attempts = 0;
  };
  static bool IsNetwork(int32_t network) { return network >= 0 && network < kNetworkCount; }
  void GatewayLogin(int32_t network);

  Host* host_;
  std::function<time_t()> clock_;
  Record records_[kNetworkCount];
  HubTimer login_timers_[kNetworkCount];
  HubTimer register_timers_[kNetworkCount];
};

#endif  // QUORVANE_APP_GATEWAY_LOGINS_H_
