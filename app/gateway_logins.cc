// The gateway logins' waits and retries.
#include "app/gateway_logins.h"

#include <utility>

// The network number is added to each base id, giving 1145 to 1148 for logins and 1140 to 1143 for
// registrations. The two ranges must stay apart.
GatewayLogins::GatewayLogins(Host* host, HubTimerHost* timers, std::function<time_t()> clock)
    : host_(host),
      clock_(std::move(clock)),
      login_timers_{{timers, kTimerLogin + 0},
                    {timers, kTimerLogin + 1},
                    {timers, kTimerLogin + 2},
                    {timers, kTimerLogin + 3}},
      register_timers_{{timers, kTimerRegister + 0},
                       {timers, kTimerRegister + 1},
                       {timers, kTimerRegister + 2},
                       {timers, kTimerRegister + 3}} {
  if (!clock_) clock_ = [] { return time(nullptr); };
}

void GatewayLogins::Login(int32_t network) {
  if (!host_->IsFirstAccountSignedIn()) return;
  if (network == kNetworkCount) {
    for (int32_t n = 0; n < kNetworkCount; ++n) GatewayLogin(n);
  } else if (IsNetwork(network)) {
    GatewayLogin(network);
  }
}

void GatewayLogins::GatewayLogin(int32_t network) {
  // Noted before the validity check, so an attempt at a gateway with an invalid JID counts as made
  // too.
  records_[network].last_attempt = clock_();
  const buzz::Jid gateway = GetGatewayJid(network);
  if (!gateway.IsValid()) return;
  // Started along with the query, so that silence from the gateway still leads to OnLoginTimer
  // after a minute.
  login_timers_[network].Start(kLoginWaitMs);
  host_->QueryGatewayRegistration(gateway);
}

// Chooses between asking now, asking later and doing nothing, from the time since the last query
// and since the gateway contact's last line. With a query 100 seconds ago and two attempts
// counted, the login timer is started for another minute.
void GatewayLogins::CheckGatewayPresence(const buzz::Status& status) {
  if (status.available || !IsGatewayJid(status.jid)) return;
  const int32_t network = GetGatewayNetwork(status.jid);
  if (!IsNetwork(network)) return;
  const std::optional<Contact> contact = host_->FindGatewayContact(network);
  if (!contact) return;
  Record& record = records_[network];
  const time_t now = clock_();
  // A network not asked yet has last_attempt 0, so on the system clock this is far beyond the long
  // wait.
  const int64_t since_attempt = static_cast<int64_t>(now - record.last_attempt);
  const int64_t since_contact = static_cast<int64_t>(now) - contact->last_line_time;
  // The gateway's own wait is 60000 seconds, not milliseconds.
  constexpr int64_t kLongWait = 60000;
  if (since_contact >= 30) {
    if (since_attempt >= kLongWait) {
      ++record.attempts;
      Login(network);
      return;
    }
  } else if (since_attempt >= kLongWait) {
    // The gateway sent a line less than 30 seconds ago, so it is left alone despite the long time
    // since the last query.
    return;
  }
  if (record.attempts < kMaxAttempts) login_timers_[network].Start(kLoginWaitMs);
}

void GatewayLogins::OnLoginTimer(int32_t network) {
  if (!IsNetwork(network)) return;
  // Stopped before anything else, because GatewayLogin below starts this same timer again;
  // stopping it afterwards would cancel the new wait.
  login_timers_[network].Stop();
  if (!host_->IsFirstAccountSignedIn()) return;
  const std::optional<Contact> contact = host_->FindGatewayContact(network);
  if (contact && contact->available) {
    // The gateway is back, so the next outage starts counting from zero.
    records_[network].attempts = 0;
    host_->SendPresence();
    return;
  }
  ++records_[network].attempts;
  GatewayLogin(network);
}

void GatewayLogins::OnRegisterTimer(int32_t network) {
  if (!IsNetwork(network)) return;
  register_timers_[network].Stop();
  // The account is looked up when the timer fires, not when it was set, so one emptied or switched
  // off during the 20 seconds is not registered.
  const LegacyAccountInfoStrt* legacy = host_->FindLegacyAccount(network);
  if (!legacy || legacy->user.isEmpty() || legacy->disable) return;
  if (!host_->IsFirstAccountSignedIn()) return;
  host_->RegisterWithGateway(GetGatewayJid(network), *legacy);
}

void GatewayLogins::CancelRegistrationRetry(int32_t network) {
  // The range check matters because callers may pass on GetGatewayNetwork's answer, which can be
  // kNetworkNone.
  if (IsNetwork(network)) register_timers_[network].Stop();
}

void GatewayLogins::RetryRegistrationLater(int32_t network) {
  if (IsNetwork(network)) register_timers_[network].Start(kRegisterRetryMs);
}
