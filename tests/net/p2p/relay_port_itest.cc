// Relay ports against the test relay (tests/support/test_relay.py) on
// loopback: allocation over each protocol, moving on when UDP goes
// unanswered, two ports exchanging packets through the relay, wrapped
// until the relay locks each one's peer and bare after, and a client that
// goes taking its allocation with it.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "net/base/thread.h"
#include "net/base/time.h"
#include "net/p2p/relay_port.h"
#include "tests/net/p2p/relay_stats.h"
#include "tests/net/p2p/run_on.h"
#include "tests/support/build_paths.h"
#include "tests/support/peer_process.h"
#include "tests/support/wait_until.h"

namespace cricket {
namespace {

// The test relay, started on free loopback ports.
class TestRelay {
 public:
  explicit TestRelay(const std::vector<std::string>& extra = {}) {
    std::vector<std::string> argv = {"/usr/bin/python3",
                                     testing_support::SourcePath("tests/support/test_relay.py")};
    argv.insert(argv.end(), extra.begin(), extra.end());
    EXPECT_TRUE(peer_.Start(argv));
    std::string line;
    EXPECT_TRUE(peer_.WaitForOutputLine(R"((udp=\d+ tcp=\d+ ssltcp=\d+ control=\d+))", &line))
        << peer_.err();
    std::istringstream in(line);
    std::string item;
    while (in >> item) {
      const size_t eq = item.find('=');
      ports_[item.substr(0, eq)] = static_cast<uint16_t>(std::stoi(item.substr(eq + 1)));
    }
  }
  ~TestRelay() { peer_.Stop(); }

  ProtocolAddress Address(ProtocolType proto) const {
    return {talk_base::SocketAddress(0x7F000001, ports_.at(ProtoToString(proto))), proto};
  }

  // The relay's counters by name.
  std::map<std::string, int> Stats() const {
    return AskRelayStats(talk_base::SocketAddress(0x7F000001, ports_.at("control")));
  }

 private:
  testing_support::PeerProcess peer_;
  std::map<std::string, uint16_t> ports_;
};

struct Side : sigslot::has_slots {
  RelayPort* port = nullptr;
  Connection* conn = nullptr;
  std::mutex mu;
  std::vector<std::string> received;
  int ready = 0;

  void OnReady(Port*) { ++ready; }
  void OnData(Connection*, const char* data, size_t size) {
    std::lock_guard<std::mutex> lock(mu);
    received.emplace_back(data, size);
  }
  size_t Count() {
    std::lock_guard<std::mutex> lock(mu);
    return received.size();
  }
};

class RelayPortWithRelayTest : public ::testing::Test {
 protected:
  RelayPortWithRelayTest() { worker_.Start(); }
  ~RelayPortWithRelayTest() override {
    RunOn(&worker_, [this] {
      delete a_.port;
      delete b_.port;
    });
    worker_.Stop();
  }

  void Make(Side* side, const std::string& user, const std::vector<ProtocolAddress>& servers) {
    RunOn(&worker_, [&] {
      side->port = new RelayPort(&worker_, nullptr, "lo", talk_base::SocketAddress(0x7F000001, 0),
                                 user, "relay-password-1", "");
      for (const ProtocolAddress& s : servers) side->port->AddServerAddress(s);
      side->port->SignalAddressReady.connect(side, &Side::OnReady);
      side->port->PrepareAddress();
    });
  }
  bool Ready(Side* side) {
    return testing_support::WaitUntil([&] {
      bool ready = false;
      RunOn(&worker_, [&] { ready = side->ready == 1; });
      return ready;
    });
  }

  talk_base::Thread worker_;
  Side a_, b_;
};

TEST_F(RelayPortWithRelayTest, AllocatesOverEveryProtocol) {
  TestRelay relay;
  for (ProtocolType proto : {PROTO_UDP, PROTO_TCP, PROTO_SSLTCP}) {
    SCOPED_TRACE(ProtoToString(proto));
    Side side;
    Make(&side, "relay-user-00001", {relay.Address(proto)});
    ASSERT_TRUE(Ready(&side));
    RunOn(&worker_, [&] {
      ASSERT_EQ(side.port->candidates().size(), 1u);
      const Candidate& c = side.port->candidates()[0];
      EXPECT_EQ(c.type(), "relay");
      EXPECT_EQ(c.protocol(), "udp");
      EXPECT_TRUE(c.address().IsLoopbackIP());
      EXPECT_NE(c.address().GetPort(), 0);
      delete side.port;
    });
    EXPECT_GE(relay.Stats()[std::string(ProtoToString(proto)) + "_requests"], 1);
  }
}

TEST_F(RelayPortWithRelayTest, UnansweredUdpMovesOnToTcp) {
  TestRelay relay({"--ignore-udp"});
  Make(&a_, "relay-user-00001", {relay.Address(PROTO_UDP), relay.Address(PROTO_TCP)});
  ASSERT_TRUE(Ready(&a_));
  RunOn(&worker_, [&] { EXPECT_EQ(a_.port->entries()[0]->server_index(), 1u); });
  const auto stats = relay.Stats();
  EXPECT_EQ(stats.at("dropped"), 5);  // every allocate sent over UDP
  EXPECT_EQ(stats.at("tcp_requests"), 1);
}

// A client that goes takes its allocation with it: a datagram that comes
// for it afterwards has nobody to go to, and the relay serves on (its
// counters, read after every two-host transfer, included).
TEST_F(RelayPortWithRelayTest, AClientThatLeavesTakesItsAllocationAndTheRelayServesOn) {
  TestRelay relay;
  Make(&a_, "relay-user-0000a", {relay.Address(PROTO_TCP)});
  ASSERT_TRUE(Ready(&a_));
  talk_base::SocketAddress public_address;
  RunOn(&worker_, [&] {
    public_address = a_.port->candidates()[0].address();
    // Its connection to the relay closes.
    delete a_.port;
    a_.port = nullptr;
  });
  // Answered once the relay has read the connection's end.
  EXPECT_EQ(relay.Stats()["tcp_requests"], 1);
  const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(fd, 0);
  sockaddr_in to{};
  public_address.ToSockAddr(&to);
  EXPECT_EQ(sendto(fd, "late", 4, 0, reinterpret_cast<sockaddr*>(&to), sizeof(to)), 4);
  close(fd);
  // The second question comes after the relay has read the datagram.
  relay.Stats();
  EXPECT_FALSE(relay.Stats().empty()) << "the relay ended over a datagram for a gone client";
}

// Each side reaches the relay over its own protocol; every one of them
// takes the lock.
struct Sides {
  ProtocolType a;
  ProtocolType b;
};

std::string Name(const Sides& sides) {
  return std::string(ProtoToString(sides.a)) + "_" + ProtoToString(sides.b);
}

void PrintTo(const Sides& sides, std::ostream* out) { *out << Name(sides); }

class RelayPortLockTest : public RelayPortWithRelayTest,
                          public ::testing::WithParamInterface<Sides> {};

TEST_P(RelayPortLockTest, TwoPortsExchangeAThousandPacketsWrappedThenBare) {
  TestRelay relay;
  Make(&a_, "relay-user-0000a", {relay.Address(GetParam().a)});
  Make(&b_, "relay-user-0000b", {relay.Address(GetParam().b)});
  ASSERT_TRUE(Ready(&a_));
  ASSERT_TRUE(Ready(&b_));
  RunOn(&worker_, [&] {
    for (auto [self, other] : {std::pair{&a_, &b_}, std::pair{&b_, &a_}}) {
      // Two relay candidates never pair up on their own; the test hands
      // each side the other's address as a plain UDP candidate.
      Candidate remote = other->port->candidates()[0];
      remote.set_type("local");
      self->conn = self->port->CreateConnection(remote, ORIGIN_MESSAGE);
      ASSERT_NE(self->conn, nullptr);
      self->conn->SignalReadPacket.connect(self, &Side::OnData);
    }
  });
  ASSERT_TRUE(testing_support::WaitUntil([&] {
    bool ready = false;
    RunOn(&worker_, [&] {
      for (Side* s : {&a_, &b_}) {
        if (s->conn->pings_since_last_response().size() < 3) s->conn->Ping(talk_base::Time());
      }
      ready = a_.conn->write_state() == Connection::STATE_WRITABLE &&
              b_.conn->write_state() == Connection::STATE_WRITABLE &&
              a_.conn->read_state() == Connection::STATE_READABLE &&
              b_.conn->read_state() == Connection::STATE_READABLE;
    });
    return ready;
  }));
  const auto before = relay.Stats();
  EXPECT_GT(before.at("wrapped_out"), 0);
  EXPECT_GT(before.at("wrapped_in"), 0);
  EXPECT_EQ(before.at("locks"), 0);
  EXPECT_EQ(before.at("raw_out"), 0);

  // Paced in rounds so no datagram is lost to a full socket buffer.
  constexpr int kPackets = 1000;
  constexpr int kRound = 50;
  for (int sent = 0; sent < kPackets; sent += kRound) {
    RunOn(&worker_, [&] {
      for (int i = sent; i < sent + kRound; ++i) {
        const std::string text = "packet " + std::to_string(i);
        EXPECT_EQ(a_.conn->Send(text.data(), text.size()), static_cast<int>(text.size()));
        EXPECT_EQ(b_.conn->Send(text.data(), text.size()), static_cast<int>(text.size()));
      }
    });
    ASSERT_TRUE(testing_support::WaitUntil([&] {
      return a_.Count() >= static_cast<size_t>(sent + kRound) - 2 &&
             b_.Count() >= static_cast<size_t>(sent + kRound) - 2;
    })) << sent;
  }
  ASSERT_TRUE(testing_support::WaitUntil([&] { return a_.Count() >= 990 && b_.Count() >= 990; }));
  RunOn(&worker_, [&] {
    EXPECT_TRUE(a_.port->entries()[0]->locked());
    EXPECT_TRUE(b_.port->entries()[0]->locked());
  });
  const auto after = relay.Stats();
  EXPECT_EQ(after.at("locks"), 2);
  // Only the first round (and checks still under way) can go out before
  // the lock is confirmed; after it packets travel bare both ways.
  EXPECT_LE(after.at("wrapped_out") - before.at("wrapped_out"), 2 * kRound + 10);
  EXPECT_GE(after.at("raw_out"), 2 * (kPackets - kRound));
  EXPECT_GE(after.at("raw_in"), 2 * (kPackets - kRound) - 4);
  {
    std::lock_guard<std::mutex> lock(a_.mu);
    EXPECT_EQ(a_.received.front(), "packet 0");
  }
}

INSTANTIATE_TEST_SUITE_P(Protocols, RelayPortLockTest,
                         ::testing::Values(Sides{PROTO_UDP, PROTO_TCP},
                                           Sides{PROTO_SSLTCP, PROTO_UDP}),
                         [](const auto& info) { return Name(info.param); });

}  // namespace
}  // namespace cricket
