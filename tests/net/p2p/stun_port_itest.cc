// STUN and UDP ports against standard STUN programs on loopback: coturn
// answers classic binding requests, stund answers with an attribute from
// the range a reader must understand, and the stun client probes a port.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "net/base/thread.h"
#include "net/base/time.h"
#include "net/p2p/udp_port.h"
#include "tests/net/p2p/run_on.h"
#include "tests/support/loopback_port.h"
#include "tests/support/scratch_folder.h"
#include "tests/support/subprocess.h"
#include "tests/support/wait_until.h"

namespace cricket {
namespace {

using testing_support::Subprocess;
using testing_support::WaitUntil;

// Every STUN exchange below takes seconds by design (a 10-second refresh,
// a 9.5-second give-up); this bounds each wait generously above that.
constexpr std::chrono::milliseconds kStunBound = std::chrono::seconds(60);

struct Observer : sigslot::has_slots {
  std::mutex mu;
  std::vector<uint32_t> ready_at;
  std::vector<uint32_t> error_at;
  void OnReady(Port*) {
    std::lock_guard<std::mutex> lock(mu);
    ready_at.push_back(talk_base::Time());
  }
  void OnError(Port*) {
    std::lock_guard<std::mutex> lock(mu);
    error_at.push_back(talk_base::Time());
  }
  size_t ready() {
    std::lock_guard<std::mutex> lock(mu);
    return ready_at.size();
  }
  size_t errors() {
    std::lock_guard<std::mutex> lock(mu);
    return error_at.size();
  }
};

class StunPortTest : public ::testing::Test {
 protected:
  StunPortTest() { worker_.Start(); }
  ~StunPortTest() override {
    RunOn(&worker_, [this] { delete port_; });
    worker_.Stop();
  }

  void MakeStunPort(int server_port) {
    RunOn(&worker_, [&] {
      port_ = new StunPort(&worker_, nullptr, "lo", talk_base::SocketAddress(0x7F000001, 0),
                           talk_base::SocketAddress(0x7F000001, server_port));
      port_->SignalAddressReady.connect(&observer_, &Observer::OnReady);
      port_->SignalAddressError.connect(&observer_, &Observer::OnError);
      start_ = talk_base::Time();
      port_->PrepareAddress();
    });
  }

  talk_base::Thread worker_;
  Port* port_ = nullptr;
  Observer observer_;
  uint32_t start_ = 0;
};

TEST_F(StunPortTest, CoturnGivesTheBoundAddressAndIsAskedAgain) {
  const int port = testing_support::PickFreePort();
  ASSERT_NE(port, 0);
  testing_support::ScratchFolder scratch;
  Subprocess turn;
  Subprocess::Options options;
  options.capture_output = false;
  options.output_file = scratch.path() + "/turnserver.log";
  options.die_with_parent = true;
  ASSERT_TRUE(turn.Start({"turnserver", "-n", "-L", "127.0.0.1", "-p", std::to_string(port),
                          "--stun-only", "--no-auth", "--no-tls", "--no-dtls", "--no-cli",
                          "--pidfile", scratch.path() + "/turnserver.pid"},
                         options));

  MakeStunPort(port);
  ASSERT_TRUE(WaitUntil([&] { return observer_.ready() >= 2; }, kStunBound));
  RunOn(&worker_, [&] {
    auto* stun = static_cast<StunPort*>(port_);
    ASSERT_GE(stun->candidates().size(), 2u);
    for (const Candidate& c : stun->candidates()) {
      EXPECT_EQ(c.type(), "stun");
      EXPECT_EQ(c.protocol(), "udp");
      // No NAT on loopback: the server sees the address we are bound to.
      EXPECT_EQ(c.address(), stun->GetLocalAddress());
    }
  });
  std::lock_guard<std::mutex> lock(observer_.mu);
  EXPECT_GE(talk_base::TimeDiff(observer_.ready_at[1], observer_.ready_at[0]),
            StunPort::kKeepAliveDelayMs);
  EXPECT_TRUE(observer_.error_at.empty());
}

TEST_F(StunPortTest, StundAnswersAreRefusedAndThePortRetries) {
  const int port = testing_support::PickFreePort();
  const int alt_port = testing_support::PickFreePort();
  ASSERT_NE(port, 0);
  ASSERT_NE(alt_port, 0);
  Subprocess stund;
  Subprocess::Options options;
  options.die_with_parent = true;
  ASSERT_TRUE(stund.Start({"stund", "-h", "127.0.0.1", "-a", "127.0.0.2", "-p",
                           std::to_string(port), "-o", std::to_string(alt_port)},
                          options));
  MakeStunPort(port);
  // Each request is refused answer after answer (XOR-MAPPED-ADDRESS is
  // below 0x8000 and unknown to us) until it gives up, is reported, and a
  // fresh one starts.
  ASSERT_TRUE(WaitUntil([&] { return observer_.errors() >= 2; }, kStunBound));
  EXPECT_EQ(observer_.ready(), 0u);
  std::lock_guard<std::mutex> lock(observer_.mu);
  EXPECT_GE(talk_base::TimeDiff(observer_.error_at[0], start_), 9500);
  EXPECT_GE(talk_base::TimeDiff(observer_.error_at[1], observer_.error_at[0]), 9500 + 50);
}

TEST(UdpPortProbeTest, StunClientWithoutUsernameGetsBadRequest) {
  talk_base::Thread worker;
  worker.Start();
  UDPPort* port = nullptr;
  std::atomic<int> unknown{0};
  struct Slot : sigslot::has_slots {
    std::atomic<int>* unknown;
    void On(Port*, const talk_base::SocketAddress&, StunMessage*, const std::string&) { ++*unknown; }
  } slot;
  slot.unknown = &unknown;
  int bound = 0;
  RunOn(&worker, [&] {
    port = new UDPPort(&worker, nullptr, "lo", talk_base::SocketAddress(0x7F000001, 0));
    port->SignalUnknownAddress.connect(&slot, &Slot::On);
    port->PrepareAddress();
    bound = port->GetLocalAddress().GetPort();
  });
  ASSERT_NE(bound, 0);

  Subprocess client;
  ASSERT_TRUE(client.Start({"stun", "127.0.0.1:" + std::to_string(bound), "1", "-v"}));
  client.Wait(60000);
  RunOn(&worker, [&] { delete port; });
  worker.Stop();
  const std::string said = client.out() + client.err();
  SCOPED_TRACE(said);
  // The client decodes the code as hundreds in the class and the rest in
  // the number; ours travels as a plain 400 in the low bits.
  EXPECT_NE(said.find("ErrorCode = 1 144 BAD REQUEST"), std::string::npos);
  EXPECT_EQ(unknown.load(), 0);
}

}  // namespace
}  // namespace cricket
