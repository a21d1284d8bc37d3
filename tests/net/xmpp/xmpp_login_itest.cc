// Logging in against a real Prosody (and, for what Prosody will not do, a
// scripted server): STARTTLS with certificate checks, SASL, in-band
// registration, binding, and the error each way of failing ends with.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "net/base/base64.h"
#include "net/xmpp/constants.h"
#include "net/xmpp/message_push_task.h"
#include "net/xmpp/sasl_scram_mechanism.h"
#include "net/xmpp/xml_element.h"
#include "net/xmpp/xmpp_client.h"
#include "net/xmpp/xmpp_task.h"
#include "platform/socket_error.h"
#include "tests/net/xmpp/xmpp_feature_fixture.h"
#include "tests/support/fake_xmpp_server.h"
#include "tests/support/prosody_server.h"
#include "tests/support/test_ca.h"
#include "tests/support/wait_until.h"
#include "tests/support/witness_relay.h"
#include "tests/support/xmpp_test_client.h"

namespace {

using buzz::XmppEngine;
using testing_support::CountTlsRecords;
using testing_support::FakeXmppServer;
using testing_support::ProsodyOptions;
using testing_support::ProsodyServer;
using testing_support::WitnessRelay;
using testing_support::XmppTestClient;
using testing_support::XmppTestSettings;

ProsodyOptions WithCertificate(ProsodyOptions::Certificate certificate) {
  ProsodyOptions options;
  options.certificate = certificate;
  return options;
}

bool IsSecurityProviderError(int code) {
  auto value = static_cast<unsigned>(code);
  return value >= 0x80090300u && value <= 0x80090357u;
}

// Pings the user's own server (no "to") and waits for the answer the strict
// matcher accepts.
class ServerPingTask : public buzz::XmppTask {
 public:
  explicit ServerPingTask(talk_base::Task* parent, bool* answered)
      : XmppTask(parent, XmppEngine::LEVEL_REQUEST), answered_(answered) {}

  bool HandleStanza(const buzz::XmlElement* stanza) override {
    if (!MatchResponseIqStrict(stanza, buzz::EmptyJid, task_id())) return false;
    QueueStanza(stanza);
    return true;
  }

 protected:
  int32_t ProcessStart() override {
    auto ping = MakeIq(buzz::STR_GET, buzz::EmptyJid, task_id());
    ping->AddElement(new buzz::XmlElement(buzz::QName(true, "urn:xmpp:ping", "ping"), true));
    SendStanza(ping.get());
    return STATE_RESPONSE;
  }
  int32_t ProcessResponse() override {
    if (!NextStanza()) return STATE_BLOCKED;
    *answered_ = true;
    return STATE_DONE;
  }

 private:
  bool* answered_;
};

class XmppLoginTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(testing_support::TestCa::Get().ok()); }

  // A started server with the user alice (password "secret").
  void StartServer(ProsodyOptions options = ProsodyOptions()) {
    server_ = std::make_unique<ProsodyServer>(std::move(options));
    ASSERT_TRUE(server_->AddUser("alice", "secret"));
    ASSERT_TRUE(server_->Start()) << server_->log();
  }

  void TearDown() override {
    if (HasFailure() && server_) std::fprintf(stderr, "prosody log:\n%s\n", server_->log().c_str());
  }

  buzz::XmppClientSettings Alice(const std::string& password = "secret") {
    return XmppTestSettings("alice", password, server_->port());
  }

  std::unique_ptr<ProsodyServer> server_;
};

TEST_F(XmppLoginTest, LoginOverStartTlsOpensAndCarriesStanzas) {
  StartServer();
  XmppTestClient client;
  client.Login(Alice());

  // Sent before the session exists: it must wait for it, then leave.
  buzz::XmlElement note(buzz::QN_MESSAGE);
  note.AddAttr(buzz::QN_TO, "alice@localhost/test");
  auto* body = new buzz::XmlElement(buzz::QN_BODY);
  body->AddText("queued-before-open");
  note.AddElement(body);
  ASSERT_EQ(client.client()->SendStanza(&note), buzz::XMPP_RETURN_OK);

  ASSERT_TRUE(client.WaitForOpen()) << "error " << client.error() << "/" << client.subcode();
  EXPECT_EQ(client.states(), (std::vector<XmppEngine::State>{
                                 XmppEngine::STATE_START, XmppEngine::STATE_OPENING,
                                 XmppEngine::STATE_OPEN}));
  EXPECT_EQ(client.client()->BoundJid().ToString(), "alice@localhost/test");
  ASSERT_TRUE(client.RunUntil(
      [&] { return client.input_log().find("queued-before-open") != std::string::npos; }));

  // An iq to ourselves that no task takes: the engine answers it, and the
  // server brings the answer back.
  buzz::XmlElement query(buzz::QN_IQ);
  query.AddAttr(buzz::QN_TYPE, "get");
  query.AddAttr(buzz::QN_ID, "nobody-home");
  query.AddAttr(buzz::QN_TO, "alice@localhost/test");
  query.AddElement(new buzz::XmlElement(buzz::QName(true, "urn:quorvane:test", "query"), true));
  ASSERT_EQ(client.client()->SendStanza(&query), buzz::XMPP_RETURN_OK);
  ASSERT_TRUE(client.RunUntil([&] {
    return client.output_log().find("<feature-not-implemented") != std::string::npos;
  }));
  const std::string& out = client.output_log();
  // The request's attributes come back in the server's order.
  std::string answer = out.substr(out.rfind("<iq type=\"error\""));
  EXPECT_NE(answer.find(" id=\"nobody-home\""), std::string::npos) << answer;
  EXPECT_NE(answer.find(" to=\"alice@localhost/test\""), std::string::npos) << answer;
  EXPECT_NE(answer.find("><query xmlns=\"urn:quorvane:test\"/><error code=\"501\" type=\"cancel\">"
                        "<feature-not-implemented xmlns=\"urn:ietf:params:xml:ns:xmpp-stanzas\"/>"
                        "</error></iq>"),
            std::string::npos)
      << answer;

  // The server's own answer to a request without "to" carries no "from".
  bool answered = false;
  (new ServerPingTask(client.client(), &answered))->Start();
  EXPECT_TRUE(client.RunUntil([&] { return answered; }));

  // The raw-stream log never shows the credential.
  std::string credential = talk_base::Base64::Encode(std::string("\0alice\0secret", 13));
  EXPECT_EQ(out.find(credential), std::string::npos);
  EXPECT_EQ(out.find("secret"), std::string::npos);

  client.pump()->Disconnect();
  ASSERT_TRUE(client.WaitForClosed());
  EXPECT_EQ(client.error(), XmppEngine::ERROR_NONE);
}

TEST_F(XmppLoginTest, OfferedStartTlsIsUsedEvenWhenTheAccountDoesNotAskForIt) {
  // The server refuses everything but STARTTLS on a clear stream, and PLAIN
  // is not allowed in the clear: opening proves the stream was secured.
  StartServer();
  XmppTestClient client;
  buzz::XmppClientSettings settings = Alice();
  settings.set_use_tls(false);
  client.Login(settings);
  EXPECT_TRUE(client.WaitForOpen()) << "error " << client.error() << "/" << client.subcode();
}

TEST_F(XmppLoginTest, SelfSignedCertificateOnlyWithTheSwitch) {
  StartServer(WithCertificate(ProsodyOptions::Certificate::kSelfSigned));
  {
    XmppTestClient client;
    client.Login(Alice());
    ASSERT_TRUE(client.WaitForClosed());
    EXPECT_EQ(client.error(), XmppEngine::ERROR_SOCKET);
    EXPECT_EQ(client.subcode(), platform::SEC_E_UNTRUSTED_ROOT);
    EXPECT_TRUE(IsSecurityProviderError(client.subcode())) << "final for the account";
  }
  {
    XmppTestClient client;
    buzz::XmppClientSettings settings = Alice();
    settings.set_ignore_bad_cert(true);
    client.Login(settings);
    EXPECT_TRUE(client.WaitForOpen()) << "error " << client.error() << "/" << client.subcode();
  }
}

TEST_F(XmppLoginTest, CertificateForAnotherNameIsRefused) {
  StartServer();
  XmppTestClient client;
  client.Login(XmppTestSettings("alice", "secret", server_->port(), "localhost", "wrong.example"));
  ASSERT_TRUE(client.WaitForClosed());
  EXPECT_EQ(client.error(), XmppEngine::ERROR_SOCKET);
  EXPECT_EQ(client.subcode(), platform::SEC_E_WRONG_PRINCIPAL);
}

TEST_F(XmppLoginTest, WrongPasswordIsRefused) {
  StartServer();
  XmppTestClient client;
  client.Login(Alice("not-the-password"));
  ASSERT_TRUE(client.WaitForClosed());
  EXPECT_EQ(client.error(), XmppEngine::ERROR_AUTH_REFUSED);
  EXPECT_EQ(client.states().back(), XmppEngine::STATE_CLOSED);
}

// Prosody's lines that leave only the mechanisms not named.
std::string DisableMechanisms(const std::vector<std::string>& names) {
  std::string list;
  for (const std::string& name : names) list += (list.empty() ? "\"" : ", \"") + name + "\"";
  return "disable_sasl_mechanisms = { " + list + " }\n";
}

std::vector<std::string> ScramMechanisms() {
  return {"SCRAM-SHA-1", "SCRAM-SHA-1-PLUS", "SCRAM-SHA-256", "SCRAM-SHA-256-PLUS"};
}

TEST_F(XmppLoginTest, ScramLoginAndTheKeysKeptForTheNextOne) {
  StartServer();
  buzz::ClearScramKeyCache();
  const buzz::ScramKeyCacheStats before = buzz::GetScramKeyCacheStats();
  for (int login = 1; login <= 2; ++login) {
    SCOPED_TRACE(login);
    XmppTestClient client;
    client.Login(Alice());
    ASSERT_TRUE(client.WaitForOpen()) << "error " << client.error() << "/" << client.subcode();
    EXPECT_NE(client.output_log().find("mechanism=\"SCRAM-SHA-1\""), std::string::npos)
        << client.output_log();
    // Derived once, found again by the second login.
    const buzz::ScramKeyCacheStats now = buzz::GetScramKeyCacheStats();
    EXPECT_EQ(now.derivations - before.derivations, 1u);
    EXPECT_EQ(now.hits - before.hits, static_cast<uint64_t>(login - 1));
    client.pump()->Disconnect();
    ASSERT_TRUE(client.WaitForClosed());
  }

  // Another password for the same account is no key we hold, and the server
  // refuses its proof.
  XmppTestClient wrong;
  wrong.Login(Alice("not-the-password"));
  ASSERT_TRUE(wrong.WaitForClosed());
  EXPECT_EQ(wrong.error(), XmppEngine::ERROR_AUTH_REFUSED);
  const buzz::ScramKeyCacheStats now = buzz::GetScramKeyCacheStats();
  EXPECT_EQ(now.derivations - before.derivations, 2u);
  EXPECT_EQ(now.hits - before.hits, 1u);
}

TEST_F(XmppLoginTest, ScramOnAClearStreamWithoutShowingThePassword) {
  StartServer(WithCertificate(ProsodyOptions::Certificate::kNone));
  XmppTestClient client;
  buzz::XmppClientSettings settings = Alice();
  settings.set_use_tls(false);
  client.Login(settings);
  ASSERT_TRUE(client.WaitForOpen()) << "error " << client.error() << "/" << client.subcode();
  EXPECT_NE(client.output_log().find("mechanism=\"SCRAM-SHA-1\""), std::string::npos);
  EXPECT_EQ(client.output_log().find("secret"), std::string::npos);
}

// The server prepares a password before deriving its SCRAM keys (a
// no-break space becomes a space, a ligature two letters); we cannot, so
// such passwords go by PLAIN inside TLS, as they always did.
TEST_F(XmppLoginTest, PasswordsBeyondAsciiStillLogIn) {
  StartServer();
  for (const std::string password : {"a\xC2\xA0"
                                     "b",
                                     "\xEF\xAC\x81x", "p\xC3\xA4sswort"}) {
    SCOPED_TRACE(password);
    ASSERT_TRUE(server_->AddUser("ulrike", password));
    XmppTestClient client;
    client.Login(XmppTestSettings("ulrike", password, server_->port()));
    EXPECT_TRUE(client.WaitForOpen()) << "error " << client.error() << "/" << client.subcode();
    EXPECT_NE(client.output_log().find("mechanism=\"PLAIN\""), std::string::npos);
    client.pump()->Disconnect();
    ASSERT_TRUE(client.WaitForClosed());
  }
}

TEST_F(XmppLoginTest, PlainWhenTheServerOffersNoScram) {
  ProsodyOptions options;
  options.global_config = DisableMechanisms(ScramMechanisms());
  StartServer(options);
  XmppTestClient client;
  client.Login(Alice());
  ASSERT_TRUE(client.WaitForOpen()) << "error " << client.error() << "/" << client.subcode();
  EXPECT_NE(client.output_log().find("mechanism=\"PLAIN\""), std::string::npos)
      << client.output_log();
}

TEST_F(XmppLoginTest, NoUsableMechanism) {
  ProsodyOptions options;
  std::vector<std::string> all = ScramMechanisms();
  all.push_back("PLAIN");
  options.global_config = DisableMechanisms(all);
  StartServer(options);
  XmppTestClient client;
  client.Login(Alice());
  ASSERT_TRUE(client.WaitForClosed());
  EXPECT_EQ(client.error(), XmppEngine::ERROR_AUTH_NOT_POSSIBLE);
}

TEST_F(XmppLoginTest, ServerWithoutStartTlsWhileTlsIsRequired) {
  StartServer(WithCertificate(ProsodyOptions::Certificate::kNone));
  XmppTestClient client;
  client.Login(Alice());
  ASSERT_TRUE(client.WaitForClosed());
  EXPECT_EQ(client.error(), XmppEngine::ERROR_TLS);
}

TEST_F(XmppLoginTest, InBandRegistration) {
  StartServer();
  {
    XmppTestClient client;
    client.Login(XmppTestSettings("newbie", "fresh-password", server_->port()), true);
    ASSERT_TRUE(client.WaitForOpen()) << "error " << client.error() << "/" << client.subcode();
    EXPECT_EQ(client.client()->BoundJid().ToString(), "newbie@localhost/test");
    EXPECT_TRUE(server_->UserExists("newbie"));
    EXPECT_EQ(client.output_log().find("fresh-password"), std::string::npos)
        << "the log never shows the new password";
  }
  {
    XmppTestClient client;
    client.Login(Alice("another"), true);
    ASSERT_TRUE(client.WaitForClosed());
    EXPECT_EQ(client.error(), XmppEngine::ERROR_REGISTRATION);
  }
}

TEST_F(XmppLoginTest, NoRegistrationOnAClearStream) {
  StartServer(WithCertificate(ProsodyOptions::Certificate::kNone));
  XmppTestClient client;
  buzz::XmppClientSettings settings = XmppTestSettings("clear", "in-the-clear", server_->port());
  settings.set_use_tls(false);
  client.Login(settings, true);
  ASSERT_TRUE(client.WaitForClosed());
  EXPECT_EQ(client.error(), XmppEngine::ERROR_AUTH_NOT_POSSIBLE);
  EXPECT_EQ(client.output_log().find("in-the-clear"), std::string::npos);
  EXPECT_FALSE(server_->UserExists("clear"));
}

TEST_F(XmppLoginTest, SameResourceTwiceEndsTheFirstWithAStreamError) {
  StartServer();
  XmppTestClient first;
  first.Login(Alice());
  ASSERT_TRUE(first.WaitForOpen());
  XmppTestClient second;
  second.Login(Alice());
  ASSERT_TRUE(second.WaitForOpen());
  ASSERT_TRUE(first.WaitForClosed());
  EXPECT_EQ(first.error(), XmppEngine::ERROR_STREAM);
  EXPECT_EQ(second.state(), XmppEngine::STATE_OPEN);
}

TEST_F(XmppLoginTest, ServerKilledWhileOpen) {
  StartServer();
  XmppTestClient client;
  client.Login(Alice());
  ASSERT_TRUE(client.WaitForOpen());
  server_->Kill();
  ASSERT_TRUE(client.WaitForClosed());
  EXPECT_EQ(client.error(), XmppEngine::ERROR_CONNECTION_CLOSED);
}

// A server that shuts down (SIGTERM) sends its stream error, ends the
// stream and closes TLS before it hangs up: the client reads all of it and
// tells the stream error, not the close of the socket underneath. Run a few
// times over, as the order of the server's last writes and our answer to
// its close_notify varies.
//
// Prosody signalled within moments of its last write on a connection (the
// answer to the bind, or to anything else) sometimes closes TLS without the
// stream error it says it sends: one record, its close_notify, is all that
// reaches the socket. A relay keeps what the server sent, so the client's
// reading is judged against what was on the wire: the stream error whenever
// the server sent more than its close_notify, and otherwise a plain end of
// the connection (which the user is told of as a lost connection that is
// being retried), never a socket failure.
TEST_F(XmppLoginTest, ServerStoppedWhileOpenTellsItsShutdown) {
  StartServer();
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    if (round > 0) {
      ASSERT_TRUE(server_->Start());
    }
    WitnessRelay relay(server_->port());
    ASSERT_NE(relay.port(), 0);
    XmppTestClient client;
    client.Login(XmppTestSettings("alice", "secret", relay.port()));
    ASSERT_TRUE(client.WaitForOpen()) << server_->log();
    // Prosody sends nothing unasked after the bind: what comes from here
    // on is its shutdown.
    const size_t before_stop = relay.from_server().size();
    server_->Stop();
    ASSERT_TRUE(client.WaitForClosed());
    ASSERT_TRUE(testing_support::WaitUntil([&] { return relay.server_ended(); }));
    const int last_records = CountTlsRecords(relay.from_server().substr(before_stop));
    ASSERT_GE(last_records, 1) << "the server hung up without closing TLS";
    if (last_records == 1) {
      EXPECT_EQ(client.error(), XmppEngine::ERROR_CONNECTION_CLOSED);
      EXPECT_EQ(client.subcode(), 0);
      continue;
    }
    EXPECT_EQ(client.error(), XmppEngine::ERROR_STREAM) << "subcode " << client.subcode() << "\n"
                                                        << client.input_log();
    EXPECT_NE(client.input_log().find("system-shutdown"), std::string::npos)
        << client.input_log() << server_->log();
  }
}

// Starts a stanza log and a message task under the client as the stream
// opens, as an account starts its tasks.
class TasksOnOpen : public sigslot::has_slots {
 public:
  explicit TasksOnOpen(buzz::XmppClient* client) : client_(client) {
    client_->SignalStateChange.connect(this, &TasksOnOpen::OnStateChange);
  }
  void OnStateChange(XmppEngine::State state) {
    if (state != XmppEngine::STATE_OPEN) return;
    (new xmpp_feature_test::StanzaLog(client_, &received))->Start();
    auto* messages = new buzz::MessagePushTask(client_);
    messages->SignalMessageReceived.connect(this, &TasksOnOpen::OnMessage);
    messages->Start();
  }
  void OnMessage(const buzz::Jid&, const std::string& text, MessageReceivedType, bool,
                 int64_t) {
    bodies.push_back(text);
  }
  std::vector<std::string> received;
  std::vector<std::string> bodies;

 private:
  buzz::XmppClient* client_;
};

TEST_F(XmppLoginTest, TheEndOfTheStreamInTheSameWriteAsTheSessionAnswerComesAfterTheLogin) {
  FakeXmppServer server("session-then-close");
  ASSERT_NE(server.port(), 0) << server.errors();
  XmppTestClient client;
  client.Login(XmppTestSettings("alice", "secret", server.port()));
  TasksOnOpen tasks(client.client());
  ASSERT_TRUE(client.WaitForClosed()) << server.errors();
  // The client finishes, and its tasks with it, once they have handled what
  // came before the close.
  ASSERT_TRUE(client.RunUntil([&] { return client.client() == nullptr; })) << server.errors();
  EXPECT_NE(client.input_log().find("</message></stream:stream>"), std::string::npos);
  EXPECT_EQ(client.states(), (std::vector<XmppEngine::State>{
                                 XmppEngine::STATE_START, XmppEngine::STATE_OPENING,
                                 XmppEngine::STATE_OPEN, XmppEngine::STATE_CLOSED}));
  EXPECT_EQ(client.error(), XmppEngine::ERROR_SERVER_CLOSED);
  ASSERT_EQ(tasks.received.size(), 1u);
  EXPECT_NE(tasks.received[0].find("going down"), std::string::npos) << tasks.received[0];
  EXPECT_EQ(tasks.bodies, std::vector<std::string>{"going down"});
}

TEST_F(XmppLoginTest, ScriptedServerMisbehaviour) {
  const struct {
    const char* scenario;
    XmppEngine::Error error;
    int subcode;
  } kCases[] = {
      {"bad-stream-start", XmppEngine::ERROR_UNEXPECTED_START, 0},
      {"bad-xml", XmppEngine::ERROR_MALFORMED_STREAM, 0},
      {"stream-close", XmppEngine::ERROR_SERVER_CLOSED, 0},
      {"missing-username", XmppEngine::ERROR_MISSING_USERNAME, 0},
      {"bind-no-resource", XmppEngine::ERROR_BIND, 0},
      // Ends at once: the script would keep the connection for its whole
      // read limit, longer than the wait below.
      {"clear-after-proceed", XmppEngine::ERROR_TLS, 0},
      {"hangup-in-handshake", XmppEngine::ERROR_SOCKET, platform::SEC_I_CONTEXT_EXPIRED},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.scenario);
    FakeXmppServer server(c.scenario);
    ASSERT_NE(server.port(), 0) << server.errors();
    XmppTestClient client;
    client.Login(XmppTestSettings("alice", "secret", server.port()));
    ASSERT_TRUE(client.WaitForClosed(20000)) << server.errors();
    EXPECT_EQ(client.error(), c.error) << client.subcode() << " " << server.errors();
    EXPECT_EQ(client.subcode(), c.subcode) << server.errors();
  }
}

}  // namespace
