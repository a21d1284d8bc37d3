// The reconnector against a scripted connection manager: a login waits for
// the connection, failed requests are repeated with a growing wait, a session
// that lasts resets the back-off, and a drop while nothing waits only pings.
#include "app/hub_reconnector.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "app/notification_info.h"
#include "tests/support/recording_timers.h"

namespace {

using platform::ConnectionManager;
using platform::ScriptedConnectionManager;
using Outcome = ScriptedConnectionManager::Outcome;
using testing_support::RecordingTimers;

class RecordingHost : public HubReconnector::Host {
 public:
  void LoginIdleAccounts(bool register_on_login) override { logins.push_back(register_on_login); }
  void ShowConnectionNotice(int32_t type) override { notices.push_back(type); }
  bool IsAnyAccountSignedIn() override { return signed_in; }
  void PingFirstAccount() override { ++pings; }

  std::vector<bool> logins;
  std::vector<int32_t> notices;
  bool signed_in = false;
  int pings = 0;
};

class HubReconnectorTest : public ::testing::Test {
 protected:
  HubReconnectorTest() {
    auto owned = std::make_unique<ScriptedConnectionManager>();
    manager_ = owned.get();
    reconnector_ = std::make_unique<HubReconnector>(&host_, &timers_, std::move(owned));
  }

  RecordingHost host_;
  RecordingTimers timers_;
  ScriptedConnectionManager* manager_ = nullptr;
  std::unique_ptr<HubReconnector> reconnector_;
};

TEST_F(HubReconnectorTest, ALoginWaitsForThePendingConnectionAndRunsOnceItIsUp) {
  manager_->Script(Outcome::kPending);
  reconnector_->SetRegisterOnLogin(true);
  reconnector_->DoLogin();
  EXPECT_TRUE(host_.logins.empty());
  EXPECT_EQ(reconnector_->GetNotificationText(), "Connecting to Internet (0)");
  reconnector_->OnConnMgrStatus(ConnectionManager::kConnected);
  EXPECT_EQ(host_.logins, std::vector<bool>{true});
  EXPECT_TRUE(reconnector_->IsNetworkUp());
  EXPECT_EQ(reconnector_->GetNotificationText(), "Connected to Internet");
  EXPECT_EQ(host_.notices.back(), NotificationInfoStruct::kTransient);
  // Up already: the next login goes straight to the accounts.
  reconnector_->DoLogin(false);
  EXPECT_EQ(host_.logins, (std::vector<bool>{true, false}));
}

TEST_F(HubReconnectorTest, FailedRequestsAreRepeatedAfterAGrowingWaitThatEndsAtAMinute) {
  std::vector<uint32_t> waits;
  for (int i = 0; i < 6; ++i) {
    manager_->Script(Outcome::kFailed);
    if (i == 0) {
      reconnector_->DoLogin();
    } else {
      reconnector_->OnLoginTimer(HubReconnector::kTimerReconnect);
    }
    waits.push_back(timers_.Period(HubReconnector::kTimerReconnect));
  }
  EXPECT_EQ(waits, (std::vector<uint32_t>{2000, 4000, 8000, 16000, 60000, 60000}));
  EXPECT_TRUE(host_.logins.empty());
  // Connected at last: the count starts again and the accounts log in.
  reconnector_->OnLoginTimer(HubReconnector::kTimerReconnect);
  EXPECT_EQ(host_.logins.size(), 1u);
  EXPECT_FALSE(timers_.IsRunning(HubReconnector::kTimerReconnect));
}

TEST_F(HubReconnectorTest, DroppedSessionsBackOffUntilASessionLasts) {
  std::vector<uint32_t> periods;
  for (int i = 0; i < 7; ++i) periods.push_back(reconnector_->NextReconnectPeriod());
  EXPECT_EQ(periods, (std::vector<uint32_t>{2000, 4000, 8000, 16000, 32000, 60000, 60000}));
  // A session that ends before the timer fires keeps the count.
  reconnector_->OnSignedIn();
  EXPECT_EQ(timers_.Period(HubReconnector::kTimerStableSession), HubReconnector::kStableSessionMs);
  reconnector_->OnStableSessionTimer();
  EXPECT_EQ(reconnector_->GetReconnectCounter(), 6);
  reconnector_->OnSignedIn();
  host_.signed_in = true;
  reconnector_->OnStableSessionTimer();
  EXPECT_EQ(reconnector_->GetReconnectCounter(), 0);
  EXPECT_EQ(reconnector_->NextReconnectPeriod(), 2000u);
}

TEST_F(HubReconnectorTest, ALostConnectionWithNothingWaitingPingsAndIsReleased) {
  reconnector_->DoLogin();
  ASSERT_TRUE(reconnector_->IsNetworkUp());
  reconnector_->OnConnMgrStatus(ConnectionManager::kDisconnected);
  EXPECT_EQ(host_.pings, 1);
  EXPECT_FALSE(reconnector_->IsNetworkUp());
  EXPECT_EQ(manager_->release_count(), 1);
  EXPECT_EQ(reconnector_->GetNotificationText(), "Reconnecting to Internet...");
  // A second report of the same loss is not a second loss.
  reconnector_->OnConnMgrStatus(ConnectionManager::kDisconnected);
  EXPECT_EQ(host_.pings, 1);
}

}  // namespace
