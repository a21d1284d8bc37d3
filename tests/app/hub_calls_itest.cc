// The call collaborator with accounts never signed in, against a real
// session bus with the test's screen-saver service: each call state reaches
// its buddy, the held and focused calls swap, and the desktop is kept awake
// (timer and inhibit) from the first focus until the call ends, then let go;
// a call that ended unheard is told as its way of ending asks; the same
// caller on two accounts has a question on each.
#include "app/hub_calls.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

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

using testing_support::FakeBuddyHub;
using testing_support::WaitUntilProcessing;

// The calls collaborator with buddies, windows and timers of its own, and
// the account of the buddies, which a call question finds still there when
// it ends: one for each row of a table.
struct CallDesk {
  CallDesk(HubAlerts* alerts, std::initializer_list<const char*> names)
      : calls(&hub.services, &timers, alerts) {
    for (const char* name : names) {
      buddies.AddBuddy(std::make_unique<CBuddy>(
          &buddy_hub, buzz::Jid(std::string(name) + "@localhost"), name, &account));
    }
    hub.accounts.account = &account;
  }

  CallStateEvent Call(const char* peer) const {
    return CallStateEvent{account.GetAccountId(), buzz::Jid(std::string(peer) + "@localhost")};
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

// An account of the hub's, never signed in.
struct IdleAccount {
  testing_support::RecordingHub hub;
  buzz::XmppClientSettings settings;
  CJabber account{&hub, &hub, &settings};
};

class HubCallsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    testing_support::EnsureQtApplication();
    ASSERT_TRUE(bus_.Start(true, {})) << bus_.error();
    hub_.accounts.account = &alice_.account;
  }

  CBuddy* Add(const char* name, CJabber* owner = nullptr) {
    return buddies_.AddBuddy(std::make_unique<CBuddy>(&buddy_hub_,
                                                      buzz::Jid(std::string(name) + "@localhost"),
                                                      name, owner ? owner : &alice_.account));
  }
  CallStateEvent Call(const char* peer) const {
    return CallStateEvent{alice_.account.GetAccountId(),
                          buzz::Jid(std::string(peer) + "@localhost")};
  }
  CallFocusEvent Focus(std::optional<buzz::Jid> previous, std::optional<buzz::Jid> current) const {
    return CallFocusEvent{alice_.account.GetAccountId(), std::move(previous), std::move(current)};
  }
  bool Awake() const { return timers_.IsRunning(HubCalls::kTimerAwake); }

  testing_support::SessionBus bus_;
  testing_support::TempConfigHome home_;
  FakeBuddyHub buddy_hub_;
  IdleAccount alice_;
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

  calls_.HandleFocus(Focus(bob_jid, carol_jid));
  EXPECT_EQ(bob->GetCallState(), kCallHeld);
  // Focus only brings back a held call; an active one stays as it is.
  EXPECT_EQ(carol->GetCallState(), kCallActive);
  EXPECT_TRUE(Awake());
  EXPECT_EQ(timers_.Period(HubCalls::kTimerAwake), HubCalls::kAwakeMs);
  ASSERT_TRUE(WaitUntilProcessing([&] { return bus_.Records().size() == 1; }));
  EXPECT_NE(bus_.Records()[0].find("\"call\": \"Inhibit\""), std::string::npos);

  calls_.HandleFocus(Focus(carol_jid, bob_jid));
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
    CallDesk desk(&alerts_, {"bob"});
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
        calls.HandleIncoming(account, desk.Call("bob"));
        EXPECT_TRUE(awake_while_asked);
        break;
      case Way::kRefusedByThePeer:
        calls.HandlePlaced(desk.Call("bob"));
        calls.HandleFocus(CallFocusEvent{account.GetAccountId(), std::nullopt, bob_jid});
        EXPECT_TRUE(timers.IsRunning(HubCalls::kTimerAwake));
        calls.HandleFocus(CallFocusEvent{account.GetAccountId(), bob_jid, std::nullopt});
        break;
      case Way::kTakenAndHungUp:
        windows.question_answer = kDialogOk;
        calls.HandleIncoming(account, desk.Call("bob"));
        EXPECT_TRUE(timers.IsRunning(HubCalls::kTimerAwake));
        calls.HandleActive(desk.Call("bob"));
        calls.HandleFocus(CallFocusEvent{account.GetAccountId(), std::nullopt, bob_jid});
        calls.HandleEnded(desk.Call("bob"));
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
  CJabber& account = alice_.account;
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

// A directory of two accounts, each found by its own id.
class TwoAccounts : public testing_support::FakeAccountDirectory {
 public:
  TwoAccounts(CJabber* first, CJabber* second) : first_(first), second_(second) { account = first; }
  CJabber* FindAccountById(int32_t id) const override {
    for (CJabber* held : {first_, second_}) {
      if (held->GetAccountId() == id) return held;
    }
    return nullptr;
  }

 private:
  CJabber* first_;
  CJabber* second_;
};

// Bob, from one device, rings alice's and carol's accounts at once, carol's
// question over alice's: bob giving up on alice takes down alice's question
// alone.
TEST_F(HubCallsTest, TheSameCallerOnTwoAccountsEndsOnlyItsOwnAccountsQuestion) {
  IdleAccount carol;
  TwoAccounts directory(&alice_.account, &carol.account);
  hub_.services.accounts = &directory;
  Add("bob");
  Add("bob", &carol.account);
  const buzz::Jid caller("bob@localhost/phone");
  const CallStateEvent to_alice{alice_.account.GetAccountId(), caller};
  const CallStateEvent to_carol{carol.account.GetAccountId(), caller};
  std::vector<testing_support::FakeQuestion*> asked;
  bool alices_ended = false, carols_ended = true;
  windows_.question_answer = kDialogCancel;
  windows_.on_question = [&](testing_support::FakeQuestion* question) {
    asked.push_back(question);
    if (asked.size() == 1) {
      calls_.HandleIncoming(carol.account, to_carol);
      return;
    }
    calls_.HandleEnded(to_alice);
    alices_ended = asked[0]->ended;
    carols_ended = asked[1]->ended;
  };
  calls_.HandleIncoming(alice_.account, to_alice);
  ASSERT_EQ(asked.size(), 2u);
  EXPECT_TRUE(alices_ended) << "alice's question still asked once bob gave up on her";
  EXPECT_FALSE(carols_ended) << "carol's question taken down when bob gave up on alice";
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
    CallDesk desk(alerts.get(), {"bob", "carol"});
    bool ringing_after_carol = false, awake_after_carol = false;
    int asked = 0;
    desk.windows.question_answer = kDialogCancel;  // bob's
    desk.windows.on_question = [&](testing_support::FakeQuestion*) {
      if (++asked != 1) return;
      desk.windows.question_answer = row.carol_answer;
      desk.calls.HandleIncoming(desk.account, desk.Call("carol"));
      ringing_after_carol = alerts->IsRinging();
      awake_after_carol = desk.timers.IsRunning(HubCalls::kTimerAwake);
    };
    desk.calls.HandleIncoming(desk.account, desk.Call("bob"));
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
        std::make_unique<CBuddy>(&buddy_hub, buzz::Jid("bob@localhost"), "bob", &alice_.account));
    testing_support::RecordingTimers timers;
    testing_support::FakeWindowFactory windows;
    testing_support::FakeHubServices hub(&buddies, &windows);
    hub.accounts.account = &alice_.account;
    HubNotifications notifications(&hub.services, &timers);
    hub.services.notifications = &notifications;
    HubCalls calls(&hub.services, &timers, &alerts_);
    const int32_t alice = alice_.account.GetAccountId();
    const CallEndEvent end{alice, buzz::Jid("bob@localhost/phone"), row.end};
    if (row.end == CallEnd::kNotConnected) {
      calls.HandleNotConnected(CallTroubleEvent{alice, end.peer, QString()});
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
