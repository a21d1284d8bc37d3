// The call collaborator without an account, against a real session bus with
// the test's screen-saver service: each call state reaches its buddy, the
// held and focused calls swap, and the desktop is kept awake (timer and
// inhibit) from the first focus until the call ends, then let go.
#include "app/hub_calls.h"

#include <gtest/gtest.h>

#include <memory>

#include "app/buddy.h"
#include "app/buddy_collection.h"
#include "app/hub_alerts.h"
#include "tests/support/fake_buddy_hub.h"
#include "tests/support/fake_hub_windows.h"
#include "tests/support/qt_wait.h"
#include "tests/support/recording_timers.h"
#include "tests/support/session_bus.h"
#include "tests/support/temp_config_home.h"

namespace {

using testing_support::FakeBuddyAccount;
using testing_support::FakeBuddyHub;
using testing_support::WaitUntilProcessing;

class Host : public HubCalls::Host {
 public:
  explicit Host(CBuddyCollection* buddies) : buddies_(buddies) {}
  CJabber* FindAccountById(int32_t) const override { return nullptr; }
  bool IsCallDisabled() override { return false; }
  CBuddyCollection* GetBuddyCollection() const override { return buddies_; }
  HubMainWindow* GetMainWindow() const override { return nullptr; }

 private:
  CBuddyCollection* buddies_;
};

class HubCallsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    testing_support::EnsureQtApplication();
    ASSERT_TRUE(bus_.Start(true, {})) << bus_.error();
  }

  CBuddy* Add(const char* name) {
    return buddies_.AddBuddy(std::make_unique<CBuddy>(
        &buddy_hub_, buzz::Jid(std::string(name) + "@localhost"), name, &alice_));
  }
  static CallStateEvent Call(const char* peer) {
    return CallStateEvent{0, buzz::Jid(std::string(peer) + "@localhost")};
  }
  bool Awake() const { return timers_.IsRunning(HubCalls::kTimerAwake); }

  testing_support::SessionBus bus_;
  testing_support::TempConfigHome home_;
  FakeBuddyHub buddy_hub_;
  FakeBuddyAccount alice_{"alice"};
  testing_support::QuietCollectionHub collection_hub_;
  CBuddyCollection buddies_{&collection_hub_};
  Host host_{&buddies_};
  testing_support::RecordingTimers timers_;
  testing_support::FakeWindowFactory windows_;
  HubAlerts alerts_{nullptr, "", [](const CBuddy*) { return false; }};
  HubCalls calls_{&host_, &timers_, nullptr, &windows_, &alerts_};
};

TEST_F(HubCallsTest, EachStateReachesItsBuddyAndAStrangerChangesNothing) {
  CBuddy* bob = Add("bob");
  calls_.HandlePlaced(Call("bob"));
  EXPECT_EQ(bob->GetCallState(), kCallCalling);
  calls_.HandleActive(Call("bob"));
  EXPECT_EQ(bob->GetCallState(), kCallActive);
  calls_.HandlePlaced(Call("mallory"));
  calls_.HandleEnded(Call("bob"));
  EXPECT_EQ(bob->GetCallState(), kCallNone);
  EXPECT_EQ(buddies_.GetList().size(), 1u);
}

TEST_F(HubCallsTest, FocusSwapsTheHeldCallAndKeepsTheDesktopAwakeUntilTheCallEnds) {
  CBuddy* bob = Add("bob");
  CBuddy* carol = Add("carol");
  calls_.HandleActive(Call("bob"));
  calls_.HandleActive(Call("carol"));
  const buzz::Jid bob_jid("bob@localhost"), carol_jid("carol@localhost");

  calls_.HandleFocus(CallFocusEvent{bob_jid, carol_jid});
  EXPECT_EQ(bob->GetCallState(), kCallHeld);
  // Focus only brings back a held call; an active one stays as it is.
  EXPECT_EQ(carol->GetCallState(), kCallActive);
  EXPECT_TRUE(Awake());
  EXPECT_EQ(timers_.Period(HubCalls::kTimerAwake), HubCalls::kAwakeMs);
  ASSERT_TRUE(WaitUntilProcessing([&] { return bus_.Records().size() == 1; }));
  EXPECT_NE(bus_.Records()[0].find("\"call\": \"Inhibit\""), std::string::npos);

  calls_.HandleFocus(CallFocusEvent{carol_jid, bob_jid});
  EXPECT_EQ(carol->GetCallState(), kCallHeld);
  EXPECT_EQ(bob->GetCallState(), kCallActive);
  // Held already: no second inhibit.
  calls_.OnAwakeTimer();
  EXPECT_TRUE(calls_.keeps_awake());

  calls_.HandleEnded(Call("bob"));
  EXPECT_FALSE(Awake());
  EXPECT_FALSE(calls_.keeps_awake());
  ASSERT_TRUE(WaitUntilProcessing([&] { return bus_.Records().size() == 2; }));
  EXPECT_NE(bus_.Records()[1].find("\"call\": \"UnInhibit\""), std::string::npos);
}

}  // namespace
