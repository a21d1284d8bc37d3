/*
 * Drives StunRequestManager on a virtual clock and checks when requests are sent, how answers are
 * paired with them and when they are freed. A TestRequest notes its callbacks and its own
 * destruction in an Outcome, which a test can still read once the request is gone. Packets go no
 * further than the fixture, which logs the send time and keeps the last bytes; replies are made
 * from those bytes and handed to CheckResponse(). A test must therefore advance the thread, if
 * only by 0 ms, before it makes an answer.
 */
#include "net/p2p/stun_request.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "net/base/random.h"
#include "tests/net/p2p/virtual_thread.h"

namespace cricket {
namespace {

struct Outcome {
  int responses = 0;
  int errors = 0;
  int timeouts = 0;
  uint32_t timeout_at = 0;
  bool deleted = false;
};

class TestRequest : public StunRequest {
 public:
  TestRequest(Outcome* outcome, VirtualThread* thread, uint16_t type = STUN_BINDING_REQUEST)
      : outcome_(outcome), thread_(thread), type_(type) {}
  ~TestRequest() override { outcome_->deleted = true; }

 protected:
  void Prepare(StunMessage* msg) override { msg->SetType(type_); }
  void OnResponse(StunMessage*) override { ++outcome_->responses; }
  void OnErrorResponse(StunMessage*) override { ++outcome_->errors; }
  void OnTimeout() override {
    ++outcome_->timeouts;
    outcome_->timeout_at = thread_->now();
  }

 private:
  Outcome* outcome_;
  VirtualThread* thread_;
  uint16_t type_;
};

class StunRequestTest : public ::testing::Test, public sigslot::has_slots {
 protected:
  // manager_ is built from thread_, so thread_ has to stay declared above it. The clock is
  // switched to virtual time before a request is sent.
  StunRequestTest() : manager_(&thread_) {
    manager_.set_clock(thread_.clock());
    manager_.SignalSendPacket.connect(this, &StunRequestTest::OnSend);
    start_ = thread_.now();
  }

  void OnSend(const void* data, size_t size, StunRequest*) {
    sends_.push_back(thread_.now() - start_);
    last_packet_.assign(static_cast<const char*>(data), size);
  }

  // Keeps the 20-byte header of the last packet sent, with its 16-byte transaction id, and drops
  // the attributes, hence the zero length. The type goes in high byte first: 0x0111 becomes 01 11.
  // Needs a packet to have been sent.
  std::string Answer(uint16_t type) const {
    std::string out = last_packet_.substr(0, 20);
    out[0] = static_cast<char>(type >> 8);
    out[1] = static_cast<char>(type & 0xFF);
    out[2] = out[3] = 0;
    return out;
  }

  const talk_base::SocketAddress server_{0x7F000001, 3478};
  VirtualThread thread_;
  StunRequestManager manager_;
  uint32_t start_;
  std::vector<uint32_t> sends_;
  std::string last_packet_;
};

TEST_F(StunRequestTest, DefaultScheduleSendsNineTimesThenTimesOut) {
  Outcome outcome;
  manager_.Send(new TestRequest(&outcome, &thread_));
  // Well past the give-up at 9500 ms, so a tenth send or a second timeout would show.
  thread_.Advance(20000);
  EXPECT_EQ(sends_, (std::vector<uint32_t>{0, 100, 300, 700, 1500, 3100, 4700, 6300, 7900}));
  EXPECT_EQ(outcome.timeouts, 1);
  EXPECT_EQ(outcome.timeout_at - start_, 9500u);
  EXPECT_TRUE(outcome.deleted);
  EXPECT_FALSE(manager_.HasRequests());
  EXPECT_EQ(thread_.pending(), 0u);
}

TEST_F(StunRequestTest, SendDelayedStartsTheScheduleLater) {
  Outcome outcome;
  manager_.SendDelayed(new TestRequest(&outcome, &thread_), 10000);
  // 10150 falls between the second send at 10100 and the third, due at 10300.
  thread_.Advance(10150);
  EXPECT_EQ(sends_, (std::vector<uint32_t>{10000, 10100}));
  // The request is still waiting and points at the local outcome, so it is deleted before that
  // goes away.
  manager_.Clear();
}

TEST_F(StunRequestTest, TransactionIdsAreRandomBase64) {
  Outcome a, b;
  auto* first = new TestRequest(&a, &thread_);
  auto* second = new TestRequest(&b, &thread_);
  EXPECT_EQ(first->id().size(), 16u);
  EXPECT_TRUE(talk_base::IsBase64String(first->id()));
  EXPECT_NE(first->id(), second->id());
  // These were not handed to the manager, so the test still owns them.
  delete first;
  delete second;
}

TEST_F(StunRequestTest, AnswersAreMatchedByTypeIdAndSender) {
  struct Case {
    const char* why;
    uint16_t request_type;
    uint16_t answer_type;
    bool from_server;
    bool consumed;
    int responses, errors;
  };
  const Case cases[] = {
      {"binding success", STUN_BINDING_REQUEST, STUN_BINDING_RESPONSE, true, true, 1, 0},
      {"binding error", STUN_BINDING_REQUEST, STUN_BINDING_ERROR_RESPONSE, true, true, 0, 1},
      {"allocate success", STUN_ALLOCATE_REQUEST, STUN_ALLOCATE_RESPONSE, true, true, 1, 0},
      {"send error", STUN_SEND_REQUEST, STUN_SEND_ERROR_RESPONSE, true, true, 0, 1},
      {"wrong type", STUN_ALLOCATE_REQUEST, STUN_BINDING_RESPONSE, true, false, 0, 0},
      {"a request is no answer", STUN_BINDING_REQUEST, STUN_BINDING_REQUEST, true, false, 0, 0},
      {"from another address", STUN_BINDING_REQUEST, STUN_BINDING_RESPONSE, false, false, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    Outcome outcome;
    auto* request = new TestRequest(&outcome, &thread_, c.request_type);
    request->set_destination(server_);
    manager_.Send(request);
    // Even a send without delay goes out only when the thread runs, and Answer() needs that
    // packet.
    thread_.Advance(0);
    const std::string answer = Answer(c.answer_type);
    // The stranger differs in the port alone, 3479 instead of 3478, so comparing just the IP would
    // not be enough.
    const talk_base::SocketAddress from = c.from_server ? server_ : talk_base::SocketAddress(0x7F000001, 3479);
    EXPECT_EQ(manager_.CheckResponse(answer.data(), answer.size(), from), c.consumed);
    EXPECT_EQ(outcome.responses, c.responses);
    EXPECT_EQ(outcome.errors, c.errors);
    EXPECT_EQ(outcome.deleted, c.consumed);
    if (c.consumed) {
      // A retransmitted answer finds nothing any more.
      EXPECT_FALSE(manager_.CheckResponse(answer.data(), answer.size(), from));
      EXPECT_EQ(outcome.responses + outcome.errors, 1);
      EXPECT_EQ(thread_.pending(), 0u);
    } else {
      // The request keeps resending.
      const size_t before = sends_.size();
      // The second send is due 100 ms after the first, so exactly one more is expected.
      thread_.Advance(100);
      EXPECT_EQ(sends_.size(), before + 1);
      manager_.Clear();
      EXPECT_TRUE(outcome.deleted);
    }
    sends_.clear();
  }
}

TEST_F(StunRequestTest, ShortOrUnreadablePacketsAreNotMatched) {
  Outcome outcome;
  manager_.Send(new TestRequest(&outcome, &thread_));
  thread_.Advance(0);
  std::string answer = Answer(STUN_BINDING_RESPONSE);
  // One byte short of the 20-byte header, though type and id are right.
  EXPECT_FALSE(manager_.CheckResponse(answer.data(), 19, server_));
  answer[3] = 8;  // claims attributes that are not there
  EXPECT_FALSE(manager_.CheckResponse(answer.data(), answer.size(), server_));
  EXPECT_EQ(outcome.responses, 0);
  EXPECT_FALSE(outcome.deleted);
}

TEST_F(StunRequestTest, DestroyingTheManagerDeletesRequestsAndTheirTimers) {
  Outcome a, b;
  {
    StunRequestManager manager(&thread_);
    manager.Send(new TestRequest(&a, &thread_));
    manager.SendDelayed(new TestRequest(&b, &thread_), 500);
    // By now a has been sent and waits to resend, while b has not started, so both states are torn
    // down.
    thread_.Advance(100);
  }
  EXPECT_TRUE(a.deleted);
  EXPECT_TRUE(b.deleted);
  EXPECT_EQ(thread_.pending(), 0u);
  // Runs past both give-up times, 9500 for a and 10000 for b, so a leftover timer would show.
  thread_.Advance(20000);
  EXPECT_EQ(a.timeouts + b.timeouts, 0);
}

TEST_F(StunRequestTest, OwnerClearingTheManagerOnTimeoutFreesTheRequestOnce) {
  struct ClearingRequest : TestRequest {
    using TestRequest::TestRequest;
    StunRequestManager* manager = nullptr;
    void OnTimeout() override {
      // Recorded first, because Clear() covers this request too and its members must not be
      // touched after that call.
      TestRequest::OnTimeout();
      manager->Clear();
    }
  };
  Outcome outcome, other;
  auto* request = new ClearingRequest(&outcome, &thread_);
  request->manager = &manager_;
  manager_.Send(request);
  // Due only at 60000 ms, so by 9500 nothing but Clear() can have deleted it.
  manager_.SendDelayed(new TestRequest(&other, &thread_), 60000);
  thread_.Advance(9500);
  EXPECT_EQ(outcome.timeouts, 1);
  EXPECT_TRUE(outcome.deleted);
  EXPECT_TRUE(other.deleted);  // cleared along
  EXPECT_FALSE(manager_.HasRequests());
}

TEST_F(StunRequestTest, RemoveEndsOneRequestOnly) {
  Outcome a, b;
  auto* first = new TestRequest(&a, &thread_);
  manager_.Send(first);
  manager_.Send(new TestRequest(&b, &thread_));
  // Removed before its first send has run, so the single packet counted below is the second
  // request's.
  manager_.Remove(first);
  EXPECT_TRUE(a.deleted);
  thread_.Advance(0);
  EXPECT_EQ(sends_.size(), 1u);
  EXPECT_TRUE(manager_.HasRequests());
  manager_.Clear();
  EXPECT_TRUE(b.deleted);
}

}  // namespace
}  // namespace cricket
