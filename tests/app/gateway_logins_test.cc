// The gateway logins on a virtual clock: every gateway is asked after the
// account's login and asked again while it stays away, a few times at most;
// a gateway that goes away soon after a line waits for the long wait; a lost
// registration is registered again later with the stored account.
#include "app/gateway_logins.h"

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/recording_timers.h"

namespace {

using testing_support::RecordingTimers;

class FakeHost : public GatewayLogins::Host {
 public:
  bool IsFirstAccountSignedIn() override { return signed_in; }
  void QueryGatewayRegistration(const buzz::Jid& gateway) override {
    queries.push_back(gateway.ToString());
  }
  void RegisterWithGateway(const buzz::Jid& gateway, const LegacyAccountInfoStrt& legacy) override {
    registrations.push_back(gateway.ToString() + " " + legacy.user.toStdString());
  }
  void SendPresence() override { ++presences; }
  std::optional<GatewayLogins::Contact> FindGatewayContact(int32_t network) override {
    auto it = contacts.find(network);
    if (it == contacts.end()) return std::nullopt;
    return it->second;
  }
  const LegacyAccountInfoStrt* FindLegacyAccount(int32_t network) override {
    auto it = legacy.find(network);
    return it == legacy.end() ? nullptr : &it->second;
  }

  bool signed_in = true;
  std::vector<std::string> queries;
  std::vector<std::string> registrations;
  int presences = 0;
  std::map<int32_t, GatewayLogins::Contact> contacts;
  std::map<int32_t, LegacyAccountInfoStrt> legacy;
};

class GatewayLoginsTest : public ::testing::Test {
 protected:
  GatewayLoginsTest() : logins_(&host_, &timers_, [this] { return now_; }) { ResetGatewayJids(); }
  ~GatewayLoginsTest() override { ResetGatewayJids(); }

  static uint32_t LoginTimer(int32_t network) { return GatewayLogins::kTimerLogin + network; }
  buzz::Status Unavailable(int32_t network) {
    buzz::Status status;
    status.jid = GetGatewayJid(network);
    status.available = false;
    return status;
  }

  FakeHost host_;
  RecordingTimers timers_;
  time_t now_ = 1000000;
  GatewayLogins logins_;
};

TEST_F(GatewayLoginsTest, EveryGatewayIsAskedAfterLoginAndAgainWhileItStaysAway) {
  host_.signed_in = false;
  logins_.Login(kNetworkCount);
  EXPECT_TRUE(host_.queries.empty());
  host_.signed_in = true;
  logins_.Login(kNetworkCount);
  ASSERT_EQ(host_.queries.size(), 4u);
  EXPECT_EQ(timers_.Period(LoginTimer(kNetworkIcq)), GatewayLogins::kLoginWaitMs);
  // No answer and no contact: asked again, the attempt counted.
  logins_.OnLoginTimer(kNetworkIcq);
  EXPECT_EQ(host_.queries.size(), 5u);
  EXPECT_EQ(logins_.attempts(kNetworkIcq), 1);
  // Its contact came online: presence is sent and the count starts again.
  host_.contacts[kNetworkIcq] = {true, now_};
  logins_.OnLoginTimer(kNetworkIcq);
  EXPECT_EQ(host_.presences, 1);
  EXPECT_EQ(logins_.attempts(kNetworkIcq), 0);
  EXPECT_FALSE(timers_.IsRunning(LoginTimer(kNetworkIcq)));
}

TEST_F(GatewayLoginsTest, AGatewayThatGoesAwayIsAskedAgainOnlyAfterTheLongWaitAndAFewTimes) {
  // The default gateways share one domain: the first network that has it
  // answers for all of them.
  const int32_t network = GetGatewayNetwork(GetGatewayJid(kNetworkMsn));
  logins_.Login(network);
  timers_.running.clear();
  host_.contacts[network] = {false, now_ - 60};
  // Soon after the last attempt: only the timer.
  logins_.CheckGatewayPresence(Unavailable(network));
  EXPECT_TRUE(timers_.IsRunning(LoginTimer(network)));
  EXPECT_EQ(host_.queries.size(), 1u);
  // The long wait (60000 seconds) is over: asked at once.
  now_ += 60000;
  logins_.CheckGatewayPresence(Unavailable(network));
  EXPECT_EQ(host_.queries.size(), 2u);
  EXPECT_EQ(logins_.attempts(network), 1);
  // Available presences and other senders change nothing.
  buzz::Status available = Unavailable(network);
  available.available = true;
  logins_.CheckGatewayPresence(available);
  buzz::Status other;
  other.jid = buzz::Jid("bob@localhost");
  logins_.CheckGatewayPresence(other);
  EXPECT_EQ(host_.queries.size(), 2u);
  // After six attempts the timer is not started any more.
  for (int i = 0; i < 5; ++i) logins_.OnLoginTimer(network);
  timers_.running.clear();
  logins_.CheckGatewayPresence(Unavailable(network));
  EXPECT_FALSE(timers_.IsRunning(LoginTimer(network)));
}

TEST_F(GatewayLoginsTest, ALostRegistrationIsRegisteredAgainLaterWithTheStoredAccount) {
  const uint32_t timer = GatewayLogins::kTimerRegister + kNetworkYahoo;
  logins_.RetryRegistrationLater(kNetworkYahoo);
  EXPECT_EQ(timers_.Period(timer), GatewayLogins::kRegisterRetryMs);
  logins_.CancelRegistrationRetry(kNetworkYahoo);
  EXPECT_FALSE(timers_.IsRunning(timer));
  // Without a stored account, or with a disabled one, nothing is sent.
  logins_.OnRegisterTimer(kNetworkYahoo);
  host_.legacy[kNetworkYahoo].user = QStringLiteral("ann");
  host_.legacy[kNetworkYahoo].disable = true;
  logins_.OnRegisterTimer(kNetworkYahoo);
  EXPECT_TRUE(host_.registrations.empty());
  host_.legacy[kNetworkYahoo].disable = false;
  logins_.OnRegisterTimer(kNetworkYahoo);
  EXPECT_EQ(host_.registrations,
            std::vector<std::string>{GetGatewayJid(kNetworkYahoo).ToString() + " ann"});
  // Ids out of range are ignored.
  logins_.RetryRegistrationLater(kNetworkNone);
  logins_.OnLoginTimer(-1);
  EXPECT_TRUE(timers_.running.empty());
}

}  // namespace
