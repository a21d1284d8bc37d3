// What the feature integration tests share: a Prosody with the users alice,
// bob and carol (password "secret"), the relay-information test module and a
// gateway component port; our client logged in as one of them; slixmpp peers
// as the others; a log of every stanza our client received; and small
// recorders for the tasks' signals.
#ifndef QUORVANE_TESTS_NET_XMPP_XMPP_FEATURE_FIXTURE_H_
#define QUORVANE_TESTS_NET_XMPP_XMPP_FEATURE_FIXTURE_H_

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "net/xmpp/constants.h"
#include "net/xmpp/presence_out_task.h"
#include "net/xmpp/roster_out_task.h"
#include "net/xmpp/status.h"
#include "net/xmpp/xml_printer.h"
#include "net/xmpp/xmpp_client.h"
#include "net/xmpp/xmpp_task.h"
#include "tests/support/build_paths.h"
#include "tests/support/peer_process.h"
#include "tests/support/prosody_server.h"
#include "tests/support/script_peer.h"
#include "tests/support/test_ca.h"
#include "tests/support/xmpp_test_client.h"

namespace xmpp_feature_test {

constexpr char kPassword[] = "secret";
constexpr char kGatewayDomain[] = "gateway.localhost";
constexpr char kGatewaySecret[] = "gateway-secret";

// Sees every stanza our client receives, before any task may take it, and
// keeps it as printed text in a list the test owns.
class StanzaLog : public buzz::XmppTask {
 public:
  StanzaLog(talk_base::Task* parent, std::vector<std::string>* lines)
      : XmppTask(parent, buzz::XmppEngine::LEVEL_OBSERVE), lines_(lines) {}

  bool HandleStanza(const buzz::XmlElement* stanza) override {
    lines_->push_back(buzz::XmlToString(*stanza));
    return false;
  }

 protected:
  int32_t ProcessStart() override { return STATE_BLOCKED; }

 private:
  std::vector<std::string>* lines_;
};

class XmppFeatureTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(testing_support::TestCa::Get().ok());
    testing_support::ProsodyOptions options;
    options.plugin_paths = {testing_support::SourcePath("tests/support/prosody_modules")};
    options.modules = {"quorvane_jingleinfo"};
    options.component_port = true;
    // A section of its own after the host's lines.
    options.host_config = std::string("Component \"") + kGatewayDomain +
                          "\"\n  component_secret = \"" + kGatewaySecret + "\"";
    server_ = std::make_unique<testing_support::ProsodyServer>(std::move(options));
    for (const char* user : {"alice", "bob", "carol"}) ASSERT_TRUE(server_->AddUser(user, kPassword));
    ASSERT_TRUE(server_->Start()) << server_->log();
    component_port_ = server_->component_port();
  }

  void TearDown() override {
    if (HasFailure() && server_) std::fprintf(stderr, "prosody log:\n%s\n", server_->log().c_str());
  }

  // Logs |client| in as |user| and starts a stanza log under it.
  bool Login(testing_support::XmppTestClient* client, const std::string& user) {
    client->Login(testing_support::XmppTestSettings(user, kPassword, server_->port()));
    if (!client->WaitForOpen()) return false;
    auto* log = new StanzaLog(client->client(), &received_);
    log->Start();
    return true;
  }

  // A slixmpp user logged in as |user|. Online, it has asked for its roster
  // and is available, as a client must be to receive subscription requests.
  bool StartPeer(testing_support::ScriptPeer* peer, const std::string& user, bool online = true) {
    if (!peer->Start("xmpp_user_peer.py", {user + "@localhost/peer", kPassword, "127.0.0.1",
                                           std::to_string(server_->port())}) ||
        !peer->WaitForLine("^READY ")) {
      return false;
    }
    if (!online) return true;
    peer->Send("<iq type='get' id='peer-roster'><query xmlns='jabber:iq:roster'/></iq>");
    peer->Send("<presence/>");
    return peer->WaitForLine("RECV <iq[^>]*id=\"peer-roster\"");
  }

  // What the account does when its stream opens: asks for the roster, then
  // sends its presence.
  bool GoOnline(testing_support::XmppTestClient* client) {
    auto* roster = new buzz::RosterOutTask(client->client());
    roster->PrepareRosterRequest();
    const std::string id = roster->request_id();
    roster->Start();
    if (!RunUntil(client, [&] { return Received("id=\"" + id + "\""); })) return false;
    buzz::Status online;
    online.available = true;
    online.show = buzz::Status::SHOW_ONLINE;
    auto* presence = new buzz::PresenceOutTask(client->client());
    presence->PrepareStatus(online);
    presence->Start();
    return true;
  }

  // A slixmpp user that leaves session stanzas to the test to answer.
  bool StartSessionPeer(testing_support::ScriptPeer* peer, const std::string& user) {
    if (!peer->Start("session_stanza_peer.py", {user + "@localhost/peer", kPassword, "127.0.0.1",
                                                std::to_string(server_->port())}) ||
        !peer->WaitForLine("^READY ")) {
      return false;
    }
    peer->Send("<presence/>");
    return true;
  }

  // Two processes of the two-process test tool |tool|: Bob in |answer_role|,
  // once signed in, and Alice in |call_role| calling Bob's full JID. Waits
  // for both to end; their exit codes (and Bob's JID, in |answer_jid|) are
  // left to the test to judge.
  ::testing::AssertionResult RunToolPair(const std::string& tool, const std::string& answer_role,
                                         const std::string& call_role,
                                         testing_support::PeerProcess* answer,
                                         testing_support::PeerProcess* call, int* answer_code,
                                         int* call_code, std::string* answer_jid = nullptr) {
    if (!answer->Start({tool, std::to_string(server_->port()), "bob", kPassword, answer_role})) {
      return ::testing::AssertionFailure() << "cannot start the answering peer";
    }
    std::string bob_jid;
    if (!answer->WaitForOutputLine("^READY (.*)$", &bob_jid)) {
      return ::testing::AssertionFailure() << answer->out() << answer->err();
    }
    if (!call->Start({tool, std::to_string(server_->port()), "alice", kPassword, call_role,
                      bob_jid})) {
      return ::testing::AssertionFailure() << "cannot start the calling peer";
    }
    *call_code = call->Wait(120000);
    *answer_code = answer->Wait(120000);
    if (answer_jid) *answer_jid = bob_jid;
    return ::testing::AssertionSuccess();
  }

  bool StartGateway(testing_support::ScriptPeer* gateway) {
    return gateway->Start("gateway_component.py",
                          {kGatewayDomain, kGatewaySecret, "127.0.0.1",
                           std::to_string(component_port_)}) &&
           gateway->WaitForLine("^READY ");
  }

  // Runs our client until |done|; a generous bound, never a speed target.
  bool RunUntil(testing_support::XmppTestClient* client, const std::function<bool()>& done,
                int timeout_ms = 30000) {
    return client->RunUntil(done, timeout_ms);
  }

  // Runs our client until |peer| reports a line matching |pattern|.
  bool RunUntilPeer(testing_support::XmppTestClient* client, testing_support::ScriptPeer* peer,
                    const std::string& pattern, int timeout_ms = 30000) {
    return client->RunUntil([&] { return peer->Find(pattern) >= 0; }, timeout_ms);
  }

  // Whether our client received a stanza matching |pattern|.
  bool Received(const std::string& pattern) const {
    const std::regex re(pattern);
    for (const std::string& line : received_) {
      if (std::regex_search(line, re)) return true;
    }
    return false;
  }

  std::unique_ptr<testing_support::ProsodyServer> server_;
  int component_port_ = 0;
  std::vector<std::string> received_;
};

}  // namespace xmpp_feature_test

#endif  // QUORVANE_TESTS_NET_XMPP_XMPP_FEATURE_FIXTURE_H_
