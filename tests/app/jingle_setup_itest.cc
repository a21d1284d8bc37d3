// The account's Jingle set-up against a real Prosody that serves relay
// information (tests/support/prosody_modules): the allocator an account gets,
// the relay information replacing the HTTP-configured allocator's lists, a
// peer's session initiate reaching the session manager and being answered,
// and a sign-out that takes everything down, ready for the next sign-in.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "app/jabber.h"
#include "net/p2p/basic_port_allocator.h"
#include "net/p2p/http_port_allocator.h"
#include "tests/support/account_log.h"
#include "tests/support/build_paths.h"
#include "tests/support/prosody_server.h"
#include "tests/support/script_peer.h"
#include "tests/support/test_ca.h"
#include "tests/support/wait_until.h"
#include "tests/support/xmpp_test_client.h"

namespace {

using testing_support::ProsodyOptions;
using testing_support::ProsodyServer;
using testing_support::ScriptPeer;
using testing_support::WaitUntil;

using testing_support::kPassword;
constexpr char kAliceJid[] = "alice@localhost/test";

class JingleSetupTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(testing_support::TestCa::Get().ok());
    ProsodyOptions options;
    options.plugin_paths = {testing_support::SourcePath("tests/support/prosody_modules")};
    options.modules = {"quorvane_jingleinfo"};
    server_ = std::make_unique<ProsodyServer>(std::move(options));
    for (const char* user : {"alice", "bob"}) ASSERT_TRUE(server_->AddUser(user, kPassword));
    ASSERT_TRUE(server_->Start()) << server_->log();
    settings_ = testing_support::XmppTestSettings("alice", kPassword, server_->port());
  }
  void TearDown() override {
    if (jabber_) jabber_->Stop();
    if (HasFailure()) {
      std::fprintf(stderr, "account:\n%s\nprosody log:\n%s\n",
                   log_ ? log_->Transcript().c_str() : "", server_->log().c_str());
    }
  }

  void MakeAccount() {
    jabber_ = std::make_unique<CJabber>(&hub_, &hub_, &settings_);
    log_ = std::make_unique<testing_support::AccountLog>(jabber_.get(), &hub_);
  }
  bool LogIn() {
    const size_t from = log_->size();
    jabber_->Login(false);
    return log_->WaitFor("^logged in$|^logged out ", from) >= 0 &&
           log_->Find("^logged in$", from) >= 0;
  }

  // Bob's session peer, which leaves every session answer to the test.
  void StartBob(ScriptPeer* bob) {
    ASSERT_TRUE(bob->Start("session_stanza_peer.py", {"bob@localhost/peer", kPassword, "127.0.0.1",
                                                      std::to_string(server_->port())}));
    ASSERT_TRUE(bob->WaitForLine("^READY ")) << bob->Transcript();
  }

  // Bob offers alice a session of a kind no client of hers serves; the
  // session manager, and only it, answers with this error.
  void ExpectInitiateAnswered(ScriptPeer* bob, const std::string& id) {
    bob->Send("<iq type='set' to='" + std::string(kAliceJid) + "' id='" + id +
              "'><session xmlns='http://www.google.com/session' type='initiate' id='sid-" + id +
              "' initiator='bob@localhost/peer'><description xmlns='quorvane:test:nobody'/>"
              "<transport xmlns='http://www.google.com/transport/p2p'/></session></iq>");
    std::string answer;
    ASSERT_TRUE(bob->WaitForLine("(RECV <iq[^>]*id=\"" + id + "\".*)", &answer))
        << bob->Transcript();
    EXPECT_NE(answer.find("type=\"error\""), std::string::npos) << answer;
    EXPECT_NE(answer.find("unknown session description type"), std::string::npos) << answer;
  }

  std::unique_ptr<ProsodyServer> server_;
  testing_support::RecordingHub hub_;
  buzz::XmppClientSettings settings_;
  std::unique_ptr<CJabber> jabber_;
  std::unique_ptr<testing_support::AccountLog> log_;
};

// The relay settings as one line, read under the allocator's lock.
std::string RelaySettings(const cricket::HttpPortAllocator& allocator) {
  std::string text = allocator.relay_token() + " relay";
  for (const std::string& host : allocator.relay_hosts()) text += " " + host;
  text += " stun";
  for (const auto& address : allocator.stun_addresses()) text += " " + address.ToString();
  return text;
}

TEST_F(JingleSetupTest, ServiceAccountTakesTheRelayInformationAndSignsInAndOutAgain) {
  // "localhost" stands for the service's host, so alice is a service account.
  hub_.jingle_names.service_xmpp_host = "localhost";
  hub_.jingle_names.service_stun_host = "127.0.0.2";
  hub_.jingle_names.service_relay_host = "127.0.0.3";
  MakeAccount();
  ScriptPeer bob;
  StartBob(&bob);

  for (int round = 1; round <= 2; ++round) {
    SCOPED_TRACE(round);
    ASSERT_TRUE(LogIn()) << log_->Transcript();
    // The set-up follows the logged-in signal on the account's thread.
    ASSERT_TRUE(WaitUntil([&] { return jabber_->GetPortAllocator() != nullptr; }));
    auto* allocator = dynamic_cast<cricket::HttpPortAllocator*>(jabber_->GetPortAllocator());
    ASSERT_NE(allocator, nullptr);
    EXPECT_EQ(allocator->agent(), "Quorvane");
    EXPECT_EQ(allocator->flags(), 0);
    // The server's answer to the query replaces the built-in servers.
    ASSERT_TRUE(WaitUntil([&] {
      return RelaySettings(*allocator) == "relay-token-1 relay 127.0.0.1 stun 127.0.0.1:3478";
    })) << RelaySettings(*allocator);

    // A push replaces them again.
    const std::string token = "relay-token-push-" + std::to_string(round);
    bob.Send("<iq type='set' to='localhost' id='push-" + std::to_string(round) +
             "'><push xmlns='quorvane:test:jingleinfo' jid='alice@localhost' token='" + token +
             "'/></iq>");
    ASSERT_TRUE(WaitUntil([&] {
      return RelaySettings(*allocator) == token + " relay 127.0.0.1 stun 127.0.0.1:3478";
    })) << RelaySettings(*allocator);

    ExpectInitiateAnswered(&bob, "init-" + std::to_string(round));

    // Signing out takes the set-up down; the next round builds it anew.
    const size_t before_logout = log_->size();
    jabber_->Logout();
    ASSERT_GE(log_->WaitFor("^logged out ", before_logout), 0) << log_->Transcript();
    jabber_->Stop();
    EXPECT_EQ(jabber_->GetPortAllocator(), nullptr);
    EXPECT_EQ(jabber_->GetState(), 0);
    jabber_->SetNoReconnect(false);
  }
}

TEST_F(JingleSetupTest, OtherAccountsUseTheMakersServersAndIgnoreRelayInformation) {
  hub_.jingle_names.maker_stun_host = "127.0.0.4";
  hub_.jingle_names.maker_relay_host = "127.0.0.5";
  MakeAccount();
  ASSERT_TRUE(LogIn()) << log_->Transcript();
  ASSERT_TRUE(WaitUntil([&] { return jabber_->GetPortAllocator() != nullptr; }));
  cricket::BasicPortAllocator* allocator = jabber_->GetPortAllocator();
  ASSERT_NE(allocator, nullptr);
  EXPECT_EQ(dynamic_cast<cricket::HttpPortAllocator*>(allocator), nullptr);
  ASSERT_TRUE(allocator->stun_address().has_value());
  ASSERT_TRUE(allocator->relay_address().has_value());
  EXPECT_EQ(allocator->stun_address()->hostname(), "127.0.0.4");
  EXPECT_EQ(allocator->stun_address()->GetPort(), 19302);
  EXPECT_EQ(allocator->relay_address()->hostname(), "127.0.0.5");
  EXPECT_EQ(allocator->relay_address()->GetPort(), 19295);

  ScriptPeer bob;
  StartBob(&bob);
  ExpectInitiateAnswered(&bob, "init-basic");
  jabber_->Stop();
  EXPECT_EQ(jabber_->GetPortAllocator(), nullptr);
}

}  // namespace
