// The allocator's choices on one loopback network handed in by the test:
// which ports the first step makes, by configuration, flags and the phase
// that once gave a writable connection; how a writable connection teaches
// the allocator; the shaker, in virtual time.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "net/base/network.h"
#include "net/base/thread.h"
#include "net/p2p/basic_port_allocator.h"
#include "net/p2p/tcp_port.h"
#include "tests/net/p2p/run_on.h"
#include "tests/net/p2p/virtual_thread.h"
#include "tests/support/wait_until.h"

namespace cricket {
namespace {

// One interface whose address the test may change.
class LoopbackNetworks : public talk_base::NetworkManager {
 public:
  void set_address(uint32_t address) { address_ = address; }

 protected:
  std::vector<uint32_t> EnumerateAddresses() override { return {address_}; }

 private:
  uint32_t address_ = 0x7F000001;
};

class AllocatorFirstStepTest : public ::testing::Test {
 protected:
  AllocatorFirstStepTest() { worker_.Start(); }
  ~AllocatorFirstStepTest() override {
    RunOn(&worker_, [this] { session_.reset(); });
    worker_.Stop();
  }

  // The types and protocols of the ports the session has once its first
  // sequence exists.
  std::vector<std::string> FirstStep(BasicPortAllocator* allocator) {
    RunOn(&worker_, [&] {
      session_ = allocator->CreateSession("rtp", "test");
      session_->GetInitialPorts();
    });
    std::vector<std::string> kinds;
    EXPECT_TRUE(testing_support::WaitUntil([&] {
      bool done = false;
      RunOn(&worker_, [&] {
        auto* basic = static_cast<BasicPortAllocatorSession*>(session_.get());
        if (basic->sequence_count() == 0) return;
        done = true;
        for (Port* port : basic->ports()) {
          kinds.push_back(port->type() + "/" +
                          (port->candidates().empty() ? "-" : port->candidates()[0].protocol()));
        }
      });
      return done;
    }));
    return kinds;
  }

  talk_base::Thread worker_;
  LoopbackNetworks networks_;
  std::unique_ptr<PortAllocatorSession> session_;
};

TEST_F(AllocatorFirstStepTest, WithoutServersOnlyTheUdpPortComesFirst) {
  BasicPortAllocator allocator(&networks_);
  EXPECT_EQ(FirstStep(&allocator), (std::vector<std::string>{"local/udp"}));
}

TEST_F(AllocatorFirstStepTest, StunPortJoinsWhenAServerIsConfigured) {
  BasicPortAllocator allocator(&networks_, talk_base::SocketAddress(0x7F000001, 9),
                               talk_base::SocketAddress(0x7F000001, 9));
  EXPECT_EQ(FirstStep(&allocator), (std::vector<std::string>{"local/udp", "stun/-"}));
}

TEST_F(AllocatorFirstStepTest, AfterAWritableTcpCandidateTheFirstPhasesRunAtOnce) {
  BasicPortAllocator allocator(&networks_, talk_base::SocketAddress(0x7F000001, 9),
                               talk_base::SocketAddress(0x7F000001, 9));
  allocator.AddWritablePhase(PHASE_TCP);
  allocator.AddWritablePhase(PHASE_SSLTCP);  // a later, worse phase changes nothing
  EXPECT_EQ(allocator.best_writable_phase(), PHASE_TCP);
  EXPECT_EQ(FirstStep(&allocator),
            (std::vector<std::string>{"local/udp", "stun/-", "relay/udp", "local/tcp"}));
}

TEST_F(AllocatorFirstStepTest, FlagsLeavePortsOut) {
  BasicPortAllocator allocator(&networks_, talk_base::SocketAddress(0x7F000001, 9),
                               talk_base::SocketAddress(0x7F000001, 9));
  allocator.AddWritablePhase(PHASE_UDP);
  allocator.set_flags(PORTALLOCATOR_DISABLE_UDP | PORTALLOCATOR_DISABLE_RELAY |
                      PORTALLOCATOR_DISABLE_TCP);
  EXPECT_EQ(FirstStep(&allocator), (std::vector<std::string>{"stun/-"}));
}

TEST(BasicPortAllocatorPhase, RelayFirstBehindAnHttpProxyUntilAConnectionTeachesOtherwise) {
  LoopbackNetworks networks;
  BasicPortAllocator allocator(&networks);
  EXPECT_EQ(allocator.best_writable_phase(), -1);
  talk_base::ProxyInfo proxy;
  proxy.type = talk_base::ProxyType::Https;
  allocator.set_proxy("Quorvane", proxy);
  EXPECT_EQ(allocator.best_writable_phase(), PHASE_RELAY);
  allocator.AddWritablePhase(PHASE_SSLTCP);
  EXPECT_EQ(allocator.best_writable_phase(), PHASE_SSLTCP);
}

TEST(CandidatePhaseTable, ByTypeAndProtocol) {
  struct Case {
    const char* type;
    const char* protocol;
    int phase;
  };
  for (const Case& c : {Case{"local", "udp", 0}, Case{"local", "tcp", 2}, Case{"stun", "udp", 0},
                        Case{"relay", "udp", 1}, Case{"relay", "tcp", 2},
                        Case{"relay", "ssltcp", 3}, Case{"local", "sctp", 0},
                        Case{"other", "tcp", 0}}) {
    Candidate candidate;
    candidate.set_type(c.type);
    candidate.set_protocol(c.protocol);
    EXPECT_EQ(CandidatePhase(candidate), c.phase) << c.type << "/" << c.protocol;
  }
}

// A session living on a virtual thread made current for the test, so its
// phases, port time-outs and shakes run as the test moves the clock.
class BasicPortAllocatorVirtualTimeTest : public ::testing::Test, public sigslot::has_slots {
 public:
  // The peer answers every check that reaches it.
  void OnPeerUnknownAddress(Port* port, const talk_base::SocketAddress& from, StunMessage* msg,
                            const std::string&) {
    if (port->GetConnection(from) == nullptr) {
      port->CreateConnection(Remote("tcp", from, "x"), ORIGIN_THIS_PORT);
    }
    port->SendBindingResponse(msg, from);
  }
  void OnGone(Connection*) { ++gone_; }

 protected:
  BasicPortAllocatorVirtualTimeTest() : previous_(talk_base::ThreadManager::Instance()->CurrentThread()) {
    talk_base::ThreadManager::Instance()->SetCurrent(&thread_);
  }
  ~BasicPortAllocatorVirtualTimeTest() override {
    sessions_.clear();
    peer_.reset();
    talk_base::ThreadManager::Instance()->SetCurrent(previous_);
  }

  BasicPortAllocatorSession* NewSession(BasicPortAllocator* allocator) {
    sessions_.push_back(allocator->CreateSession("rtp", "test"));
    auto* session = static_cast<BasicPortAllocatorSession*>(sessions_.back().get());
    session->GetInitialPorts();
    return session;
  }
  static std::vector<std::string> Kinds(BasicPortAllocatorSession* session) {
    std::vector<std::string> kinds;
    for (Port* port : session->ports()) {
      kinds.push_back(port->type() + "/" +
                      (port->candidates().empty() ? "-" : port->candidates()[0].protocol()));
    }
    return kinds;
  }
  static Candidate Remote(const std::string& protocol, const talk_base::SocketAddress& addr,
                          const std::string& username) {
    Candidate c;
    c.set_type("local");
    c.set_protocol(protocol);
    c.set_address(addr);
    c.set_username(username);
    return c;
  }
  Connection* Connect(Port* port, int remote_port) {
    Connection* conn = port->CreateConnection(
        Remote("udp", talk_base::SocketAddress(0x7F000001, remote_port), "peer"), ORIGIN_MESSAGE);
    if (conn != nullptr) conn->SignalDestroyed.connect(this, &BasicPortAllocatorVirtualTimeTest::OnGone);
    return conn;
  }
  // Moves the clock a millisecond at a time until |count| connections have
  // gone in all; the ms that took, or 0 when they outlived |bound|.
  uint32_t MsUntilGone(int count, uint32_t bound) {
    for (uint32_t ms = 1; ms <= bound; ++ms) {
      thread_.Advance(1);
      if (gone_ >= count) return ms;
    }
    return 0;
  }
  bool Pump(const std::function<bool()>& done) {
    return testing_support::WaitUntil(done, testing_support::kWaitBound, [this] {
      thread_.Advance(0);
      thread_.ProcessMessages(5);
    });
  }

  VirtualThread thread_;
  talk_base::Thread* previous_;
  LoopbackNetworks networks_;
  std::unique_ptr<TCPPort> peer_;
  std::vector<std::unique_ptr<PortAllocatorSession>> sessions_;
  int gone_ = 0;
};

TEST_F(BasicPortAllocatorVirtualTimeTest, ShakerDestroysEveryConnectionOnItsRandomSchedule) {
  BasicPortAllocator allocator(&networks_);
  allocator.set_flags(PORTALLOCATOR_ENABLE_SHAKER | PORTALLOCATOR_DISABLE_TCP);
  BasicPortAllocatorSession* session = NewSession(&allocator);
  thread_.Advance(0);
  ASSERT_EQ(Kinds(session), (std::vector<std::string>{"local/udp"}));
  Port* port = session->ports()[0];  // never started, so it never times out
  ASSERT_NE(Connect(port, 9), nullptr);
  ASSERT_NE(Connect(port, 10), nullptr);

  const uint32_t min = BasicPortAllocatorSession::kShakeMinDelayMs;
  const uint32_t max = min + BasicPortAllocatorSession::kShakeSpreadMs;
  const uint32_t first = MsUntilGone(2, max);
  EXPECT_GE(first, min);
  EXPECT_LE(first, max);
  EXPECT_EQ(session->ports().size(), 1u);  // the ports stay

  // Something went, so the shaker comes again.
  ASSERT_NE(Connect(port, 11), nullptr);
  const uint32_t second = MsUntilGone(3, max);
  EXPECT_GE(second, min);
  EXPECT_LE(second, max);

  // A shake that finds nothing on a session not running is the last one.
  thread_.Advance(max);
  ASSERT_NE(Connect(port, 12), nullptr);
  thread_.Advance(10 * max);
  EXPECT_EQ(gone_, 3);
  EXPECT_EQ(port->connections().size(), 1u);
  EXPECT_EQ(thread_.pending(), 0u);
}

TEST_F(BasicPortAllocatorVirtualTimeTest, WithoutTheShakerConnectionsStay) {
  BasicPortAllocator allocator(&networks_);
  BasicPortAllocatorSession* session = NewSession(&allocator);
  thread_.Advance(0);
  ASSERT_EQ(session->ports().size(), 1u);
  ASSERT_NE(Connect(session->ports()[0], 9), nullptr);
  thread_.Advance(10 * 90000);
  EXPECT_EQ(session->ports()[0]->connections().size(), 1u);
}

TEST_F(BasicPortAllocatorVirtualTimeTest, RunningSessionKeepsShakingWhenNothingIsLeft) {
  BasicPortAllocator allocator(&networks_);
  allocator.set_flags(PORTALLOCATOR_ENABLE_SHAKER | PORTALLOCATOR_DISABLE_TCP);
  BasicPortAllocatorSession* session = NewSession(&allocator);
  session->StartGetAllPorts();
  thread_.Advance(0);
  ASSERT_EQ(session->ports().size(), 1u);
  ASSERT_NE(Connect(session->ports()[0], 9), nullptr);
  const uint32_t max =
      BasicPortAllocatorSession::kShakeMinDelayMs + BasicPortAllocatorSession::kShakeSpreadMs;
  ASSERT_NE(MsUntilGone(1, max), 0u);
  // The timed-out port went with its last connection; shakes go on finding
  // nothing while the session runs.
  thread_.Advance(0);
  EXPECT_TRUE(session->ports().empty());
  thread_.Advance(5 * max);

  // A new address brings a new port, whose connection is shaken in turn.
  networks_.set_address(0x7F000002);
  thread_.Advance(BasicPortAllocatorSession::kAllocateDelayMs);
  ASSERT_EQ(session->ports().size(), 1u);
  ASSERT_NE(Connect(session->ports()[0], 9), nullptr);
  EXPECT_NE(MsUntilGone(2, max), 0u);
}

TEST_F(BasicPortAllocatorVirtualTimeTest, WritableTcpConnectionMakesLaterSessionsStartItsPhaseAtOnce) {
  BasicPortAllocator allocator(&networks_);
  allocator.set_flags(PORTALLOCATOR_DISABLE_UDP);
  BasicPortAllocatorSession* first = NewSession(&allocator);
  first->StartGetAllPorts();
  thread_.Advance(0);
  EXPECT_TRUE(first->ports().empty());  // TCP waits for its phase
  thread_.Advance(2 * AllocationSequence::kStepDelayMs);
  ASSERT_EQ(Kinds(first), (std::vector<std::string>{"local/tcp"}));
  EXPECT_EQ(allocator.best_writable_phase(), -1);

  peer_ = std::make_unique<TCPPort>(&thread_, nullptr, "peer",
                                    talk_base::SocketAddress(0x7F000001, 0));
  peer_->PrepareAddress();
  peer_->SignalUnknownAddress.connect(this, &BasicPortAllocatorVirtualTimeTest::OnPeerUnknownAddress);
  Port* local = first->ports()[0];
  Connection* conn = local->CreateConnection(
      Remote("tcp", peer_->GetLocalAddress(), peer_->username_fragment()), ORIGIN_MESSAGE);
  ASSERT_NE(conn, nullptr);
  ASSERT_TRUE(Pump([&] { return conn->connected(); }));
  conn->Ping(thread_.now());
  ASSERT_TRUE(Pump([&] { return conn->write_state() == Connection::STATE_WRITABLE; }));
  EXPECT_EQ(allocator.best_writable_phase(), PHASE_TCP);

  // A later session opens UDP and TCP together, before any step runs.
  allocator.set_flags(0);
  BasicPortAllocatorSession* second = NewSession(&allocator);
  thread_.Advance(0);
  EXPECT_EQ(Kinds(second), (std::vector<std::string>{"local/udp", "local/tcp"}));
}

}  // namespace
}  // namespace cricket
