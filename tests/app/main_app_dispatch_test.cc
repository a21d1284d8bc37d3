// The hub window's handling of calls and file-share offers, without a
// network: disabled calls and file transfer are turned down unasked, a
// buddy with a folder of its own gets files without a question, and a
// question is ended from outside when its call or offer goes away.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "app/buddy.h"
#include "app/buddy_collection.h"
#include "app/chat_room.h"
#include "app/gateway_jids.h"
#include "app/hub_messages.h"
#include "app/jabber.h"
#include "app/main_app.h"
#include "app/message.h"
#include "app/notification_info.h"
#include "app/registry_settings.h"
#include "app/text_conversion.h"
#include "tests/support/fake_hub_windows.h"
#include "tests/support/qt_wait.h"
#include "tests/support/temp_config_home.h"

namespace {

using testing_support::FakeBuddyListView;
using testing_support::FakeQuestion;
using testing_support::FakeWindowFactory;
using testing_support::WaitUntilProcessing;

class HubDispatchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    testing_support::EnsureQtApplication();
    std::vector<std::unique_ptr<buzz::XmppClientSettings>> accounts;
    auto settings = std::make_unique<buzz::XmppClientSettings>();
    settings->set_user("alice");
    settings->set_host("localhost");
    settings->set_server(talk_base::SocketAddress("127.0.0.1", 1, false));
    accounts.push_back(std::move(settings));
    CRegistrySettings().SaveAccounts(accounts);
    windows_.start_login = false;
  }

  // Runs |scenario| as the main window's modal run, with bob on the roster.
  void Run(const std::function<void(CMainApp*, CJabber*, CBuddy*)>& scenario,
           std::function<void(uint32_t, uint32_t)> timer_observer = nullptr) {
    CMainApp::Options options;
    options.windows = &windows_;
    options.timer_observer = std::move(timer_observer);
    CMainApp hub(std::move(options));
    windows_.scenario = [&](CMainApp* app) {
      CJabber* account = app->GetFirstAccount();
      CBuddy* bob = app->GetBuddyCollection()->AddBuddy(
          std::make_unique<CBuddy>(app, buzz::Jid("bob@localhost"), "bob", account));
      scenario(app, account, bob);
    };
    hub.Run();
  }

  static void Offer(CMainApp* hub, CJabber* account, int session, int direction) {
    std::vector<cricket::FileShareManifest::Item> items{{0, "a.txt", 3, 0, 0}};
    FileShareOfferEvent offer;
    offer.account_id = account->GetAccountId();
    offer.offer = std::make_shared<FileShareNotifyInfo>(
        session, direction, buzz::Jid("bob@localhost/x"), true, items, "/tmp/in",
        std::make_unique<FileShareSizes>(FileShareSizes{1, 0, 0, "(3 B)"}));
    hub->GetEventSink()->PostHubEvent(MakeHubEvent(kMsgFileShareOffer, std::move(offer)));
  }

  // Events are handled in order: once this one is (it shows a message), the
  // ones posted before it were.
  static void RosterAddFailed(CMainApp* hub, CJabber* account) {
    hub->GetEventSink()->PostHubEvent(
        MakeHubEvent(kMsgRosterAddFailed, AccountEvent{account->GetAccountId()}));
  }

  static int TransferItems(CBuddy* buddy) {
    int count = 0;
    for (const auto& item : buddy->GetHistory()) {
      if (dynamic_cast<CFileTransferMessage*>(item.get())) ++count;
    }
    return count;
  }

  testing_support::TempConfigHome home_;
  FakeWindowFactory windows_;
};

TEST_F(HubDispatchTest, OffersAskUnlessTransferIsOffOrTheBuddyHasAFolderAndEndWithTheirSession) {
  bool ended_from_outside = false;
  std::vector<int> items_after;
  Run([&](CMainApp* hub, CJabber* account, CBuddy* bob) {
    // A received offer asks, and its item joins bob's conversation.
    Offer(hub, account, 1, 1);
    EXPECT_TRUE(WaitUntilProcessing([&] { return windows_.questions.size() == 1; }));
    items_after.push_back(TransferItems(bob));
    // The user's own offer asks nothing.
    Offer(hub, account, 2, 0);
    EXPECT_TRUE(WaitUntilProcessing([&] { return TransferItems(bob) == 2; }));
    // A session that ends while its question is open closes the question.
    windows_.on_question = [&](FakeQuestion* question) {
      FileShareStateEvent state;
      state.account_id = account->GetAccountId();
      state.session_id = 3;
      state.state = 6;
      state.peer = buzz::Jid("bob@localhost/x");
      hub->GetEventSink()->PostHubEvent(MakeHubEvent(kMsgFileShareState, std::move(state)));
      WaitUntilProcessing([&] { return question->ended; });
      ended_from_outside = question->ended && question->code == 3;
    };
    Offer(hub, account, 3, 1);
    EXPECT_TRUE(WaitUntilProcessing([&] { return windows_.questions.size() == 2; }));
    windows_.on_question = nullptr;
    // Disabled file transfer declines without asking.
    hub->SetGlobalFileSharePath(true, QString());
    Offer(hub, account, 4, 1);
    EXPECT_TRUE(WaitUntilProcessing([&] { return TransferItems(bob) == 4; }));
    hub->SetGlobalFileSharePath(false, QString());
    // An offer from a buddy with a folder of its own goes into that folder
    // unasked: its item, no question.
    bob->SetSharedFolder(QStringLiteral("/tmp"));
    Offer(hub, account, 5, 1);
    // Events are handled in order: once a later one is, the offer was.
    RosterAddFailed(hub, account);
    EXPECT_TRUE(WaitUntilProcessing([&] { return !windows_.messages.empty(); }));
    items_after.push_back(TransferItems(bob));
  });
  ASSERT_EQ(windows_.questions.size(), 2u);
  EXPECT_EQ(windows_.questions[0],
            "bob is sharing a file (a.txt - 3 B) with you. Do you want to accept the file?");
  EXPECT_TRUE(ended_from_outside);
  EXPECT_EQ(items_after, (std::vector<int>{1, 5}));
}

TEST_F(HubDispatchTest, DisabledCallsAreTurnedDownUnaskedAndAnAbandonedCallClosesItsQuestion) {
  bool ended_from_outside = false;
  Run([&](CMainApp* hub, CJabber* account, CBuddy* bob) {
    const buzz::Jid caller("bob@localhost/x");
    auto post = [&](uint32_t message) {
      hub->GetEventSink()->PostHubEvent(
          MakeHubEvent(message, CallStateEvent{account->GetAccountId(), caller}));
    };
    hub->SetCallDisabled(true);
    post(kMsgIncomingCall);
    post(kMsgCallPlaced);
    EXPECT_TRUE(WaitUntilProcessing([&] { return bob->GetCallState() == CBuddy::kCallCalling; }));
    EXPECT_TRUE(windows_.questions.empty());

    hub->SetCallDisabled(false);
    windows_.on_question = [&](FakeQuestion* question) {
      post(kMsgCallPeerHungUp);
      WaitUntilProcessing([&] { return question->ended; });
      ended_from_outside = question->ended && question->code == 3;
    };
    post(kMsgIncomingCall);
    EXPECT_TRUE(WaitUntilProcessing([&] { return windows_.questions.size() == 1; }));
    EXPECT_EQ(bob->GetCallState(), CBuddy::kCallNone);
  });
  ASSERT_EQ(windows_.questions.size(), 1u);
  // The question names the caller as the buddy list does, not by full JID.
  EXPECT_EQ(windows_.questions[0], "bob is calling. Do you want to accept the call?");
  EXPECT_TRUE(ended_from_outside);
}

TEST_F(HubDispatchTest, AGatewayWithoutRegistrationTakesItsContactsAlongAndIsAskedAgainLater) {
  std::vector<uint32_t> timers;
  std::vector<std::string> left;
  Run([&](CMainApp* hub, CJabber* account, CBuddy*) {
    const buzz::Jid gateway = GetGatewayJid(kNetworkMsn);
    for (const std::string& jid : {gateway.ToString(), "friend@" + gateway.domain(),
                                   std::string("carol@localhost")}) {
      hub->GetBuddyCollection()->AddBuddy(
          std::make_unique<CBuddy>(hub, buzz::Jid(jid), "", account));
    }
    // Registered nowhere and no legacy user: its contacts go.
    hub->GetEventSink()->PostHubEvent(MakeHubEvent(
        kMsgGatewayRegistrationInfo,
        GatewayRegistrationEvent{account->GetAccountId(), std::string(), gateway}));
    EXPECT_TRUE(WaitUntilProcessing([&] { return hub->GetBuddyCollection()->GetList().size() == 2; }));
    for (const auto& buddy : hub->GetBuddyCollection()->GetList()) left.push_back(buddy->GetJid().ToString());
    // Unregistered: a registration is tried again 20 seconds later.
    hub->GetEventSink()->PostHubEvent(
        MakeHubEvent(kMsgGatewayUnregistered, JidEvent{account->GetAccountId(), gateway}));
    RosterAddFailed(hub, account);
    EXPECT_TRUE(WaitUntilProcessing([&] { return !windows_.messages.empty(); }));
  }, [&](uint32_t id, uint32_t period) {
    if (id == CMainApp::kTimerGatewayRegister + kNetworkMsn) timers.push_back(period);
  });
  EXPECT_EQ(left, (std::vector<std::string>{"bob@localhost", "carol@localhost"}));
  EXPECT_EQ(timers, std::vector<uint32_t>{20000});
}

TEST_F(HubDispatchTest, ARejoinedRoomsReplayedHistoryAddsOnlyLinesNotShownYet) {
  std::vector<QString> lines;
  int64_t last_after_replay = 0;
  int64_t newest_replayed = 0;
  Run([&](CMainApp* hub, CJabber* account, CBuddy*) {
    hub->SetNickname(QStringLiteral("Al"));
    hub->CreateOrJoinRoom(QStringLiteral("lobby@conference.localhost"), QStringLiteral("Al"), false);
    CChatRoom* room = nullptr;
    EXPECT_TRUE(WaitUntilProcessing([&] {
      room = dynamic_cast<CChatRoom*>(
          hub->GetBuddyCollection()->FindByJid(buzz::Jid("lobby@conference.localhost")));
      return room != nullptr;
    }));
    auto say = [&](const char* text, bool delayed, int64_t stamp = 0) {
      ChatMessageEvent message;
      message.account_id = account->GetAccountId();
      message.sender = buzz::Jid("lobby@conference.localhost/bob");
      message.text = QString::fromUtf8(text);
      message.type = MRT_ROOM_MESSAGE;
      message.delayed = delayed;
      message.delay_stamp = stamp;
      hub->GetEventSink()->PostHubEvent(MakeHubEvent(kMsgChatMessage, std::move(message)));
    };
    auto shown = [&] {
      size_t count = 0;
      for (const auto& held : room->GetHistory()) count += held->message_type != CMessage::kStatus;
      return count;
    };
    // The first join shows the history it gets, however old.
    constexpr int64_t kLongAgo = 1233644709;
    say("before we came", true, kLongAgo);
    say("first", false);
    say("second", false);
    EXPECT_TRUE(WaitUntilProcessing([&] { return shown() == 3; }));
    const int64_t last = room->GetLastRoomMessageTime();
    // The rejoin after a re-login: the room replays its recent lines, those
    // already shown stamped at or before the last room message time; a line
    // said again while the account was away is stamped later and is new.
    hub->CreateOrJoinRoom(QStringLiteral("lobby@conference.localhost"), QStringLiteral("Al"), true);
    say("before we came", true, kLongAgo);
    say("first", true, last - 1);
    say("second", true, last);
    newest_replayed = last + 1;
    say("first", true, newest_replayed);
    // Without a readable stamp only the text tells what was shown.
    say("second", true);
    say("said while away", true);
    say("live", false);
    RosterAddFailed(hub, account);
    EXPECT_TRUE(WaitUntilProcessing([&] { return !windows_.messages.empty(); }));
    for (const auto& held : room->GetHistory()) {
      if (held->message_type != CMessage::kStatus) lines.push_back(held->text);
    }
    last_after_replay = room->GetLastRoomMessageTime();
  });
  EXPECT_EQ(lines, (std::vector<QString>{QStringLiteral("bob: before we came"), QStringLiteral("bob: first"),
                                         QStringLiteral("bob: second"), QStringLiteral("bob: first"),
                                         QStringLiteral("bob: said while away"), QStringLiteral("bob: live")}));
  // A kept replayed line moves the last room message time: the next rejoin
  // asks for and keeps only what came after it.
  EXPECT_GE(last_after_replay, newest_replayed);
}

// The same presences whether they come one per record or together in one
// (as an account posts what it read at once).
TEST_F(HubDispatchTest, AStatusIsSaidOnceInTheOpenConversationNotOncePerPresence) {
  for (const bool together : {false, true}) {
    SCOPED_TRACE(together ? "in one record" : "one per record");
    std::vector<QString> notes;
    bool row_told = false;
    Run([&](CMainApp* hub, CJabber* account, CBuddy* bob) {
      auto* rows = dynamic_cast<FakeBuddyListView*>(hub->GetMainWindow()->GetBuddyListView());
      ASSERT_NE(rows, nullptr);
      const int rows_before = rows->row_updates;
      hub->SetCurrentChatBuddy(bob);
      PresencesEvent batch{account->GetAccountId(), {}};
      auto presence = [&](const char* resource, const char* status) {
        buzz::Status s;
        s.jid = buzz::Jid(std::string("bob@localhost/") + resource);
        s.available = true;
        s.show = buzz::Status::SHOW_AWAY;
        s.status = status;
        if (together) {
          batch.statuses.push_back(s);
        } else {
          hub->GetEventSink()->PostHubEvent(
              MakeHubEvent(kMsgPresence, StatusEvent{account->GetAccountId(), s}));
        }
      };
      presence("home", "out for lunch");
      presence("home", "out for lunch");
      presence("phone", "out for lunch");
      presence("home", "back at two");
      if (together)
        hub->GetEventSink()->PostHubEvent(MakeHubEvent(kMsgPresences, std::move(batch)));
      RosterAddFailed(hub, account);
      EXPECT_TRUE(WaitUntilProcessing([&] { return !windows_.messages.empty(); }));
      for (const auto& held : bob->GetHistory()) {
        if (held->message_type == CMessage::kStatus) notes.push_back(held->text);
      }
      row_told = rows->row_updates > rows_before;
      hub->SetCurrentChatBuddy(nullptr);
    });
    ASSERT_FALSE(notes.empty());
    EXPECT_EQ(notes.front(), QStringLiteral("Status Changed to out for lunch"));
    EXPECT_EQ(
        std::count(notes.begin(), notes.end(), QStringLiteral("Status Changed to out for lunch")),
        1);
    EXPECT_EQ(notes.back(), QStringLiteral("Status Changed to back at two"));
    EXPECT_TRUE(row_told);
    windows_.messages.clear();
  }
}

TEST_F(HubDispatchTest, RoomsAreRejoinedAtLoginAndShowAvailableAtOnce) {
  bool available = false, unknown_ignored = false;
  Run([&](CMainApp* hub, CJabber* account, CBuddy*) {
    hub->SetNickname(QStringLiteral("Al"));
    hub->CreateOrJoinRoom(QStringLiteral("lobby@conference.localhost"), QStringLiteral("Al"), false);
    CBuddy* room = nullptr;
    EXPECT_TRUE(WaitUntilProcessing([&] {
      room = hub->GetBuddyCollection()->FindByJid(buzz::Jid("lobby@conference.localhost"));
      return room && room->GetFirstStatus().available;
    }));
    // Logged out: presences go; the next login rejoins and shows it at once.
    hub->GetBuddyCollection()->ClearAllPresences();
    hub->GetEventSink()->PostHubEvent(MakeHubEvent(kMsgLoggedIn, AccountEvent{account->GetAccountId()}));
    available = WaitUntilProcessing([&] { return room->GetFirstStatus().available; });
    EXPECT_EQ(room->GetFirstStatus().jid.resource(), "Al");
    // A rejoin of a room that is not held does nothing at all.
    hub->CreateOrJoinRoom(QStringLiteral("other@conference.localhost"), QStringLiteral("Al"), true);
    RosterAddFailed(hub, account);
    EXPECT_TRUE(WaitUntilProcessing([&] { return !windows_.messages.empty(); }));
    unknown_ignored = hub->GetBuddyCollection()->GetList().size() == 2;
  });
  EXPECT_TRUE(available);
  EXPECT_TRUE(unknown_ignored);
}

// A drop nobody asked for retries after a wait that grows with each drop; a
// logout the user asked for is not retried, clears its flag for the next
// login and turns sharing off.
TEST_F(HubDispatchTest, ADropIsRetriedAfterAGrowingWaitAndAnAskedForLogoutIsNot) {
  std::vector<uint32_t> reconnect_periods;
  bool pending_after_drop = false;
  bool sharing_after_logout = true;
  bool flag_after_logout = true;
  Run(
      [&](CMainApp* hub, CJabber* account, CBuddy*) {
        const int32_t id = account->GetAccountId();
        for (int drop = 0; drop < 2; ++drop) {
          hub->GetEventSink()->PostHubEvent(MakeHubEvent(kMsgLoggedOut, LoggedOutEvent{id, 2, 7}));
        }
        EXPECT_TRUE(WaitUntilProcessing([&] { return reconnect_periods.size() == 2; }));
        pending_after_drop = hub->services()->reconnector->IsReconnectPending();
        hub->StopReconnecting();
        hub->SetFileShareOn(true);
        account->SetNoReconnect(true);
        hub->GetEventSink()->PostHubEvent(MakeHubEvent(kMsgLoggedOut, LoggedOutEvent{id, 0, 0}));
        EXPECT_TRUE(WaitUntilProcessing([&] { return !hub->IsFileShareOn(); }));
        sharing_after_logout = hub->IsFileShareOn();
        flag_after_logout = account->GetNoReconnect();
      },
      [&](uint32_t timer, uint32_t period) {
        if (timer == CMainApp::kTimerReconnect) reconnect_periods.push_back(period);
      });
  EXPECT_EQ(reconnect_periods, (std::vector<uint32_t>{2000, 4000}));
  EXPECT_TRUE(pending_after_drop);
  EXPECT_FALSE(sharing_after_logout);
  EXPECT_FALSE(flag_after_logout);
}

// A contact of the roster becomes a buddy of its account, made on the UI
// thread under the name the roster gives it (or the user's own name for it).
TEST_F(HubDispatchTest, ARosterItemBecomesABuddyOfItsAccountUnderItsName) {
  std::string named, renamed;
  bool same_account = false;
  Run([&](CMainApp* hub, CJabber* account, CBuddy*) {
    hub->GetRegistrySettings()->SetBuddyRename(QStringLiteral("alice"), buzz::Jid("dave@localhost"),
                                               QStringLiteral("Dave (work)"));
    for (const char* jid : {"carol@localhost", "dave@localhost"}) {
      RosterItemEvent item;
      item.account_id = account->GetAccountId();
      item.jid = buzz::Jid(jid);
      item.name = "Roster name";
      item.subscription = "both";
      hub->GetEventSink()->PostHubEvent(MakeHubEvent(kMsgRosterItem, std::move(item)));
    }
    CBuddy* carol = nullptr;
    CBuddy* dave = nullptr;
    EXPECT_TRUE(WaitUntilProcessing([&] {
      carol = hub->GetBuddyCollection()->FindByJid(buzz::Jid("carol@localhost"));
      dave = hub->GetBuddyCollection()->FindByJid(buzz::Jid("dave@localhost"));
      return carol && dave;
    }));
    if (!carol || !dave) return;
    named = CStringToUtf8(carol->GetDisplayName());
    renamed = CStringToUtf8(dave->GetDisplayName());
    same_account = carol->GetAccount() == account && dave->GetAccount() == account;
  });
  EXPECT_EQ(named, "Roster name");
  EXPECT_EQ(renamed, "Dave (work)");
  EXPECT_TRUE(same_account);
}

}  // namespace

// A line the file-share bot answers stays in the conversation, quietly; a
// bot-marked line reads as the bot's; a bounce reads as what failed.
TEST_F(HubDispatchTest, ChatLinesAreShownWhetherTheBotAnswersThemOrTheyBounced) {
  std::vector<QString> lines;
  bool quiet = false;
  Run([&](CMainApp* hub, CJabber* account, CBuddy* bob) {
    buzz::Status presence;
    presence.jid = buzz::Jid("bob@localhost/x");
    presence.available = true;
    presence.share_capable = true;
    hub->GetEventSink()->PostHubEvent(
        MakeHubEvent(kMsgPresence, StatusEvent{account->GetAccountId(), presence}));
    hub->SetGlobalFileSharePath(false, QStringLiteral("/tmp"));
    hub->SetFileShareOn(true);
    auto say = [&](const char* text, MessageReceivedType kind) {
      ChatMessageEvent message;
      message.account_id = account->GetAccountId();
      message.sender = buzz::Jid("bob@localhost/x");
      message.text = QString::fromUtf8(text);
      message.type = kind;
      hub->GetEventSink()->PostHubEvent(MakeHubEvent(kMsgChatMessage, std::move(message)));
    };
    say("hello alice, are you there?", MRT_CHAT);
    RosterAddFailed(hub, account);
    EXPECT_TRUE(WaitUntilProcessing([&] { return !windows_.messages.empty(); }));
    quiet = hub->services()->notifications->Find(bob) == nullptr;
    windows_.messages.clear();
    say("My shared folders are:", MRT_BOT_CHAT);
    say("error:service-unavailable:", MRT_ERROR);
    say("error:item-not-found:gone away:hello", MRT_ERROR);
    say("error:503:b", MRT_ERROR);
    say("error:recipient-unavailable:", MRT_BOT_ERROR);
    RosterAddFailed(hub, account);
    EXPECT_TRUE(WaitUntilProcessing([&] { return !windows_.messages.empty(); }));
    for (const auto& held : bob->GetHistory()) {
      if (held->message_type != CMessage::kStatus || !held->text.contains(QLatin1String(" at ")))
        lines.push_back(held->text);
    }
  });
  EXPECT_EQ(
      lines,
      (std::vector<QString>{
          QStringLiteral("bob: hello alice, are you there?"),
          QStringLiteral("bob (file-share bot): My shared folders are:"),
          QStringLiteral("The message to bob could not be delivered: service unavailable"),
          QStringLiteral("The message to bob could not be delivered: item not found (gone away)"),
          QStringLiteral("The message to bob could not be delivered: error 503"),
          QStringLiteral("The file-share bot's reply to bob could not be delivered: "
                         "recipient unavailable"),
      }));
  // The line the bot took raised no notice.
  EXPECT_TRUE(quiet);
}

// A call that cannot be connected, or runs without sound, is said at once:
// in a box and in the buddy's conversation; the one without sound stays up.
TEST_F(HubDispatchTest, ACallsTroubleIsToldInABoxAndInTheConversation) {
  std::vector<QString> notes;
  int state_without_sound = -1;
  Run([&](CMainApp* hub, CJabber* account, CBuddy* bob) {
    const buzz::Jid peer("bob@localhost/x");
    hub->GetEventSink()->PostHubEvent(
        MakeHubEvent(kMsgCallAccepted, CallStateEvent{account->GetAccountId(), peer}));
    hub->GetEventSink()->PostHubEvent(
        MakeHubEvent(kMsgCallWithoutSound,
                     CallTroubleEvent{account->GetAccountId(), peer,
                                      QStringLiteral("No audio device: the call has no sound")}));
    EXPECT_TRUE(WaitUntilProcessing([&] { return windows_.messages.size() == 1; }));
    state_without_sound = bob->GetCallState();
    hub->GetEventSink()->PostHubEvent(MakeHubEvent(
        kMsgCallNotConnected, CallTroubleEvent{account->GetAccountId(), peer, QString()}));
    // A caller off the roster is named by the bare JID.
    hub->GetEventSink()->PostHubEvent(MakeHubEvent(
        kMsgCallNotConnected,
        CallTroubleEvent{account->GetAccountId(), buzz::Jid("carol@localhost/y"), QString()}));
    EXPECT_TRUE(WaitUntilProcessing([&] { return windows_.messages.size() == 3; }));
    for (const auto& held : bob->GetHistory()) {
      if (held->message_type == CMessage::kStatus) notes.push_back(held->text);
    }
  });
  EXPECT_EQ(windows_.messages,
            (std::vector<std::string>{"No audio device: the call has no sound",
                                      "The call with bob could not be connected.",
                                      "The call with carol@localhost could not be connected."}));
  EXPECT_EQ(notes,
            (std::vector<QString>{QStringLiteral("No audio device: the call has no sound"),
                                  QStringLiteral("The call with bob could not be connected.")}));
  EXPECT_EQ(state_without_sound, CBuddy::kCallActive);
}

// In a room the user joined as "Al", an occupant called "alice" (the
// account's own name) is someone else: the line alerts; only "Al"'s lines
// are the room's echo of the user's own.
TEST_F(HubDispatchTest, OnlyTheNicknameJoinedWithIsTheUsersOwnInARoom) {
  bool alice_alerted = false, echo_alerted = true;
  Run([&](CMainApp* hub, CJabber* account, CBuddy*) {
    hub->SetNickname(QStringLiteral("alice"));
    hub->CreateOrJoinRoom(QStringLiteral("lobby@conference.localhost"), QStringLiteral("Al"),
                          false);
    CChatRoom* room = nullptr;
    EXPECT_TRUE(WaitUntilProcessing([&] {
      room = dynamic_cast<CChatRoom*>(
          hub->GetBuddyCollection()->FindByJid(buzz::Jid("lobby@conference.localhost")));
      return room != nullptr;
    }));
    ASSERT_NE(room, nullptr);
    EXPECT_EQ(room->GetOwnNickname(), "Al");
    auto say = [&](const char* nickname) {
      ChatMessageEvent message;
      message.account_id = account->GetAccountId();
      message.sender = buzz::Jid(std::string("lobby@conference.localhost/") + nickname);
      message.text = QStringLiteral("hi");
      message.type = MRT_ROOM_MESSAGE;
      hub->GetEventSink()->PostHubEvent(MakeHubEvent(kMsgChatMessage, std::move(message)));
      RosterAddFailed(hub, account);
      windows_.messages.clear();
      EXPECT_TRUE(WaitUntilProcessing([&] { return !windows_.messages.empty(); }));
      const bool alerted = hub->services()->notifications->Find(room) != nullptr;
      if (NotificationInfoStruct* entry = hub->services()->notifications->Find(room))
        hub->services()->notifications->Remove(entry);
      return alerted;
    };
    echo_alerted = say("Al");
    alice_alerted = say("alice");
  });
  EXPECT_FALSE(echo_alerted);
  EXPECT_TRUE(alice_alerted);
}
