// The account without a server: the hub events of call states and focus,
// requests made while the account has no thread, and a login that cannot
// connect, which must end retried and stop cleanly.
#include "app/jabber.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "app/hub_event.h"
#include "app/jabber_requests.h"
#include "app/text_conversion.h"
#include "net/base/thread.h"
#include "tests/support/account_log.h"
#include "tests/support/wait_until.h"
#include "tests/support/xmpp_test_client.h"

namespace {

using testing_support::AccountLog;
using testing_support::RecordingHub;

TEST(JabberTest, CallStatesAndFocusBecomeHubEvents) {
  RecordingHub hub;
  buzz::XmppClientSettings settings;
  CJabber account(&hub, &hub, &settings);
  const buzz::Jid peer("bob@example.org/phone");

  struct Case {
    int32_t session_state;
    uint32_t message;  // 0: nothing posted
  };
  const Case cases[] = {
      {0, 0},
      {1, kWmUser + 216},
      {2, kWmUser + 207},
      {3, kWmUser + 217},
      {4, kWmUser + 218},
      {5, 0},
      {8, 0},
      {10, kWmUser + 211},
      {11, kWmUser + 212},
      {12, 0},
      {13, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.session_state);
    account.OnCallState(peer, c.session_state);
    std::vector<HubEvent> events = hub.TakeEvents();
    if (c.message == 0) {
      EXPECT_TRUE(events.empty());
      continue;
    }
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].message, c.message);
    const CallStateEvent* call = events[0].Get<CallStateEvent>();
    ASSERT_NE(call, nullptr);
    EXPECT_EQ(call->account_id, account.GetAccountId());
    EXPECT_EQ(call->peer, peer);
  }

  const buzz::Jid other("carol@example.org/desk");
  account.OnFocusChange(nullptr, &peer);
  account.OnFocusChange(&peer, &other);
  account.OnFocusChange(&other, nullptr);
  std::vector<HubEvent> events = hub.TakeEvents();
  ASSERT_EQ(events.size(), 3u);
  struct Focus {
    std::optional<buzz::Jid> previous;
    std::optional<buzz::Jid> current;
  };
  const Focus expected[] = {{std::nullopt, peer}, {peer, other}, {other, std::nullopt}};
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(events[i].message, kWmUser + 210);
    const CallFocusEvent* focus = events[i].Get<CallFocusEvent>();
    ASSERT_NE(focus, nullptr);
    EXPECT_EQ(focus->previous, expected[i].previous) << i;
    EXPECT_EQ(focus->current, expected[i].current) << i;
  }
}

TEST(JabberTest, WithoutAThreadRequestsAreDroppedAndTheStatusIsKept) {
  RecordingHub hub;
  hub.nickname = "Al";
  buzz::XmppClientSettings settings;
  CJabber account(&hub, &hub, &settings);
  AccountLog log(&account, &hub);

  // Every request with a record: nothing may run and no record may stay
  // behind (the leak checker sees one).
  const buzz::Jid bob("bob@example.org");
  account.SendChatMessage(bob, "hi");
  account.SendGroupMessage(bob, "hi");
  account.AddBuddy("bob@example.org");
  account.AddLegacyBuddy("msn.example.org", "bob@hotmail.com");
  account.RemoveBuddy(bob);
  account.SendSubscriptionReply(bob, true);
  account.MakeCall(bob);
  account.RegisterWithGateway(bob, "user", "password");
  account.SendFiles(bob, "/tmp", {"a"}, {"b"});
  account.SendImage(bob, "/tmp/a.png", 1, 2);
  account.AcceptFileShare(1, "/tmp");
  account.CancelFileShare(1);
  account.RejoinChatRoom(buzz::Jid("room@conference.example.org/Al"), "60");
  account.Logout();
  account.SendPing();
  account.SetHighQualitySound(true);

  account.SetStatus(buzz::Status::SHOW_DND, QStringLiteral("Busy \u00e9"));
  account.SetCapabilities(true, false);
  const buzz::Status status = account.GetStatus();
  EXPECT_EQ(status.show, buzz::Status::SHOW_DND);
  EXPECT_EQ(status.status, "Busy \xc3\xa9");
  EXPECT_TRUE(status.voice_capable);
  EXPECT_FALSE(status.share_capable);

  account.Stop();
  EXPECT_EQ(account.GetState(), 0);
  EXPECT_FALSE(account.HasThread());
  EXPECT_TRUE(account.GetNotificationText().isEmpty());
  EXPECT_EQ(account.GetNickname(), "Al");
  EXPECT_EQ(log.size(), 0u);
}

template <class T>
talk_base::Message Request(uint32_t id, const T& record) {
  talk_base::Message msg;
  msg.message_id = id;
  msg.pdata = new talk_base::TypedMessageData<T>(record);
  return msg;
}

talk_base::Message BareRequest(uint32_t id) {
  talk_base::Message msg;
  msg.message_id = id;
  return msg;
}

// Without a client each request finds nothing to act on; what matters here
// is that every id takes the record its poster sends, and frees it.
TEST(JabberTest, EveryRequestTakesItsOwnRecord) {
  RecordingHub hub;
  buzz::XmppClientSettings settings;
  CJabber account(&hub, &hub, &settings);
  AccountLog log(&account, &hub);
  const buzz::Jid bob("bob@example.org");
  const MessageSend send{bob, "text"};
  // The status chosen before the presence requests run is the one they
  // leave in force.
  account.SetStatus(buzz::Status::SHOW_AWAY, QStringLiteral("away"));
  std::vector<talk_base::Message> requests = {
      BareRequest(kRequestLogin),
      BareRequest(kRequestLogout),
      BareRequest(kRequestSendPresence),
      Request(kRequestSendPresence, CapabilitiesChangeStrt{false, true}),
      BareRequest(kRequestPollTimeouts),
      Request(kRequestHighQualitySound, true),
      BareRequest(kRequestPing),
      Request(kRequestAddLegacyBuddy, MessageAddLegacyBuddy{"gw", "id"}),
      Request(kRequestRegisterWithGateway, RegisterQueryStrt{"user", bob, "password"}),
      Request(kRequestRejoinRoom, RejoinConfStruct{bob, "60"}),
      Request(kRequestSendFiles, SendFileStrt{bob, "/tmp", {"a"}, {}}),
      Request(kRequestAcceptFileShare, AcceptFileStrt{1, "/tmp"}),
      Request(kRequestDeclineFileShare, int32_t{1}),
      Request(kRequestCancelFileShare, int32_t{1}),
      Request(kRequestSendImage, SendImageStrt{bob, "/tmp/a.png", 1, 2}),
      Request(kRequestSendShareList, ShareListStrt{bob, "", {}}),
  };
  for (uint32_t id : {kRequestChat, kRequestBotChat, kRequestGroupChat, kRequestAddBuddy,
                      kRequestRemoveBuddy, kRequestSubscriptionReply, kRequestAcceptCall,
                      kRequestRejectCall, kRequestMakeCall, kRequestHangUp, kRequestMuteCall,
                      kRequestUnmuteCall, kRequestShareList, kRequestShareItem}) {
    requests.push_back(Request(id, send));
  }
  for (uint32_t id : {kRequestQueryGatewayRegistration, kRequestRemoveGatewayRegistration,
                      kRequestResendPresence, kRequestRoomInfo, kRequestBrowseRooms,
                      kRequestJoinRoom, kRequestJoinRoomAgain, kRequestInstantRoom,
                      kRequestLeaveRoom}) {
    requests.push_back(Request(id, bob));
  }
  // Ids no request has are dropped with their record.
  requests.push_back(Request(25u, bob));
  requests.push_back(BareRequest(99));
  for (talk_base::Message& msg : requests) {
    SCOPED_TRACE(msg.message_id);
    account.OnMessage(&msg);
    EXPECT_EQ(msg.pdata, nullptr);
  }
  EXPECT_EQ(account.GetStatus().show, buzz::Status::SHOW_AWAY);
  EXPECT_EQ(account.GetStatus().status, "away");
  EXPECT_TRUE(account.GetStatus().share_capable);
  EXPECT_EQ(log.size(), 0u);
}

#ifndef NDEBUG
// A poster that sends the wrong record is a programming error: it stops the
// program instead of the request silently doing nothing.
TEST(JabberDeathTest, ARequestWithTheWrongRecordStopsTheProgram) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  RecordingHub hub;
  buzz::XmppClientSettings settings;
  CJabber account(&hub, &hub, &settings);
  const buzz::Jid bob("bob@example.org");
  struct Case {
    const char* what;
    talk_base::Message msg;
  };
  Case cases[] = {
      {"chat with a JID", Request(kRequestChat, bob)},
      {"room join with a message", Request(kRequestJoinRoom, MessageSend{bob, "x"})},
      {"presence with a flag", Request(kRequestSendPresence, true)},
      {"login with a record", Request(kRequestLogin, bob)},
      {"chat without a record", BareRequest(kRequestChat)},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_DEATH(account.OnMessage(&c.msg), "without its record");
    delete c.msg.pdata;
  }
}
#endif

// A TCP port of 127.0.0.1 that refuses connections: bound, never listening.
class RefusingPort {
 public:
  RefusingPort() {
    fd_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof(address);
    if (fd_ >= 0 && bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0 &&
        getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
      port_ = ntohs(address.sin_port);
    }
  }
  ~RefusingPort() {
    if (fd_ >= 0) close(fd_);
  }
  int port() const { return port_; }

 private:
  int fd_ = -1;
  int port_ = 0;
};

TEST(JabberTest, ARefusedConnectionIsRetriedAndStopEndsTheThread) {
  RefusingPort refusing;
  ASSERT_NE(refusing.port(), 0);
  RecordingHub hub;
  buzz::XmppClientSettings settings =
      testing_support::XmppTestSettings("alice", "secret", refusing.port());
  auto account = std::make_unique<CJabber>(&hub, &hub, &settings);
  AccountLog log(account.get(), &hub);

  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    const size_t from = log.size();
    account->Login(false);
    EXPECT_TRUE(account->HasThread());
    ASSERT_GE(log.WaitFor("^logged out ", from), 0) << log.Transcript();
    EXPECT_GE(log.Find("^state connecting\\.\\.\\.$", from), 0) << log.Transcript();
    EXPECT_GE(log.Find("^state logged out\\.\\.\\.\\(will retry\\)$", from), 0) << log.Transcript();
    EXPECT_GE(log.Find("^logged out 10 ", from), 0) << log.Transcript();
    EXPECT_FALSE(account->GetNoReconnect());
    EXPECT_FALSE(account->GetUseDefaultStatus());
    EXPECT_EQ(account->GetState(), 4);
    account->Stop();
    EXPECT_EQ(account->GetState(), 0);
    EXPECT_FALSE(account->HasThread());
    // Dropped: the thread is gone.
    account->SendChatMessage(buzz::Jid("bob@localhost"), "late");
  }
  EXPECT_EQ(log.Count("^logged out "), 2);
  EXPECT_EQ(log.threads().count(std::this_thread::get_id()), 0u);
  account.reset();
}

// A line typed while the connection is not open waits; when the account
// then stops, the line ends as signed out, after what was told of it before;
// a line typed after the stop is refused at once and told nothing.
TEST(JabberTest, AWaitingLineEndsAsSignedOutWhenTheAccountStops) {
  RefusingPort refusing;
  ASSERT_NE(refusing.port(), 0);
  RecordingHub hub;
  buzz::XmppClientSettings settings =
      testing_support::XmppTestSettings("alice", "secret", refusing.port());
  CJabber account(&hub, &hub, &settings);
  std::vector<std::pair<int64_t, ChatLineState>> told;
  auto take = [&] {
    for (HubEvent& event : hub.TakeEvents()) {
      if (event.message != kMsgChatLine.kId) continue;
      const ChatLineEvent* line = event.Get<ChatLineEvent>();
      ASSERT_NE(line, nullptr);
      EXPECT_EQ(line->account_id, account.GetAccountId());
      told.emplace_back(line->line, line->state);
    }
  };
  account.Login(false);
  EXPECT_TRUE(account.SendChatMessage(buzz::Jid("bob@localhost"), "hello?", 7));
  EXPECT_TRUE(account.SendGroupMessage(buzz::Jid("room@conference.localhost"), "all?", 8));
  EXPECT_TRUE(testing_support::WaitUntil([&] {
    take();
    return told.size() >= 2;
  }));
  account.Stop();
  take();
  using Told = std::vector<std::pair<int64_t, ChatLineState>>;
  EXPECT_EQ(told, (Told{{7, ChatLineState::kWaiting},
                        {8, ChatLineState::kWaiting},
                        {7, ChatLineState::kSignedOut},
                        {8, ChatLineState::kSignedOut}}));
  told.clear();
  EXPECT_FALSE(account.SendChatMessage(buzz::Jid("bob@localhost"), "late", 9));
  take();
  EXPECT_TRUE(told.empty());
}

// While the account's thread waits in a synchronous send to another thread
// (as a call does when it adds a session on the worker), it answers sends
// addressed to itself. A stop arriving then must not take the connection
// down under the code still waiting up the stack: here the wait is made
// inside the engine's own state report, whose client a stop deletes.
TEST(JabberTest, AStopDuringASynchronousSendWaitsUntilTheSenderHasReturned) {
  RefusingPort refusing;
  ASSERT_NE(refusing.port(), 0);
  RecordingHub hub;
  buzz::XmppClientSettings settings =
      testing_support::XmppTestSettings("alice", "secret", refusing.port());
  auto account = std::make_unique<CJabber>(&hub, &hub, &settings);

  // Keeps the account's thread waiting until the stop is on its way.
  struct Blocker : talk_base::MessageHandler {
    CJabber* account = nullptr;
    void OnMessage(talk_base::Message* /*msg*/) override {
      EXPECT_TRUE(testing_support::WaitUntil([&] { return !account->HasThread(); }));
      // Room for the stop to reach the waiting thread.
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  };
  struct Observer {
    CJabber* account = nullptr;
    talk_base::Thread* other = nullptr;
    Blocker* blocker = nullptr;
    std::thread stopper;
    std::atomic<bool> login_returned{false};
    std::atomic<bool> started{false};
    std::atomic<bool> waited{false};
    std::atomic<bool> stop_returned_before_wait_ended{false};
    std::atomic<bool> stop_returned{false};
    void OnStateChange() {
      if (started.exchange(true)) return;
      // The stopper stands in for the UI thread, which is also the one
      // that logged in: it stops only once Login has returned there.
      stopper = std::thread([this] {
        EXPECT_TRUE(testing_support::WaitUntil([this] { return login_returned.load(); }));
        account->Stop();
        stop_returned = true;
      });
      other->Send(blocker);
      stop_returned_before_wait_ended = stop_returned.load();
      waited = true;
    }
  };
  talk_base::Thread other;
  other.Start();
  Blocker blocker;
  blocker.account = account.get();
  Observer observer;
  observer.account = account.get();
  observer.other = &other;
  observer.blocker = &blocker;
  hub.Watch([&observer](const HubEvent& event) {
    if (event.message == kMsgStateChange) observer.OnStateChange();
  });

  account->Login(false);
  observer.login_returned = true;
  ASSERT_TRUE(testing_support::WaitUntil([&] { return observer.stop_returned.load(); }));
  observer.stopper.join();
  EXPECT_TRUE(observer.waited);
  EXPECT_FALSE(observer.stop_returned_before_wait_ended);
  EXPECT_FALSE(account->HasThread());
  EXPECT_EQ(account->GetState(), 0);
  hub.Watch(nullptr);
  other.Stop();
}

}  // namespace
