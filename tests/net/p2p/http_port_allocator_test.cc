// The relay-session answer as the HTTP-configured allocator reads it, and the
// allocator's relay information: replaced as wholes, copied into sessions.
#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "net/base/network.h"
#include "net/base/thread.h"
#include "net/p2p/http_port_allocator.h"
#include "tests/net/p2p/run_on.h"
#include "tests/support/wait_until.h"

namespace cricket {
namespace {

using Pairs = std::map<std::string, std::string>;

// Each body is compared as a whole map, so a row proves both the pairs that are kept and the
// absence of skipped ones. In the second row the lone CR in "b=2\rc=3" ends a line as CRLF does,
// and the last pair counts without any line end.
TEST(RelaySessionAnswer, LinesKeysAndValues) {
  struct Case {
    const char* name;
    std::string body;
    Pairs expected;
  } cases[] = {
      {"plain LF lines", "username=u1\npassword=p1\n", {{"username", "u1"}, {"password", "p1"}}},
      {"CR, CRLF and blank lines", "\r\n\r\na=1\r\n\r\nb=2\rc=3", {{"a", "1"}, {"b", "2"}, {"c", "3"}}},
      {"blanks around key and value", " \trelay.tcp_port \t= 443 \t\n", {{"relay.tcp_port", "443"}}},
      {"empty key or value skipped", "=x\ny=\n z = \nw=1", {{"w", "1"}}},
      {"line without equals skipped", "hello\nk=v", {{"k", "v"}}},
      {"value keeps later equals signs", "k=a=b", {{"k", "a=b"}}},
      {"later pair replaces earlier", "k=1\nk=2", {{"k", "2"}}},
      {"empty body", "", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ParseRelaySessionAnswer(c.body), c.expected);
  }
}

std::vector<std::string> Addresses(const PortConfiguration& config) {
  std::vector<std::string> out;
  for (const auto& server : config.relays) {
    for (const ProtocolAddress& a : server.addresses) {
      out.push_back(std::string(ProtoToString(a.proto)) + " " + a.address.ToString());
    }
  }
  return out;
}

// Runs the parser and the configuration builder in a chain, so the rows start from raw answer
// text. The second row names its ports in the order ssltcp, tcp, udp but expects udp, tcp, ssltcp:
// the order comes from the builder, not the answer. A port of "x1" still yields an entry, with
// port 0, while an empty body yields none.
TEST(RelaySessionAnswer, ConfigurationFromTheAnswer) {
  const talk_base::SocketAddress stun("192.0.2.9", 19302);
  struct Case {
    const char* name;
    std::string body;
    // False passes a null STUN pointer to the builder, and the configuration's STUN IP is then
    // expected to be 0.
    bool with_stun;
    std::string username, password, cookie;
    std::vector<std::string> addresses;
  } cases[] = {
      {"UDP only, default cookie",
       "username=alice-relay\npassword=pw\nrelay.ip=10.0.0.1\nrelay.udp_port=3478\n", true,
       "alice-relay", "pw", "", {"udp 10.0.0.1:3478"}},
      {"every protocol in order",
       "relay.ssltcp_port=443\nrelay.tcp_port=3479\nrelay.udp_port=3478\nrelay.ip=10.0.0.2\n"
       "magic_cookie=abcd",
       true, "", "", "abcd", {"udp 10.0.0.2:3478", "tcp 10.0.0.2:3479", "ssltcp 10.0.0.2:443"}},
      {"a port that is no number", "relay.ip=10.0.0.3\nrelay.udp_port=x1\n", true, "", "", "",
       {"udp 10.0.0.3:0"}},
      {"empty body", "", true, "", "", "", {}},
      {"no STUN address", "relay.ip=10.0.0.4\nrelay.tcp_port=80", false, "", "", "",
       {"tcp 10.0.0.4:80"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto config =
        MakeRelaySessionConfiguration(ParseRelaySessionAnswer(c.body), c.with_stun ? &stun : nullptr);
    EXPECT_EQ(config->stun_address.GetIP(), c.with_stun ? stun.GetIP() : 0u);
    // Keys missing from the answer are expected as empty strings, not as errors.
    EXPECT_EQ(config->username, c.username);
    EXPECT_EQ(config->password, c.password);
    EXPECT_EQ(config->magic_cookie, c.cookie);
    // The relay server is there even without an address.
    ASSERT_EQ(config->relays.size(), 1u);
    EXPECT_EQ(config->relays[0].pref_modifier, 0.0f);
    EXPECT_EQ(Addresses(*config), c.addresses);
  }
}

// One session is made before the replacement and one after it. Neither is started, since only the
// lists they took at creation are compared.
TEST(HttpPortAllocator, ListsAreReplacedAsWholesAndSessionsKeepTheirCopies) {
  talk_base::NetworkManager manager;
  HttpPortAllocator allocator(&manager, "Quorvane", "stun.example.test", "relay.example.test");
  ASSERT_EQ(allocator.stun_addresses().size(), 1u);
  EXPECT_EQ(allocator.stun_addresses()[0].hostname(), "stun.example.test");
  // The constructor is given only a host name, so this port is the allocator's own default.
  EXPECT_EQ(allocator.stun_addresses()[0].GetPort(), 19302);
  EXPECT_EQ(allocator.relay_hosts(), std::vector<std::string>{"relay.example.test"});
  EXPECT_EQ(allocator.relay_token(), "");
  EXPECT_EQ(allocator.flags(), 0);

  auto before = allocator.CreateSession("rtp", "http://www.google.com/session/phone");
  allocator.SetRelayInformation("token-2", {"a.test", "b.test"},
                                {talk_base::SocketAddress("192.0.2.1", 3478)});
  auto after = allocator.CreateSession("rtp", "http://www.google.com/session/phone");
  EXPECT_EQ(allocator.relay_token(), "token-2");

  // CreateSession returns the base type; the cast is needed to reach the lists a session holds.
  auto* old_session = static_cast<HttpPortAllocatorSession*>(before.get());
  auto* new_session = static_cast<HttpPortAllocatorSession*>(after.get());
  EXPECT_EQ(old_session->relay_hosts(), std::vector<std::string>{"relay.example.test"});
  EXPECT_EQ(new_session->relay_hosts(), (std::vector<std::string>{"a.test", "b.test"}));
  // Exactly one entry shows that the new list displaced the constructor's STUN host instead of
  // being appended to it.
  ASSERT_EQ(new_session->stun_addresses().size(), 1u);
  EXPECT_EQ(new_session->stun_addresses()[0].ToString(), "192.0.2.1:3478");

  // Empty lists are taken as they come.
  allocator.SetRelayInformation("", {}, {});
  EXPECT_TRUE(allocator.relay_hosts().empty());
  EXPECT_TRUE(allocator.stun_addresses().empty());
}

// The account replaces the lists on its XMPP thread while channels make
// sessions on the worker: each session sees one whole set, never a mix.
TEST(HttpPortAllocator, SessionsMadeWhileTheListsAreReplacedSeeWholeSets) {
  talk_base::NetworkManager manager;
  HttpPortAllocator allocator(&manager, "Quorvane", "s.test", "r.test");
  // Replaces the constructor's names before any session is made, because "r.test" and "s.test" do
  // not follow the numbering the loop below checks. With no STUN address in this set, only its
  // hosts are compared.
  allocator.SetRelayInformation("token-0", {"relay-0"}, {});
  talk_base::Thread worker;
  worker.Start();
  std::atomic<bool> stop{false};
  std::thread replacer([&] {
    // Every set is built from one number, so its parts can be matched later. For i = 142, n is
    // "42": the token is "token-42", both hosts are "relay-42" and the STUN address is 10.0.0.42.
    for (int i = 1; !stop.load(); ++i) {
      const std::string n = std::to_string(i % 100);
      allocator.SetRelayInformation("token-" + n, {"relay-" + n, "relay-" + n},
                                    {talk_base::SocketAddress(0x0A000000u + i % 100, 3478)});
    }
  });
  int mixed = 0;
  RunOn(&worker, [&] {
    for (int i = 0; i < 500; ++i) {
      auto session = allocator.CreateSession("rtp", "test");
      auto* http = static_cast<HttpPortAllocatorSession*>(session.get());
      // front() needs a non-empty list, which holds because each set given to the allocator since
      // the seeding has at least one host. The reference points into the session, so it is used
      // only within this iteration.
      const std::string& host = http->relay_hosts().front();
      for (const std::string& other : http->relay_hosts()) mixed += other != host ? 1 : 0;
      if (!http->stun_addresses().empty()) {
        // Undoes the replacer's arithmetic: 0x0A00002A minus 0x0A000000 gives 42, which must go
        // with host "relay-42". A host from one set beside an address from another counts as
        // mixed.
        const uint32_t n = http->stun_addresses().front().GetIP() - 0x0A000000u;
        mixed += host != "relay-" + std::to_string(n) ? 1 : 0;
      }
    }
  });
  // The replacer loops until this flag is set, so join would never return without it. Joining also
  // ends its use of the allocator before that goes out of scope.
  stop.store(true);
  replacer.join();
  worker.Stop();
  EXPECT_EQ(mixed, 0);
}

TEST(BasicPortAllocator, ServerNamesAreLookedUpBeforeTheConfigurationIsTaken) {
  talk_base::NetworkManager manager;
  BasicPortAllocator allocator(&manager, talk_base::SocketAddress("localhost", 19302, false),
                               talk_base::SocketAddress("localhost", 19295, false));
  talk_base::Thread worker;
  worker.Start();
  std::unique_ptr<PortAllocatorSession> session;
  // The session is created, started, polled and destroyed on the worker, so its state is touched
  // from this thread only through RunOn.
  RunOn(&worker, [&] {
    session = allocator.CreateSession("rtp", "test");
    session->GetInitialPorts();
  });
  auto* basic = static_cast<BasicPortAllocatorSession*>(session.get());
  const PortConfiguration* config = nullptr;
  // The configuration does not have to exist when GetInitialPorts returns, so it is polled for.
  // Each poll is a separate task, which leaves the worker free to handle other messages in
  // between.
  ASSERT_TRUE(testing_support::WaitUntil([&] {
    RunOn(&worker, [&] { config = basic->config(); });
    return config != nullptr;
  }));
  // The checks come before the reset because config was obtained from the session. The reset comes
  // before worker.Stop(), while the worker can still run it.
  RunOn(&worker, [&] {
    EXPECT_EQ(config->stun_address.GetIP(), 0x7F000001u);
    EXPECT_EQ(config->stun_address.GetPort(), 19302);
    ASSERT_EQ(config->relays.size(), 1u);
    ASSERT_EQ(config->relays[0].addresses.size(), 1u);
    EXPECT_EQ(config->relays[0].addresses[0].address.GetIP(), 0x7F000001u);
    EXPECT_EQ(config->relays[0].addresses[0].address.GetPort(), 19295);
    // No user name was supplied to the allocator, so only the length of the one in the
    // configuration can be checked.
    EXPECT_EQ(config->username.size(), 16u);
    session.reset();
  });
  worker.Stop();
}

}  // namespace
}  // namespace cricket
