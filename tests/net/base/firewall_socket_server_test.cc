// Firewall rules on real loopback sockets: denied connects fail with
// WSAEHOSTUNREACH, the first matching rule wins, denied datagrams vanish.
#include "net/base/firewall_socket_server.h"

#include <gtest/gtest.h>
#include <sys/socket.h>

#include <memory>
#include <string>

#include "net/base/physical_socket_server.h"
#include "platform/socket_error.h"

namespace talk_base {
namespace {

// Puts a firewall server on top of a physical one and checks what a caller sees once rules are in
// force. The peers come straight from the physical server, so rules act only on the firewall's
// side of a connection. A test adds rules to the server or to the registry, then makes a connect
// or sends datagrams and compares the result. Rules stay in force until they are cleared, so tests
// that reuse the fixture's server for a new set clear it first.
const uint32_t kLoopback = 0x7F000001;

class FirewallTest : public ::testing::Test {
 protected:
  // A listening TCP socket of the physical server, outside the firewall.
  std::unique_ptr<Socket> Listener() {
    auto socket = physical_.CreateSocket(SOCK_STREAM);
    // Port 0 lets the system pick a free port, so callers read the real one back with
    // GetLocalAddress.
    EXPECT_EQ(0, socket->Bind(SocketAddress(kLoopback, 0)));
    // The tests do not call Accept: the system completes the handshake for connections waiting in
    // the backlog, which is enough for Connect to return 0.
    EXPECT_EQ(0, socket->Listen(4));
    return socket;
  }

  // Folds both outcomes into one number, 0 or the socket's error, and uses a new socket for each
  // attempt so that a failed connect leaves no state behind.
  int ConnectThroughFirewall(const SocketAddress& to) {
    auto socket = firewall_.CreateSocket(SOCK_STREAM);
    if (socket->Connect(to) == 0) return 0;
    return socket->GetError();
  }

  PhysicalSocketServer physical_;
  FirewallRegistry registry_;
  // Takes the addresses of the two members above, so it must stay declared after them: it is then
  // built last and destroyed first.
  FirewallSocketServer firewall_{&physical_, &registry_};
};

TEST_F(FirewallTest, DeniedConnectFailsWithHostUnreachable) {
  auto open_port = Listener();
  // This port listens too, despite its name, so a failed connect to it can only come from a rule.
  auto closed_port = Listener();
  const SocketAddress allowed = open_port->GetLocalAddress();
  const SocketAddress denied = closed_port->GetLocalAddress();
  EXPECT_EQ(0, ConnectThroughFirewall(denied));  // no rules: all allowed

  // Address 0 matches any host, so the port alone separates the denied listener from the allowed
  // one; both are on loopback.
  firewall_.AddRule(false, FP_TCP, FD_OUT, SocketAddress(0u, denied.GetPort()));
  EXPECT_EQ(platform::WSAEHOSTUNREACH, ConnectThroughFirewall(denied));
  EXPECT_EQ(0, ConnectThroughFirewall(allowed));
  // Rules on UDP or incoming traffic leave TCP connects alone.
  firewall_.ClearRules();
  firewall_.AddRule(false, FP_UDP, FD_ANY, SocketAddress());
  firewall_.AddRule(false, FP_TCP, FD_IN, SocketAddress());
  EXPECT_EQ(0, ConnectThroughFirewall(denied));
}

TEST_F(FirewallTest, FirstMatchingRuleDecides) {
  auto listener = Listener();
  const SocketAddress target = listener->GetLocalAddress();
  struct Case {
    std::vector<FirewallRule> rules;
    int expected;
  } cases[] = {
      {{{true, FP_TCP, FD_OUT, SocketAddress(kLoopback, 0)},
        {false, FP_ANY, FD_ANY, SocketAddress()}},
       0},
      {{{false, FP_ANY, FD_ANY, SocketAddress()},
        {true, FP_TCP, FD_OUT, SocketAddress(kLoopback, 0)}},
       platform::WSAEHOSTUNREACH},
      {{{false, FP_TCP, FD_OUT, SocketAddress(0x7F000002, 0)}}, 0},
  };
  for (const Case& c : cases) {
    // Leftover rules would come ahead of this case's own and decide in their place.
    firewall_.ClearRules();
    for (const FirewallRule& rule : c.rules) {
      firewall_.AddRule(rule.allow, rule.protocol, rule.direction, rule.address);
    }
    EXPECT_EQ(c.expected, ConnectThroughFirewall(target));
  }
}

TEST_F(FirewallTest, RegistryRulesReachServersMadeLater) {
  auto listener = Listener();
  registry_.AddRule(false, FP_TCP, FD_OUT, SocketAddress());
  FirewallSocketServer later(&physical_, &registry_);
  auto socket = later.CreateSocket(SOCK_STREAM);
  EXPECT_EQ(-1, socket->Connect(listener->GetLocalAddress()));
  EXPECT_EQ(platform::WSAEHOSTUNREACH, socket->GetError());
}

TEST_F(FirewallTest, DeniedDatagramsVanish) {
  auto receiver = firewall_.CreateSocket(SOCK_DGRAM);
  ASSERT_EQ(0, receiver->Bind(SocketAddress(kLoopback, 0)));
  const SocketAddress to = receiver->GetLocalAddress();
  // The senders are physical sockets, so their datagrams meet the rules only when the firewall
  // socket receives them.
  auto denied = physical_.CreateSocket(SOCK_DGRAM);
  auto allowed = physical_.CreateSocket(SOCK_DGRAM);
  ASSERT_EQ(0, denied->Bind(SocketAddress(kLoopback, 0)));
  ASSERT_EQ(0, allowed->Bind(SocketAddress(kLoopback, 0)));
  // For incoming traffic the rule's address is the sender's.
  firewall_.AddRule(false, FP_UDP, FD_IN, denied->GetLocalAddress());

  // Blocking sockets: each datagram is in the receiver's queue once sent.
  ASSERT_EQ(6, denied->SendTo("denied", 6, to));
  ASSERT_EQ(7, allowed->SendTo("allowed", 7, to));
  char buffer[32];
  SocketAddress from;
  // The denied datagram was sent first, so getting "allowed" from a single call shows that
  // RecvFrom skips a denied one and goes on to the next.
  int received = receiver->RecvFrom(buffer, sizeof(buffer), &from);
  ASSERT_EQ(7, received);
  EXPECT_EQ("allowed", std::string(buffer, 7));
  EXPECT_EQ(allowed->GetLocalAddress(), from);

  // Outgoing: a denied send claims success and nothing arrives.
  firewall_.AddRule(false, FP_UDP, FD_OUT, allowed->GetLocalAddress());
  EXPECT_EQ(4, receiver->SendTo("lost", 4, allowed->GetLocalAddress()));
  // The earlier rule on this address covers incoming traffic only, so sending to it still works.
  EXPECT_EQ(3, receiver->SendTo("hey", 3, denied->GetLocalAddress()));
  EXPECT_EQ(3, denied->RecvFrom(buffer, sizeof(buffer), &from));
}

}  // namespace
}  // namespace talk_base
