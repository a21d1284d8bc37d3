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
#include "app/registry_settings.h"
#include "tests/support/fake_hub_windows.h"
#include "tests/support/qt_wait.h"
#include "tests/support/temp_config_home.h"

namespace {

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

  static void Offer(CJabber* account, int session, int direction) {
    std::string text;
    buzz::Jid peer("bob@localhost/x");
    std::vector<cricket::FileShareManifest::Item> items{{0, "a.txt", 3, 0, 0}};
    std::string folder = "/tmp/in";
    auto* sizes = new FileShareSizes{1, 0, 0, "(3 B)"};
    account->SignalFileShareOffer(account, session, direction, text, peer, true, items, folder,
                                  sizes);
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
    Offer(account, 1, 1);
    EXPECT_TRUE(WaitUntilProcessing([&] { return windows_.questions.size() == 1; }));
    items_after.push_back(TransferItems(bob));
    // The user's own offer asks nothing.
    Offer(account, 2, 0);
    EXPECT_TRUE(WaitUntilProcessing([&] { return TransferItems(bob) == 2; }));
    // A session that ends while its question is open closes the question.
    windows_.on_question = [&](FakeQuestion* question) {
      buzz::Jid peer("bob@localhost/x");
      account->SignalFileShareState(account, 3, 6, peer);
      WaitUntilProcessing([&] { return question->ended; });
      ended_from_outside = question->ended && question->code == 3;
    };
    Offer(account, 3, 1);
    EXPECT_TRUE(WaitUntilProcessing([&] { return windows_.questions.size() == 2; }));
    windows_.on_question = nullptr;
    // Disabled file transfer declines without asking.
    hub->SetGlobalFileSharePath(true, QString());
    Offer(account, 4, 1);
    EXPECT_TRUE(WaitUntilProcessing([&] { return TransferItems(bob) == 4; }));
    hub->SetGlobalFileSharePath(false, QString());
    // A buddy with a folder of its own is served by the bot: no item, no question.
    bob->SetSharedFolder(QStringLiteral("/tmp"));
    Offer(account, 5, 1);
    // Events are handled in order: once a later one is, the offer was.
    account->SignalRosterAddFailed(account);
    EXPECT_TRUE(WaitUntilProcessing([&] { return !windows_.messages.empty(); }));
    items_after.push_back(TransferItems(bob));
  });
  ASSERT_EQ(windows_.questions.size(), 2u);
  EXPECT_EQ(windows_.questions[0],
            "bob is sharing a file (a.txt - 3 B) with you. Do you want to accept the file?");
  EXPECT_TRUE(ended_from_outside);
  EXPECT_EQ(items_after, (std::vector<int>{1, 4}));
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
  EXPECT_EQ(windows_.questions[0], "bob@localhost/x is calling. Do you want to accept the call?");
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
    account->SignalRosterAddFailed(account);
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
    account->SignalRosterAddFailed(account);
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

TEST_F(HubDispatchTest, AStatusIsSaidOnceInTheOpenConversationNotOncePerPresence) {
  std::vector<QString> notes;
  Run([&](CMainApp* hub, CJabber* account, CBuddy* bob) {
    hub->SetCurrentChatBuddy(bob);
    auto presence = [&](const char* resource, const char* status) {
      buzz::Status s;
      s.jid = buzz::Jid(std::string("bob@localhost/") + resource);
      s.available = true;
      s.show = buzz::Status::SHOW_AWAY;
      s.status = status;
      hub->GetEventSink()->PostHubEvent(MakeHubEvent(kMsgPresence, StatusEvent{account->GetAccountId(), s}));
    };
    presence("home", "out for lunch");
    presence("home", "out for lunch");
    presence("phone", "out for lunch");
    presence("home", "back at two");
    account->SignalRosterAddFailed(account);
    EXPECT_TRUE(WaitUntilProcessing([&] { return !windows_.messages.empty(); }));
    for (const auto& held : bob->GetHistory()) {
      if (held->message_type == CMessage::kStatus) notes.push_back(held->text);
    }
    hub->SetCurrentChatBuddy(nullptr);
  });
  ASSERT_FALSE(notes.empty());
  EXPECT_EQ(notes.front(), QStringLiteral("Status Changed to out for lunch"));
  EXPECT_EQ(std::count(notes.begin(), notes.end(), QStringLiteral("Status Changed to out for lunch")), 1);
  EXPECT_EQ(notes.back(), QStringLiteral("Status Changed to back at two"));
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
    account->SignalRosterAddFailed(account);
    EXPECT_TRUE(WaitUntilProcessing([&] { return !windows_.messages.empty(); }));
    unknown_ignored = hub->GetBuddyCollection()->GetList().size() == 2;
  });
  EXPECT_TRUE(available);
  EXPECT_TRUE(unknown_ignored);
}

}  // namespace
