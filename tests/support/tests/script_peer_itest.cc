// The scripted Python peers, started as the suite starts them (an address
// and a port), connect to that address and ask no name server on the way:
// their XMPP library would look up even a literal address through a DNS
// client of its own, which no interposer sees.
#include "tests/support/script_peer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/guard/recording_name_server.h"
#include "tests/support/prosody_server.h"
#include "tests/support/test_ca.h"

namespace {

constexpr char kPassword[] = "peer-secret";
constexpr char kComponent[] = "legacy.localhost";
constexpr char kGateway[] = "gateway.localhost";
constexpr char kComponentSecret[] = "component-secret";

struct PeerRow {
  const char* row;
  const char* script;
  // Who signs in: a user's full JID, or a component's domain.
  const char* who;
  bool component;
};

TEST(ScriptPeerTest, EachPeerConnectsToTheAddressItIsGivenAndAsksNoNameServer) {
  ASSERT_TRUE(testing_support::TestCa::Get().ok());
  testing_support::ProsodyOptions options;
  options.component_port = true;
  for (const char* domain : {kComponent, kGateway}) {
    options.host_config += std::string("\nComponent \"") + domain + "\"\n  component_secret = \"" +
                           kComponentSecret + "\"";
  }
  testing_support::ProsodyServer server(std::move(options));
  ASSERT_TRUE(server.AddUser("alice", kPassword));
  ASSERT_TRUE(server.Start()) << server.log();
  ASSERT_FALSE(testing_support::RecordingNameServerAddress().empty());
  const std::vector<PeerRow> rows = {
      {"user", "xmpp_user_peer.py", "alice@localhost/user", false},
      {"session stanzas", "session_stanza_peer.py", "alice@localhost/session", false},
      {"file share", "file_share_peer.py", "alice@localhost/share", false},
      {"component", "component_peer.py", kComponent, true},
      {"gateway", "gateway_component.py", kGateway, true},
  };
  for (const PeerRow& row : rows) {
    const size_t before = testing_support::GuardReportSize();
    testing_support::ScriptPeer peer;
    const int port = row.component ? server.component_port() : server.port();
    ASSERT_TRUE(peer.Start(row.script, {row.who, row.component ? kComponentSecret : kPassword,
                                        "127.0.0.1", std::to_string(port)}))
        << row.row;
    EXPECT_TRUE(peer.WaitForLine("^READY ")) << row.row << ": not connected\n" << peer.Transcript();
    EXPECT_EQ(testing_support::GuardReportSince(before), "")
        << row.row << ": asked the resolver or a name server";
  }
}

}  // namespace
