// The call collaborator without an account, against a real session bus with
// the test's screen-saver service: each call state reaches its buddy, the
// held and focused calls swap, and the desktop is kept awake (timer and
// inhibit) from the first focus until the call ends, then let go; a call
// that ended unheard is told as its way of ending asks.
#include "app/hub_calls.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <memory>
#include <optional>
#include <string>

#include "app/buddy.h"
#include "app/buddy_collection.h"
#include "app/hub_alerts.h"
#include "app/hub_notifications.h"
#include "app/jabber.h"
#include "app/message.h"
#include "app/text_conversion.h"
#include "net/xmpp/xmpp_client_settings.h"
#include "platform/wave_file_backend.h"
#include "tests/support/account_log.h"
#include "tests/support/fake_buddy_hub.h"
#include "tests/support/fake_hub_services.h"
#include "tests/support/fake_hub_windows.h"
#include "tests/support/qt_wait.h"
#include "tests/support/recording_timers.h"
#include "tests/support/scratch_folder.h"
#include "tests/support/session_bus.h"
#include "tests/support/temp_config_home.h"
#include "tests/support/wav_file.h"
#include "voice/call_client.h"

namespace {

using testing_support::FakeBuddyAccount;
using testing_support::FakeBuddyHub;
using testing_support::WaitUntilProcessing;

// The calls collaborator with buddies, windows and timers of its own, and
// an account that a call question finds still there when it ends: one for
// each row of a table.
struct CallDesk {
  CallDesk(FakeBuddyAccount* owner, HubAlerts* alerts, std::initializer_list<const char*> names)
      : calls(&hub.services, &timers, alerts) {
    for (const char* name : names) {
      buddies.AddBuddy(std::make_unique<CBuddy>(
          &buddy_hub, buzz::Jid(std::string(name) + "@localhost"), name, owner));
    }
    hub.accounts.account = &account;
  }

  FakeBuddyHub buddy_hub;
  testing_support::QuietCollectionHub collection_hub;
  CBuddyCollection buddies{&collection_hub};
  testing_support::RecordingTimers timers;
  testing_support::FakeWindowFactory windows;
  testing_support::FakeHubServices hub{&buddies, &windows};
  HubCalls calls;
  testing_support::RecordingHub account_hub;
  buzz::XmppClientSettings settings;
  CJabber account{&account_hub, &account_hub, &settings};
};

// Alerts whose ring plays the program's ring file in |folder| into a file.
std::unique_ptr<HubAlerts> RingingAlerts(const testing_support::ScratchFolder& folder) {
  if (!testing_support::WriteWav(folder / "quorvane_phone.wav",
                                 testing_support::Tone(4000, 700, 0.2))) {
    return nullptr;
  }
  const std::string speaker = folder / "speaker.wav";
  return std::make_unique<HubAlerts>(
      [speaker]() -> std::unique_ptr<platform::WaveBackend> {
        int result = 0;
        platform::WaveFileBackend::Options file;
        file.path = speaker;
        return platform::WaveFileBackend::Create(platform::WaveDirection::kPlayout, file, &result);
      },
      folder / "quorvane", [](const CBuddy*) { return false; });
}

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
  testing_support::RecordingTimers timers_;
  testing_support::FakeWindowFactory windows_;
  testing_support::FakeHubServices hub_{&buddies_, &windows_};
  HubAlerts alerts_{nullptr, "", [](const CBuddy*) { return false; }};
  HubCalls calls_{&hub_.services, &timers_, &alerts_};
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

  // Carol's call, on hold, is still up.
  calls_.HandleEnded(Call("bob"));
  EXPECT_TRUE(Awake());
  calls_.HandleEnded(Call("carol"));
  EXPECT_FALSE(Awake());
  EXPECT_FALSE(calls_.keeps_awake());
  ASSERT_TRUE(WaitUntilProcessing([&] { return bus_.Records().size() == 2; }));
  EXPECT_NE(bus_.Records()[1].find("\"call\": \"UnInhibit\""), std::string::npos);
}

// However a call ends the desktop may idle again: turned down by the user,
// refused by the peer (the call goes without an end of its own: focus moves
// to no call), or hung up after it was taken.
TEST_F(HubCallsTest, TheDesktopIdlesAgainHoweverTheCallEnds) {
  const buzz::Jid bob_jid("bob@localhost");
  enum class Way { kTurnedDown, kRefusedByThePeer, kTakenAndHungUp };
  for (Way way : {Way::kTurnedDown, Way::kRefusedByThePeer, Way::kTakenAndHungUp}) {
    SCOPED_TRACE(static_cast<int>(way));
    CallDesk desk(&alice_, &alerts_, {"bob"});
    CBuddy* bob = desk.buddies.FindByJid(bob_jid);
    testing_support::RecordingTimers& timers = desk.timers;
    testing_support::FakeWindowFactory& windows = desk.windows;
    HubCalls& calls = desk.calls;
    CJabber& account = desk.account;
    bool awake_while_asked = false;
    windows.on_question = [&](testing_support::FakeQuestion*) {
      awake_while_asked = timers.IsRunning(HubCalls::kTimerAwake);
    };
    switch (way) {
      case Way::kTurnedDown:
        windows.question_answer = kDialogCancel;
        calls.HandleIncoming(account, Call("bob"));
        EXPECT_TRUE(awake_while_asked);
        break;
      case Way::kRefusedByThePeer:
        calls.HandlePlaced(Call("bob"));
        calls.HandleFocus(CallFocusEvent{std::nullopt, bob_jid});
        EXPECT_TRUE(timers.IsRunning(HubCalls::kTimerAwake));
        calls.HandleFocus(CallFocusEvent{bob_jid, std::nullopt});
        break;
      case Way::kTakenAndHungUp:
        windows.question_answer = kDialogOk;
        calls.HandleIncoming(account, Call("bob"));
        EXPECT_TRUE(timers.IsRunning(HubCalls::kTimerAwake));
        calls.HandleActive(Call("bob"));
        calls.HandleFocus(CallFocusEvent{std::nullopt, bob_jid});
        calls.HandleEnded(Call("bob"));
        break;
    }
    EXPECT_FALSE(timers.IsRunning(HubCalls::kTimerAwake));
    EXPECT_FALSE(calls.keeps_awake());
    EXPECT_EQ(bob->GetCallState(), kCallNone);
  }
}

// Two calls asked at once, carol's question over bob's: bob giving up ends
// his question, but the ring and the keep-awake stay for carol's, still up;
// they go when carol's is answered, and bob's late return changes nothing.
TEST_F(HubCallsTest, ACallEndedUnderAnotherCallsQuestionLeavesTheRingToThatQuestion) {
  testing_support::ScratchFolder folder;
  std::unique_ptr<HubAlerts> ringing = RingingAlerts(folder);
  ASSERT_TRUE(ringing);
  HubAlerts& alerts = *ringing;
  HubCalls calls(&hub_.services, &timers_, &alerts);
  testing_support::RecordingHub account_hub;
  buzz::XmppClientSettings settings;
  CJabber account(&account_hub, &account_hub, &settings);
  hub_.accounts.account = &account;
  Add("bob");
  Add("carol");
  struct Seen {
    bool ringing = false;
    bool awake = false;
  };
  Seen bob_gone_under_carol, carol_answered;
  int asked = 0;
  windows_.question_answer = kDialogCancel;
  windows_.on_question = [&](testing_support::FakeQuestion*) {
    if (++asked == 1) {
      calls.HandleIncoming(account, Call("carol"));
      carol_answered = {alerts.IsRinging(), Awake()};
      return;
    }
    calls.HandleEnded(Call("bob"));
    bob_gone_under_carol = {alerts.IsRinging(), Awake()};
  };
  calls.HandleIncoming(account, Call("bob"));
  EXPECT_EQ(asked, 2);
  EXPECT_TRUE(bob_gone_under_carol.ringing) << "carol's question lost its ring when bob gave up";
  EXPECT_TRUE(bob_gone_under_carol.awake)
      << "carol's question lost its keep-awake when bob gave up";
  EXPECT_FALSE(carol_answered.ringing) << "the ring outlived the last question";
  EXPECT_FALSE(carol_answered.awake) << "the keep-awake outlived the last question";
  EXPECT_FALSE(alerts.IsRinging()) << "bob's late return rang again";
  EXPECT_FALSE(Awake()) << "bob's late return kept the desktop awake";
}

// Two calls asked at once, carol's question over bob's: answering carol's,
// whichever way, leaves the ring and the keep-awake to bob's, still up; the
// ring goes when bob's is answered.
TEST_F(HubCallsTest, AnsweringOneCallsQuestionLeavesTheRingToAnotherStillAsked) {
  struct Row {
    const char* name;
    int32_t carol_answer;
  } rows[] = {
      {"carol's call turned down", kDialogCancel},
      {"carol's call taken", kDialogOk},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    testing_support::ScratchFolder folder;
    std::unique_ptr<HubAlerts> alerts = RingingAlerts(folder);
    ASSERT_TRUE(alerts);
    CallDesk desk(&alice_, alerts.get(), {"bob", "carol"});
    bool ringing_after_carol = false, awake_after_carol = false;
    int asked = 0;
    desk.windows.question_answer = kDialogCancel;  // bob's
    desk.windows.on_question = [&](testing_support::FakeQuestion*) {
      if (++asked != 1) return;
      desk.windows.question_answer = row.carol_answer;
      desk.calls.HandleIncoming(desk.account, Call("carol"));
      ringing_after_carol = alerts->IsRinging();
      awake_after_carol = desk.timers.IsRunning(HubCalls::kTimerAwake);
    };
    desk.calls.HandleIncoming(desk.account, Call("bob"));
    EXPECT_EQ(asked, 2);
    EXPECT_TRUE(ringing_after_carol) << "bob's question lost its ring when carol's was answered";
    EXPECT_TRUE(awake_after_carol)
        << "bob's question lost its keep-awake when carol's was answered";
    EXPECT_FALSE(alerts->IsRinging()) << "the ring outlived the last question";
  }
}

// Each way a call ends unheard leaves its line in the buddy's conversation;
// the caller, who waits for the call, is also told at once in a box; a
// missed call leaves the buddy's notification entry behind.
TEST_F(HubCallsTest, ACallEndedUnheardLeavesItsLineAndTellsWhoWaits) {
  struct Row {
    CallEnd end;
    const char* line;
    bool box;
    bool entry;
  };
  const Row rows[] = {
      {CallEnd::kDeclinedByPeer, "bob declined the call", true, false},
      {CallEnd::kNotAnswered, "bob did not answer the call", true, false},
      {CallEnd::kNotConnected, "The call with bob could not be connected.", true, false},
      {CallEnd::kNoResponse, "bob did not respond", true, false},
      {CallEnd::kDeclinedHere, "You declined the call", false, false},
      {CallEnd::kMissed, "Missed call from bob", false, true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.line);
    FakeBuddyHub buddy_hub;
    testing_support::QuietCollectionHub collection_hub;
    CBuddyCollection buddies(&collection_hub);
    CBuddy* bob = buddies.AddBuddy(
        std::make_unique<CBuddy>(&buddy_hub, buzz::Jid("bob@localhost"), "bob", &alice_));
    testing_support::RecordingTimers timers;
    testing_support::FakeWindowFactory windows;
    testing_support::FakeHubServices hub(&buddies, &windows);
    HubNotifications notifications(&hub.services, &timers);
    hub.services.notifications = &notifications;
    HubCalls calls(&hub.services, &timers, &alerts_);
    const CallEndEvent end{0, buzz::Jid("bob@localhost/phone"), row.end};
    if (row.end == CallEnd::kNotConnected) {
      calls.HandleNotConnected(CallTroubleEvent{0, end.peer, QString()});
    } else {
      calls.HandleEnd(end);
    }
    std::vector<std::string> lines;
    for (const auto& held : bob->GetHistory()) {
      if (held->message_type == CMessage::kStatus) lines.push_back(CStringToUtf8(held->text));
    }
    EXPECT_EQ(lines, std::vector<std::string>{row.line});
    EXPECT_EQ(windows.messages,
              row.box ? std::vector<std::string>{row.line} : std::vector<std::string>{});
    EXPECT_EQ(notifications.Find(bob) != nullptr, row.entry);
  }
}

}  // namespace
