// The allocator's choices on one loopback network handed in by the test:
// which ports the first step makes, by configuration, flags and the phase
// that once gave a writable connection.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "net/base/network.h"
#include "net/base/thread.h"
#include "net/p2p/basic_port_allocator.h"
#include "tests/net/p2p/run_on.h"
#include "tests/support/wait_until.h"

namespace cricket {
namespace {

// Looks at which ports exist right after a session's first step, without waiting for the later
// ones. FirstStep creates the session on the worker thread, asks for the initial ports, and polls
// until a sequence exists; each test then compares the resulting "type/protocol" list, order
// included. Since StartGetAllPorts is not called, what the list holds depends on the allocator's
// servers, flags and best writable phase, which must be set before FirstStep. The last two tests
// need no session and check the phase bookkeeping alone.
class LoopbackNetworks : public talk_base::NetworkManager {
 protected:
  // Replaces the real enumeration, which skips loopback, so the tests need no interface and no
  // privileges.
  std::vector<uint32_t> EnumerateAddresses() override { return {0x7F000001}; }
};

class AllocatorFirstStepTest : public ::testing::Test {
 protected:
  AllocatorFirstStepTest() { worker_.Start(); }
  ~AllocatorFirstStepTest() override {
    // The session was made on the worker thread and goes away there too, so the thread can be
    // stopped only afterwards.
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
        // Leaves only the inner lambda: done stays false and WaitUntil asks again. kinds is filled
        // in the one pass that ends the wait, so no port is listed twice.
        if (basic->sequence_count() == 0) return;
        done = true;
        for (Port* port : basic->ports()) {
          // A port without a candidate yet shows as "-", as the stun port does while no server has
          // answered: "stun/-".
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
  // The first step now covers phases 0 to 2 together: relay/udp from phase 1 and local/tcp from
  // phase 2 join the two ports that come first anyway.
  EXPECT_EQ(FirstStep(&allocator),
            (std::vector<std::string>{"local/udp", "stun/-", "relay/udp", "local/tcp"}));
}

TEST_F(AllocatorFirstStepTest, FlagsLeavePortsOut) {
  BasicPortAllocator allocator(&networks_, talk_base::SocketAddress(0x7F000001, 9),
                               talk_base::SocketAddress(0x7F000001, 9));
  allocator.AddWritablePhase(PHASE_UDP);
  allocator.set_flags(PORTALLOCATOR_DISABLE_UDP | PORTALLOCATOR_DISABLE_RELAY |
                      PORTALLOCATOR_DISABLE_TCP);
  // With the udp phase as the best one the step stays at the first phase. The UDP flag takes out
  // local/udp but leaves the stun port, which it does not govern.
  EXPECT_EQ(FirstStep(&allocator), (std::vector<std::string>{"stun/-"}));
}

TEST(BasicPortAllocatorPhase, RelayFirstBehindAnHttpProxyUntilAConnectionTeachesOtherwise) {
  LoopbackNetworks networks;
  BasicPortAllocator allocator(&networks);
  EXPECT_EQ(allocator.best_writable_phase(), -1);
  talk_base::ProxyInfo proxy;
  proxy.type = talk_base::ProxyType::Https;
  allocator.set_proxy("Quorvane", proxy);
  // The proxy gives only a starting guess. A phase that really worked replaces it even when it is
  // later, unlike between two learned phases, where the earlier one stays.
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
  // The last two rows show the fallback: an unknown protocol or an unknown type gives phase 0,
  // even where the other half, such as "tcp", would mean a later phase.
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

}  // namespace
}  // namespace cricket
