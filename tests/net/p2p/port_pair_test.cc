// Two ports of one process on loopback, on a worker thread of their own as
// in a session: their connections become readable and writable by pings
// and carry data both ways.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "net/base/thread.h"
#include "net/base/time.h"
#include "net/p2p/port.h"
#include "net/p2p/tcp_port.h"
#include "net/p2p/udp_port.h"
#include "tests/net/p2p/run_on.h"
#include "tests/support/wait_until.h"

namespace cricket {
namespace {

// One side: a port, the connection it uses, and what arrived on it.
struct Side : sigslot::has_slots {
  Port* port = nullptr;
  Connection* conn = nullptr;
  std::mutex mu;
  std::vector<std::string> received;

  void OnData(Connection*, const char* data, size_t size) {
    std::lock_guard<std::mutex> lock(mu);
    received.emplace_back(data, size);
  }
  // A peer's check from an address without a connection (an accepted TCP
  // stream): make the connection and answer, as the channel does.
  void OnUnknownAddress(Port* p, const talk_base::SocketAddress& from, StunMessage* msg,
                        const std::string& remote_username) {
    Candidate c;
    c.set_protocol("tcp");
    c.set_address(from);
    c.set_username(remote_username);
    Use(p->CreateConnection(c, ORIGIN_THIS_PORT));
    p->SendBindingResponse(msg, from);
  }
  void Use(Connection* c) {
    conn = c;
    if (conn) conn->SignalReadPacket.connect(this, &Side::OnData);
  }
  bool Ready() const {
    return conn != nullptr && conn->connected() && conn->read_state() == Connection::STATE_READABLE &&
           conn->write_state() == Connection::STATE_WRITABLE;
  }
  bool Got(const std::string& text) {
    std::lock_guard<std::mutex> lock(mu);
    for (const auto& r : received) {
      if (r == text) return true;
    }
    return false;
  }
};

class PortPairTest : public ::testing::TestWithParam<const char*> {
 protected:
  PortPairTest() { worker_.Start(); }
  ~PortPairTest() override {
    RunOn(&worker_, [this] {
      delete a_.port;
      delete b_.port;
    });
    worker_.Stop();
  }

  Port* MakePort() {
    const talk_base::SocketAddress any(0x7F000001, 0);
    if (std::string(GetParam()) == "udp") return new UDPPort(&worker_, nullptr, "lo", any);
    return new TCPPort(&worker_, nullptr, "lo", any);
  }

  talk_base::Thread worker_;
  Side a_, b_;
};

TEST_P(PortPairTest, BecomeWritableByPingsAndExchangeData) {
  const bool udp = std::string(GetParam()) == "udp";
  RunOn(&worker_, [&] {
    a_.port = MakePort();
    b_.port = MakePort();
    for (Side* s : {&a_, &b_}) {
      s->port->SignalUnknownAddress.connect(s, &Side::OnUnknownAddress);
      s->port->PrepareAddress();
      ASSERT_EQ(s->port->candidates().size(), 1u);
      EXPECT_EQ(s->port->candidates()[0].protocol(), GetParam());
      EXPECT_NE(s->port->candidates()[0].address().GetPort(), 0);
    }
    // A knows B's candidate from B's message; over UDP B knows A's too,
    // over TCP B learns A from A's first check on the accepted stream.
    a_.Use(a_.port->CreateConnection(b_.port->candidates()[0], ORIGIN_MESSAGE));
    if (udp) b_.Use(b_.port->CreateConnection(a_.port->candidates()[0], ORIGIN_MESSAGE));
  });

  ASSERT_TRUE(testing_support::WaitUntil([&] {
    bool ready = false;
    RunOn(&worker_, [&] {
      for (Side* s : {&a_, &b_}) {
        if (s->conn != nullptr && s->conn->connected() &&
            s->conn->pings_since_last_response().size() < 3) {
          s->conn->Ping(talk_base::Time());
        }
      }
      ready = a_.Ready() && b_.Ready();
    });
    return ready;
  }));

  RunOn(&worker_, [&] {
    EXPECT_EQ(a_.conn->Send("from a", 6), 6);
    EXPECT_EQ(b_.conn->Send("from b", 6), 6);
  });
  ASSERT_TRUE(testing_support::WaitUntil([&] { return a_.Got("from b") && b_.Got("from a"); }));
  RunOn(&worker_, [&] {
    EXPECT_EQ(a_.conn->sent_total_bytes(), 6u);
    EXPECT_EQ(b_.conn->recv_total_bytes(), 6u);
  });
}

INSTANTIATE_TEST_SUITE_P(Protocols, PortPairTest, ::testing::Values("udp", "tcp"),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                           return std::string(info.param);
                         });

}  // namespace
}  // namespace cricket
