// The account against a real Prosody, with slixmpp users and gateway
// components as the other side: login over STARTTLS on the account's own
// thread, roster and chat, in-band registration, the final and retried ways
// of losing the connection, every request that reaches the network, and the
// subscription requests the account answers by itself.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "app/gateway_jids.h"
#include "app/jabber.h"
#include "tests/support/account_log.h"
#include "tests/support/loopback_port.h"
#include "tests/support/prosody_server.h"
#include "tests/support/script_peer.h"
#include "tests/support/test_ca.h"
#include "tests/support/xmpp_test_client.h"
#include "tests/support/wait_until.h"

namespace {

using testing_support::AccountLog;
using testing_support::ProsodyOptions;
using testing_support::ProsodyServer;
using testing_support::RecordingHub;
using testing_support::ScriptPeer;

using testing_support::kPassword;
constexpr char kGateway[] = "gateway.localhost";
constexpr char kGatewaySecret[] = "gateway-secret";
constexpr char kLegacy[] = "legacy.localhost";
constexpr char kLegacySecret[] = "legacy-secret";
// A conference service whose presences the test writes, for the orders of
// status codes Prosody's own never uses.
constexpr char kRooms[] = "rooms.localhost";
constexpr char kRoomsSecret[] = "rooms-secret";

// A received stanza line of a peer: "RECV <name ...>" whose start tag has
// every one of |attributes| (name="value"), in any order.
std::string Stanza(const std::string& name, const std::vector<std::string>& attributes) {
  std::string pattern = "^RECV <" + name + "\\b";
  for (const std::string& attribute : attributes) pattern += "(?=[^>]*\\b" + attribute + ")";
  return pattern;
}

// One account under test with its settings, hub and log.
struct Account {
  Account(const std::string& user, const std::string& password, int port)
      : settings(testing_support::XmppTestSettings(user, password, port)),
        jabber(std::make_unique<CJabber>(&hub, &hub, &settings)),
        log(jabber.get(), &hub) {}
  ~Account() { jabber->Stop(); }

  // Logs in and waits for the logged-in signal.
  bool LogIn(bool register_account = false) {
    jabber->Login(register_account);
    return log.WaitFor("^logged in$|^logged out ") >= 0 && log.Find("^logged in$") >= 0;
  }

  RecordingHub hub;
  buzz::XmppClientSettings settings;
  std::unique_ptr<CJabber> jabber;
  AccountLog log;
};

class JabberIntegrationTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(testing_support::TestCa::Get().ok()); }

  void TearDown() override {
    // A test that stopped the server lets it go on, so it can be stopped.
    if (server_ && server_->pid() > 0) kill(server_->pid(), SIGCONT);
    if (HasFailure() && server_) std::fprintf(stderr, "prosody log:\n%s\n", server_->log().c_str());
    ResetGatewayJids();
  }

  // Prosody with alice, bob, carol and dave, and the three component domains.
  void StartServer(ProsodyOptions options = ProsodyOptions()) {
    options.component_port = true;
    options.host_config = std::string("Component \"") + kGateway + "\"\n  component_secret = \"" +
                          kGatewaySecret + "\"\nComponent \"" + kLegacy +
                          "\"\n  component_secret = \"" + kLegacySecret + "\"\nComponent \"" +
                          kRooms + "\"\n  component_secret = \"" + kRoomsSecret + "\"";
    server_ = std::make_unique<ProsodyServer>(std::move(options));
    for (const char* user : {"alice", "bob", "carol", "dave"}) {
      ASSERT_TRUE(server_->AddUser(user, kPassword));
    }
    ASSERT_TRUE(server_->Start()) << server_->log();
    component_port_ = server_->component_port();
  }

  std::unique_ptr<Account> NewAccount(const std::string& user,
                                      const std::string& password = kPassword) {
    return std::make_unique<Account>(user, password, server_->port());
  }

  // A slixmpp user logged in as |user| (resource "peer"), available and
  // interested in its roster, so that the server hands it every
  // subscription stanza.
  void StartPeer(ScriptPeer* peer, const std::string& user) {
    ASSERT_TRUE(peer->Start("xmpp_user_peer.py", {user + "@localhost/peer", kPassword, "127.0.0.1",
                                                  std::to_string(server_->port())}));
    ASSERT_TRUE(peer->WaitForLine("^READY ")) << peer->Transcript();
    peer->Send("<iq type='get' id='roster-1'><query xmlns='jabber:iq:roster'/></iq>");
    peer->Send("<presence/>");
  }

  void StartComponent(ScriptPeer* peer, const std::string& script, const std::string& domain,
                      const std::string& secret) {
    ASSERT_TRUE(
        peer->Start(script, {domain, secret, "127.0.0.1", std::to_string(component_port_)}));
    ASSERT_TRUE(peer->WaitForLine("^READY ")) << peer->Transcript();
  }

  std::unique_ptr<ProsodyServer> server_;
  int component_port_ = 0;
};

TEST_F(JabberIntegrationTest, LogsInOnItsOwnThreadGetsTheRosterAndChats) {
  StartServer();
  ScriptPeer bob;
  StartPeer(&bob, "bob");
  auto alice = NewAccount("alice");
  alice->hub.default_status_text = "Around";
  alice->hub.default_show = buzz::Status::SHOW_CHAT;

  // Prosody refuses everything but STARTTLS before the stream is secured, so
  // a login at all means the stream was encrypted.
  ASSERT_TRUE(alice->LogIn()) << alice->log.Transcript();
  const std::vector<std::string> expected = {"state connecting...", "state logging in...",
                                             "state logged in...", "logged in"};
  std::vector<std::string> lines = alice->log.lines();
  lines.resize(expected.size());
  EXPECT_EQ(lines, expected);
  EXPECT_GE(alice->log.WaitFor("^roster received$"), 0) << alice->log.Transcript();
  EXPECT_EQ(alice->jabber->GetState(), 3);
  EXPECT_EQ(alice->jabber->GetStatus().status, "Around");
  EXPECT_TRUE(alice->jabber->GetStatus().jid.BareEquals(buzz::Jid("alice@localhost")));

  // Add bob; he accepts.
  alice->jabber->AddBuddy("bob@localhost");
  ASSERT_GE(alice->log.WaitFor("^roster item bob@localhost none "), 0) << alice->log.Transcript();
  ASSERT_TRUE(bob.WaitForLine(Stanza("presence", {"type=\"subscribe\"", "from=\"alice@localhost"})))
      << bob.Transcript();
  bob.Send("<presence to='alice@localhost' type='subscribed'/>");
  ASSERT_GE(alice->log.WaitFor("^roster item bob@localhost to "), 0) << alice->log.Transcript();

  // Chat both ways.
  bob.Send("<message to='alice@localhost/test' type='chat'><body>hello alice</body></message>");
  EXPECT_GE(alice->log.WaitFor("^message bob@localhost/peer 0 0 hello alice$"), 0)
      << alice->log.Transcript();
  alice->jabber->SendChatMessage(buzz::Jid("bob@localhost/peer"), "hello bob");
  EXPECT_TRUE(bob.WaitForLine(Stanza("message", {"type=\"chat\""}) + ".*<body>hello bob</body>"))
      << bob.Transcript();

  // Presences read together reach the hub in one record or a few, each in
  // its turn and none lost; the lines said among them come too, in theirs.
  const size_t told = alice->log.size();
  bob.Send(
      "<presence><status>one</status></presence>"
      "<message to='alice@localhost/test' type='chat'><body>between</body></message>"
      "<presence type='unavailable'/>"
      "<message to='alice@localhost/test' type='chat'><body>after</body></message>"
      "<presence><status>two</status></presence>");
  std::vector<std::string> presences, messages;
  int at = static_cast<int>(told) - 1;
  for (int i = 0; i < 3; ++i) {
    at = alice->log.WaitFor("^presence bob@localhost/peer ", static_cast<size_t>(at + 1));
    ASSERT_GE(at, 0) << alice->log.Transcript();
    presences.push_back(alice->log.lines()[static_cast<size_t>(at)]);
  }
  at = static_cast<int>(told) - 1;
  for (int i = 0; i < 2; ++i) {
    at = alice->log.WaitFor("^message bob@localhost/peer ", static_cast<size_t>(at + 1));
    ASSERT_GE(at, 0) << alice->log.Transcript();
    messages.push_back(alice->log.lines()[static_cast<size_t>(at)]);
  }
  EXPECT_EQ(presences, (std::vector<std::string>{"presence bob@localhost/peer available",
                                                 "presence bob@localhost/peer unavailable",
                                                 "presence bob@localhost/peer available"}))
      << alice->log.Transcript();
  EXPECT_EQ(messages, (std::vector<std::string>{"message bob@localhost/peer 0 0 between",
                                                "message bob@localhost/peer 0 0 after"}))
      << alice->log.Transcript();

  alice->jabber->SendBotMessage(buzz::Jid("bob@localhost/peer"), "page 1 of 1");
  EXPECT_TRUE(
      bob.WaitForLine(Stanza("message", {"type=\"chat\""}) + ".*<body>page 1 of 1</body>.*<bot"))
      << bob.Transcript();

  // The next login brings the roster with bob.
  alice->jabber->Stop();
  EXPECT_FALSE(alice->jabber->HasThread());
  EXPECT_EQ(alice->jabber->GetState(), 0);
  const size_t from = alice->log.size();
  alice->jabber->Login(false);
  EXPECT_GE(alice->log.WaitFor("^roster received$", from), 0) << alice->log.Transcript();
  EXPECT_GE(alice->log.Find("^roster item bob@localhost to ", from), 0) << alice->log.Transcript();

  // Every signal came on the XMPP thread.
  EXPECT_EQ(alice->log.threads().count(std::this_thread::get_id()), 0u);
}

TEST_F(JabberIntegrationTest, InBandRegistrationThenRegisteringAgainIsFinal) {
  StartServer();
  auto erin = NewAccount("erin");
  ASSERT_TRUE(erin->LogIn(true)) << erin->log.Transcript();
  EXPECT_TRUE(server_->UserExists("erin"));
  erin->jabber->Stop();

  auto again = NewAccount("erin");
  again->jabber->Login(true);
  ASSERT_GE(again->log.WaitFor("^logged out "), 0) << again->log.Transcript();
  EXPECT_GE(again->log.Find("^logged out 13 "), 0) << again->log.Transcript();
  EXPECT_EQ(again->jabber->GetStateText().toStdString(), "logged out...");
  EXPECT_TRUE(again->jabber->GetNoReconnect());
}

TEST_F(JabberIntegrationTest, RefusedLoginsAreFinal) {
  struct Case {
    const char* what;
    ProsodyOptions::Certificate certificate;
    const char* password;
    int error;
  };
  const Case cases[] = {
      {"wrong password", ProsodyOptions::Certificate::kTestCa, "wrong", 4},
      {"untrusted certificate", ProsodyOptions::Certificate::kSelfSigned, kPassword, 5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ProsodyOptions options;
    options.certificate = c.certificate;
    StartServer(options);
    auto alice = NewAccount("alice", c.password);
    alice->jabber->Login(false);
    ASSERT_GE(alice->log.WaitFor("^logged out "), 0) << alice->log.Transcript();
    EXPECT_GE(alice->log.Find("^logged out " + std::to_string(c.error) + " "), 0)
        << alice->log.Transcript();
    EXPECT_EQ(alice->log.Count("will retry"), 0) << alice->log.Transcript();
    EXPECT_EQ(alice->jabber->GetStateText().toStdString(), "logged out...");
    EXPECT_TRUE(alice->jabber->GetNoReconnect());
    EXPECT_EQ(alice->log.Find("^logged in$"), -1);
  }
}

TEST_F(JabberIntegrationTest, AStoppedServerIsRetriedAndReportedOnce) {
  struct Case {
    const char* what;
    bool stop_before_login;
    CJabber::Timings timings;
  };
  CJabber::Timings watchdog;
  watchdog.poll_ms = 200;
  watchdog.watchdog_ms = 1000;
  CJabber::Timings ping;
  ping.poll_ms = 200;
  ping.ping_probe_seconds = 1;
  ping.ping_pause_seconds = 1;
  CJabber::Timings requested;
  requested.poll_ms = 200;
  const Case cases[] = {
      {"login watchdog", true, watchdog},
      {"ping time-out", false, ping},
      {"requested ping", false, requested},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    StartServer();
    auto alice = NewAccount("alice");
    alice->jabber->SetTimings(c.timings);
    if (c.stop_before_login) {
      ASSERT_EQ(kill(server_->pid(), SIGSTOP), 0);
      alice->jabber->Login(false);
    } else {
      ASSERT_TRUE(alice->LogIn()) << alice->log.Transcript();
      ASSERT_EQ(kill(server_->pid(), SIGSTOP), 0);
      // The periodic ping waits for minutes here: only the asked-for one
      // can notice.
      if (&c == &cases[2]) alice->jabber->SendPing();
    }
    ASSERT_GE(alice->log.WaitFor("^logged out "), 0) << alice->log.Transcript();
    EXPECT_GE(alice->log.Find("^state logged out\\.\\.\\.\\(will retry\\)$"), 0)
        << alice->log.Transcript();
    EXPECT_FALSE(alice->jabber->GetNoReconnect());
    EXPECT_EQ(alice->jabber->GetState(), 4);
    alice->jabber->Stop();
    EXPECT_EQ(alice->log.Count("^logged out "), 1) << alice->log.Transcript();
    EXPECT_EQ(alice->jabber->GetState(), 0);
    ASSERT_EQ(kill(server_->pid(), SIGCONT), 0);
  }
}

// Waits until |peer| has a line matching |pattern| at or after |from|.
bool WaitForPeerLine(ScriptPeer* peer, const std::string& pattern, int from) {
  return testing_support::WaitUntil(
      [&] { return peer->Find(pattern, static_cast<size_t>(from)) >= 0; });
}

// Waits until GetStatus() satisfies |done|; a generous bound.
template <class Done>
bool WaitForStatus(CJabber* account, Done done) {
  return testing_support::WaitUntil([&] { return done(account->GetStatus()); });
}

TEST_F(JabberIntegrationTest, ARetriedDisconnectionKeepsTheStatusAndALogoutDoesNot) {
  StartServer();
  auto alice = NewAccount("alice");
  CJabber::Timings timings;
  timings.poll_ms = 200;
  timings.ping_probe_seconds = 1;
  timings.ping_pause_seconds = 1;
  alice->jabber->SetTimings(timings);
  ASSERT_TRUE(alice->LogIn()) << alice->log.Transcript();
  EXPECT_EQ(alice->jabber->GetStatus().status, "On Quorvane");
  EXPECT_EQ(alice->jabber->GetStatus().show, buzz::Status::SHOW_ONLINE);
  alice->jabber->SetStatus(buzz::Status::SHOW_AWAY, QStringLiteral("lunch"));
  ASSERT_TRUE(WaitForStatus(alice->jabber.get(),
                            [](const buzz::Status& s) { return s.status == "lunch"; }));

  // Lost through the ping: retried, and the reconnection keeps "lunch".
  ASSERT_EQ(kill(server_->pid(), SIGSTOP), 0);
  ASSERT_GE(alice->log.WaitFor("^logged out "), 0) << alice->log.Transcript();
  EXPECT_FALSE(alice->jabber->GetUseDefaultStatus());
  alice->jabber->Stop();
  ASSERT_EQ(kill(server_->pid(), SIGCONT), 0);
  size_t from = alice->log.size();
  alice->jabber->Login(false);
  ASSERT_GE(alice->log.WaitFor("^logged in$|^logged out ", from), 0) << alice->log.Transcript();
  ASSERT_GE(alice->log.Find("^logged in$", from), 0) << alice->log.Transcript();
  EXPECT_EQ(alice->jabber->GetStatus().status, "lunch");
  EXPECT_EQ(alice->jabber->GetStatus().show, buzz::Status::SHOW_AWAY);

  // A logout the user asked for (the hub marks it so): the next login takes
  // the default again.
  alice->jabber->SetNoReconnect(true);
  alice->jabber->SetUseDefaultStatus(true);
  alice->jabber->Logout();
  ASSERT_GE(alice->log.WaitFor("^logged out ", from), 0) << alice->log.Transcript();
  alice->jabber->Stop();
  alice->jabber->SetNoReconnect(false);
  from = alice->log.size();
  alice->jabber->Login(false);
  ASSERT_GE(alice->log.WaitFor("^logged in$", from), 0) << alice->log.Transcript();
  EXPECT_EQ(alice->jabber->GetStatus().status, "On Quorvane");
}

TEST_F(JabberIntegrationTest, SubscriptionsRosterStatusAndTheGatewaysWordOnSubscriptions) {
  StartServer();
  SetGatewayJid(kNetworkIcq, buzz::Jid(kLegacy));
  ScriptPeer bob, carol, dave, legacy;
  StartPeer(&bob, "bob");
  StartPeer(&carol, "carol");
  StartPeer(&dave, "dave");
  StartComponent(&legacy, "component_peer.py", kLegacy, kLegacySecret);
  auto alice = NewAccount("alice");
  alice->hub.call_disabled = true;
  ASSERT_TRUE(alice->LogIn()) << alice->log.Transcript();
  AccountLog& log = alice->log;

  // An ordinary request waits for the user; approval and refusal.
  bob.Send("<presence to='alice@localhost' type='subscribe'/>");
  ASSERT_GE(log.WaitFor("^subscription request bob@localhost$"), 0) << log.Transcript();
  alice->jabber->SendSubscriptionReply(buzz::Jid("bob@localhost"), true);
  EXPECT_TRUE(
      bob.WaitForLine(Stanza("presence", {"type=\"subscribed\"", "from=\"alice@localhost"})))
      << bob.Transcript();
  carol.Send("<presence to='alice@localhost' type='subscribe'/>");
  ASSERT_GE(log.WaitFor("^subscription request carol@localhost$"), 0) << log.Transcript();
  alice->jabber->SendSubscriptionReply(buzz::Jid("carol@localhost/peer"), false);
  EXPECT_TRUE(
      carol.WaitForLine(Stanza("presence", {"type=\"unsubscribed\"", "from=\"alice@localhost"})))
      << carol.Transcript();

  // A user's claim that the subscription exists is not believed.
  const std::string claim =
      "<x xmlns='http://jabber.org/protocol/roster-subsync'><item subscription='both'/></x>";
  dave.Send("<presence to='alice@localhost' type='subscribe'>" + claim + "</presence>");
  ASSERT_GE(log.WaitFor("^subscription request dave@localhost$"), 0) << log.Transcript();

  // The gateway itself, and a contact of its domain making the claim, are
  // approved and added without a question.
  legacy.Send(std::string("<presence from='") + kLegacy +
              "' to='alice@localhost' type='subscribe'/>");
  legacy.Send(
      "<presence from='friend%icq@legacy.localhost' to='alice@localhost' "
      "type='subscribe'>" +
      claim + "</presence>");
  EXPECT_TRUE(
      legacy.WaitForLine(Stanza("presence", {"type=\"subscribed\"", "to=\"legacy.localhost\""})))
      << legacy.Transcript();
  EXPECT_TRUE(legacy.WaitForLine(
      Stanza("presence", {"type=\"subscribed\"", "to=\"friend%icq@legacy.localhost\""})))
      << legacy.Transcript();
  EXPECT_GE(log.WaitFor("^roster item legacy\\.localhost "), 0) << log.Transcript();
  EXPECT_GE(log.WaitFor("^roster item friend%icq@legacy\\.localhost "), 0) << log.Transcript();
  // The accepted roster add asks the contact for its presence in turn.
  EXPECT_TRUE(legacy.WaitForLine(
      Stanza("presence", {"type=\"subscribe\"", "to=\"friend%icq@legacy.localhost\""})))
      << legacy.Transcript();
  // Without the claim, another contact of the domain is asked about.
  legacy.Send("<presence from='stranger@legacy.localhost' to='alice@localhost' type='subscribe'/>");
  EXPECT_GE(log.WaitFor("^subscription request stranger@legacy\\.localhost$"), 0)
      << log.Transcript();
  EXPECT_EQ(log.Count("^subscription request (legacy\\.localhost|friend)"), 0) << log.Transcript();
  EXPECT_EQ(dave.Find(Stanza("presence", {"type=\"subscribed\""})), -1) << dave.Transcript();

  // Roster add and remove.
  alice->jabber->AddBuddy("carol@localhost");
  EXPECT_GE(log.WaitFor("^roster item carol@localhost none "), 0) << log.Transcript();
  EXPECT_TRUE(
      carol.WaitForLine(Stanza("presence", {"type=\"subscribe\"", "from=\"alice@localhost"})))
      << carol.Transcript();
  alice->jabber->RemoveBuddy(buzz::Jid("carol@localhost"));
  EXPECT_TRUE(
      carol.WaitForLine(Stanza("presence", {"type=\"unsubscribe\"", "from=\"alice@localhost"})))
      << carol.Transcript();
  EXPECT_EQ(log.Count("^roster item carol@localhost remove"), 0);

  // Status and capabilities reach bob, who now sees alice's presence.
  alice->jabber->SetStatus(buzz::Status::SHOW_DND, QStringLiteral("busy now"));
  EXPECT_TRUE(bob.WaitForLine(Stanza("presence", {"from=\"alice@localhost/test\""}) +
                              ".*<show>dnd</show>.*<status>busy now</status>"))
      << bob.Transcript();
  alice->jabber->SetCapabilities(true, false);
  EXPECT_TRUE(bob.WaitForLine("^RECV <presence .*<status>busy now</status>.*ext=\" voice-v1\""))
      << bob.Transcript();
  EXPECT_EQ(alice->jabber->GetStatus().show, buzz::Status::SHOW_DND);
  // Sent again on request, unchanged.
  const std::string current = "^RECV <presence .*<status>busy now</status>.*ext=\" voice-v1\"";
  const int first = bob.Find(current);
  alice->jabber->ResendPresence(buzz::Jid("bob@localhost"));
  EXPECT_TRUE(WaitForPeerLine(&bob, current, first + 1)) << bob.Transcript();

  // A logout the user asked for: no retry, reported once.
  alice->jabber->SetNoReconnect(true);
  alice->jabber->Logout();
  ASSERT_GE(log.WaitFor("^logged out "), 0) << log.Transcript();
  alice->jabber->Stop();
  EXPECT_EQ(log.Count("^logged out "), 1);
  EXPECT_EQ(log.Count("will retry"), 0);
  EXPECT_FALSE(alice->jabber->GetStatus().available);
}

TEST_F(JabberIntegrationTest, GatewayRegistrationAndPrompts) {
  StartServer();
  SetGatewayJid(kNetworkMsn, buzz::Jid(kGateway));
  ScriptPeer gateway;
  StartComponent(&gateway, "gateway_component.py", kGateway, kGatewaySecret);
  auto alice = NewAccount("alice");
  ASSERT_TRUE(alice->LogIn()) << alice->log.Transcript();
  AccountLog& log = alice->log;
  const buzz::Jid gateway_jid(kGateway);

  alice->jabber->QueryGatewayRegistration(gateway_jid);
  EXPECT_GE(log.WaitFor("^gateway info gateway\\.localhost ''$"), 0) << log.Transcript();

  alice->jabber->RegisterWithGateway(gateway_jid, "legacyuser", "legacypass");
  EXPECT_TRUE(gateway.WaitForLine("^REGISTERED alice@localhost legacyuser$"))
      << gateway.Transcript();
  // A registered gateway becomes a roster contact.
  EXPECT_GE(log.WaitFor("^roster item gateway\\.localhost "), 0) << log.Transcript();
  size_t from = log.size();
  alice->jabber->QueryGatewayRegistration(gateway_jid);
  EXPECT_GE(log.WaitFor("^gateway info gateway\\.localhost 'legacyuser'$", from), 0)
      << log.Transcript();

  alice->jabber->AddLegacyBuddy(kGateway, "friend@legacy.example");
  EXPECT_GE(log.WaitFor("^roster item friend%legacy\\.example@gateway\\.localhost "), 0)
      << log.Transcript();
  alice->jabber->AddLegacyBuddy(kGateway, "");
  EXPECT_GE(log.WaitFor("^prompt error gateway\\.localhost$"), 0) << log.Transcript();

  alice->jabber->RemoveGatewayRegistration(gateway_jid);
  EXPECT_GE(log.WaitFor("^gateway unregistered gateway\\.localhost$"), 0) << log.Transcript();
  alice->jabber->RemoveGatewayRegistration(gateway_jid);
  EXPECT_GE(log.WaitFor("^gateway error gateway\\.localhost$"), 0) << log.Transcript();
}

TEST_F(JabberIntegrationTest, ConferenceRooms) {
  StartServer();
  ScriptPeer bob;
  StartPeer(&bob, "bob");
  auto alice = NewAccount("alice");
  ASSERT_TRUE(alice->LogIn()) << alice->log.Transcript();
  AccountLog& log = alice->log;
  const std::string muc_x = "<x xmlns='http://jabber.org/protocol/muc'/>";

  // Creating a room: its own presence says so ("201"), and the account then
  // accepts the default configuration itself, raising nothing; that is what
  // lets anybody else in. The room's subject comes after the presence, and
  // the room list is asked for after the configuration on the same stream.
  alice->jabber->JoinChatRoom(buzz::Jid("lounge@conference.localhost/Al"));
  ASSERT_GE(log.WaitFor("^message lounge@conference\\.localhost 3 0"), 0) << log.Transcript();
  alice->jabber->BrowseChatRooms(buzz::Jid("conference.localhost"));
  EXPECT_GE(log.WaitFor("^room item lounge@conference\\.localhost "), 0) << log.Transcript();
  bob.Send("<presence to='lounge@conference.localhost/Bob'>" + muc_x + "</presence>");
  ASSERT_GE(log.WaitFor("^room presence lounge@conference\\.localhost/Bob available$"), 0)
      << log.Transcript() << bob.Transcript();
  EXPECT_EQ(log.Find("^room (presence|nickname change) lounge@conference\\.localhost/Al"), -1)
      << log.Transcript();

  alice->jabber->SendGroupMessage(buzz::Jid("lounge@conference.localhost"), "hello room");
  EXPECT_TRUE(bob.WaitForLine(Stanza("message", {"type=\"groupchat\""}) + ".*hello room"))
      << bob.Transcript();
  EXPECT_GE(log.WaitFor("^message lounge@conference\\.localhost/Al 2 0 hello room$"), 0)
      << log.Transcript();

  // A nickname change is a status the hub hears of.
  bob.Send("<presence to='lounge@conference.localhost/Robert'/>");
  EXPECT_GE(log.WaitFor("^room nickname change lounge@conference\\.localhost/Bob$"), 0)
      << log.Transcript();

  alice->jabber->LeaveChatRoom(buzz::Jid("lounge@conference.localhost/Al"));
  EXPECT_TRUE(bob.WaitForLine(
      Stanza("presence", {"type=\"unavailable\"", "from=\"lounge@conference.localhost/Al\""})))
      << bob.Transcript();
  bob.Send(
      "<message to='lounge@conference.localhost' type='groupchat'>"
      "<body>while you were out</body></message>");
  EXPECT_TRUE(bob.WaitForLine(".*while you were out")) << bob.Transcript();
  alice->jabber->RejoinChatRoom(buzz::Jid("lounge@conference.localhost/Al"), "3600");
  EXPECT_GE(log.WaitFor("^message lounge@conference\\.localhost/Robert 2 1 while you were out$"), 0)
      << log.Transcript();
}

// A room lists its status codes in the order it likes: the user's own
// presence ("110") may come before the code that says the join created the
// room ("201"), which must still be answered with the instant-room request
// (until then the room stays locked), or before the one that says her
// nickname changed ("303"), which the hub must still hear of.
TEST_F(JabberIntegrationTest, RoomStatusCodesCountWhateverTheirOrder) {
  StartServer();
  ScriptPeer rooms;
  StartComponent(&rooms, "component_peer.py", kRooms, kRoomsSecret);
  auto alice = NewAccount("alice");
  ASSERT_TRUE(alice->LogIn()) << alice->log.Transcript();
  AccountLog& log = alice->log;
  enum class Told { kCreated, kOwnNicknameChange };
  const struct {
    const char* name;
    const char* room;
    std::vector<const char*> codes;
    Told told;
  } rows[] = {
      {"created, 201 before 110", "made1", {"201", "110"}, Told::kCreated},
      {"created, 110 before 201", "made2", {"110", "201"}, Told::kCreated},
      {"created non-anonymous, 110 100 201", "made3", {"110", "100", "201"}, Told::kCreated},
      {"own nickname change, 303 before 110", "renamed1", {"303", "110"}, Told::kOwnNicknameChange},
      {"own nickname change, 110 before 303", "renamed2", {"110", "303"}, Told::kOwnNicknameChange},
  };
  const std::string user_x = "<x xmlns='http://jabber.org/protocol/muc#user'>";
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    const std::string room = std::string(row.room) + "@" + kRooms;
    const std::string room_re = std::string(row.room) + "@rooms\\.localhost";
    std::string codes;
    for (const char* code : row.codes) codes += std::string("<status code='") + code + "'/>";
    const size_t before = log.Count(".*");

    alice->jabber->JoinChatRoom(buzz::Jid(room + "/Al"));
    std::string alice_jid;
    ASSERT_TRUE(rooms.WaitForLine(
        "^RECV <presence(?=[^>]*\\bto=\"" + room_re + "/Al\")(?=[^>]*\\bfrom=\"([^\"]*)\")",
        &alice_jid))
        << rooms.Transcript();
    const std::string from_al = "<presence from='" + room + "/Al' to='" + alice_jid + "'";
    if (row.told == Told::kCreated) {
      rooms.Send(from_al + ">" + user_x + "<item affiliation='owner' role='moderator'/>" + codes +
                 "</x></presence>");
      std::string id;
      EXPECT_TRUE(
          rooms.WaitForLine("^RECV <iq(?=[^>]*\\btype=\"set\")(?=[^>]*\\bto=\"" + room_re +
                                "\")(?=[^>]*\\bid=\"([^\"]*)\").*muc#owner.*jabber:x:data.*submit",
                            &id, 10000))
          << "the instant-room request\n"
          << rooms.Transcript() << log.Transcript();
      if (!id.empty()) {
        rooms.Send("<iq type='result' id='" + id + "' from='" + room + "' to='" + alice_jid +
                   "'/>");
      }
      continue;
    }
    // In, then the room changes her nickname: her old presence goes with
    // the new nickname, her new one comes.
    rooms.Send(from_al + ">" + user_x +
               "<item affiliation='owner' role='moderator'/><status code='110'/></x></presence>");
    ASSERT_GE(log.WaitFor("^room presence " + room_re + "/Al available$", before), 0)
        << log.Transcript();
    rooms.Send(from_al + " type='unavailable'>" + user_x +
               "<item affiliation='owner' role='moderator' nick='Alan'/>" + codes +
               "</x></presence>");
    rooms.Send("<presence from='" + room + "/Alan' to='" + alice_jid + "'>" + user_x +
               "<item affiliation='owner' role='moderator'/><status code='110'/></x></presence>");
    const int renamed = log.WaitFor("^room presence " + room_re + "/Alan available$", before);
    ASSERT_GE(renamed, 0) << log.Transcript();
    const int change = log.Find("^room nickname change " + room_re + "/Al$", before);
    EXPECT_GE(change, 0) << "the nickname change\n" << log.Transcript();
    EXPECT_LT(change, renamed) << "told before her new presence\n" << log.Transcript();
  }
}

}  // namespace
