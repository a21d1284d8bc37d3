// The STUN port's asking schedule in virtual time, against a stand-in
// server socket that the test answers from by hand.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "net/base/byte_buffer.h"
#include "net/p2p/udp_port.h"
#include "tests/net/p2p/raw_udp.h"
#include "tests/net/p2p/virtual_thread.h"
#include "tests/support/wait_until.h"

namespace cricket {
namespace {

// Parses the request so that the reply can carry its transaction id, which is how the port pairs
// the two. A binding response gets a MAPPED-ADDRESS attribute; other types get error code 500 and
// ignore `mapped`, so the error test can pass {}.
std::string Answer(const std::string& request_bytes, uint16_t type, const talk_base::SocketAddress& mapped) {
  talk_base::ByteBuffer in(request_bytes.data(), request_bytes.size());
  StunMessage request;
  EXPECT_TRUE(request.Read(&in));
  StunMessage answer;
  answer.SetType(type);
  answer.SetTransactionID(request.transaction_id());
  if (type == STUN_BINDING_RESPONSE) {
    auto addr = StunAttribute::CreateAddress(STUN_ATTR_MAPPED_ADDRESS);
    addr->SetFamily(1);
    addr->SetIP(mapped.GetIP());
    addr->SetPort(mapped.GetPort());
    answer.AddAttribute(std::move(addr));
  } else {
    auto error = StunAttribute::CreateErrorCode();
    error->SetCode(500);
    error->SetReason(STUN_ERROR_REASON_SERVER_ERROR);
    answer.AddAttribute(std::move(error));
  }
  talk_base::ByteBuffer out;
  answer.Write(&out);
  return std::string(out.Data(), out.Length());
}

// Only time is virtual here; packets pass between the port's socket and server_. Advance() moves
// the port's timers, while PumpUntil() lets the port read an answer that has arrived, so a test
// needs both.
class StunPortScheduleTest : public ::testing::Test, public sigslot::has_slots {
 protected:
  StunPortScheduleTest() {
    port_ = std::make_unique<StunPort>(&thread_, nullptr, "lo",
                                       talk_base::SocketAddress(0x7F000001, 0), server_.address());
    // The clock and the slots are in place before PrepareAddress(), so that the first request is
    // timed virtually and no signal is missed.
    port_->set_clock(thread_.clock());
    port_->SignalAddressReady.connect(this, &StunPortScheduleTest::OnReady);
    port_->SignalAddressError.connect(this, &StunPortScheduleTest::OnError);
    port_->PrepareAddress();
  }
  ~StunPortScheduleTest() override { port_.reset(); }

  void OnReady(Port*) { ++ready_; }
  void OnError(Port*) { ++errors_; }

  // The next request the server gets, waiting for the socket as needed.
  std::string NextRequest() {
    std::string got;
    // Each poll overwrites got and the wait ends at the first packet. If none comes in time, the
    // caller gets an empty string.
    testing_support::WaitUntil([&] { return !(got = server_.Receive()).empty(); });
    return got;
  }
  // Lets the port read what came to its socket.
  bool PumpUntil(const std::function<bool()>& done) {
    return testing_support::WaitUntil(done, testing_support::kWaitBound,
                                      [this] { thread_.ProcessMessages(5); });
  }
  // Takes a packet off the socket if there is one, so a failed check also uses up that request.
  bool NothingSent() {
    thread_.ProcessMessages(20);
    return server_.Receive().empty();
  }

  RawUdp server_;
  VirtualThread thread_;
  std::unique_ptr<StunPort> port_;
  int ready_ = 0;
  int errors_ = 0;
};

TEST_F(StunPortScheduleTest, AnsweredPortAsksAgainAfterTenSeconds) {
  thread_.Advance(0);
  std::string request = NextRequest();
  const talk_base::SocketAddress mapped(0x01020304, 4321);
  server_.SendTo(Answer(request, STUN_BINDING_RESPONSE, mapped), port_->GetLocalAddress());
  ASSERT_TRUE(PumpUntil([&] { return ready_ == 1; }));
  ASSERT_EQ(port_->candidates().size(), 1u);
  EXPECT_EQ(port_->candidates()[0].type(), "stun");
  EXPECT_EQ(port_->candidates()[0].address(), mapped);

  // Silent one millisecond before the delay and sending on the next: the pair pins the delay
  // exactly.
  thread_.Advance(StunPort::kKeepAliveDelayMs - 1);
  EXPECT_TRUE(NothingSent());
  thread_.Advance(1);
  request = NextRequest();
  server_.SendTo(Answer(request, STUN_BINDING_RESPONSE, mapped), port_->GetLocalAddress());
  ASSERT_TRUE(PumpUntil([&] { return ready_ == 2; }));
  // The same address again: a second, identical candidate.
  ASSERT_EQ(port_->candidates().size(), 2u);
  EXPECT_EQ(port_->candidates()[1].address(), mapped);
  EXPECT_EQ(errors_, 0);
}

TEST_F(StunPortScheduleTest, AnswerFromAnotherAddressIsNotTaken) {
  thread_.Advance(0);
  const std::string request = NextRequest();
  RawUdp stranger;
  // Type and transaction id are right, so the sender's address is the only reason to refuse it.
  stranger.SendTo(Answer(request, STUN_BINDING_RESPONSE, stranger.address()),
                  port_->GetLocalAddress());
  // A refusal raises no signal to wait for, so a fixed ten rounds are pumped instead.
  for (int i = 0; i < 10; ++i) thread_.ProcessMessages(5);
  EXPECT_EQ(ready_, 0);
  EXPECT_TRUE(port_->candidates().empty());
  // The real server's answer is still taken.
  server_.SendTo(Answer(request, STUN_BINDING_RESPONSE, server_.address()),
                 port_->GetLocalAddress());
  ASSERT_TRUE(PumpUntil([&] { return ready_ == 1; }));
}

TEST_F(StunPortScheduleTest, ErrorAnswerIsReportedAndAskedAgainAfterTenSeconds) {
  thread_.Advance(0);
  server_.SendTo(Answer(NextRequest(), STUN_BINDING_ERROR_RESPONSE, {}), port_->GetLocalAddress());
  ASSERT_TRUE(PumpUntil([&] { return errors_ == 1; }));
  // An error answer is followed by the full keep-alive delay, unlike a give-up, after which
  // kRetryDelayMs applies.
  thread_.Advance(StunPort::kKeepAliveDelayMs - 1);
  EXPECT_TRUE(NothingSent());
  thread_.Advance(1);
  EXPECT_FALSE(NextRequest().empty());
}

TEST_F(StunPortScheduleTest, SilentServerIsReportedAfterEachGiveUpAndAskedAgain) {
  // Nine sends, given up at 9500 ms, a fresh request 50 ms later.
  int sends = 0;
  const uint32_t start = thread_.now();
  // The gaps double from 100 ms to 1600 ms and then stay there; one more gap after the ninth send
  // at 7900 gives 9500.
  for (uint32_t at : {0u, 100u, 300u, 700u, 1500u, 3100u, 4700u, 6300u, 7900u}) {
    // `at` counts from start but Advance() from now: for 300 with 100 already elapsed it moves
    // 200.
    thread_.Advance(at - (thread_.now() - start));
    EXPECT_FALSE(NextRequest().empty()) << at;
    ++sends;
  }
  thread_.Advance(9499 - (thread_.now() - start));
  EXPECT_EQ(errors_, 0);
  thread_.Advance(1);
  EXPECT_EQ(errors_, 1);
  EXPECT_TRUE(NothingSent());
  thread_.Advance(StunPort::kRetryDelayMs);
  EXPECT_FALSE(NextRequest().empty());
  EXPECT_EQ(sends, 9);
}

}  // namespace
}  // namespace cricket
