// Keep-alive checks against Prosody: the periodic check runs its cycles
// (with the pause shortened), a single check is answered, and a stopped
// server (SIGSTOP) makes each raise its time-out once.
#include <gtest/gtest.h>
#include <signal.h>

#include <string>

#include "net/xmpp/ping_out_task.h"
#include "tests/net/xmpp/xmpp_feature_fixture.h"

namespace xmpp_feature_test {
namespace {

using testing_support::XmppTestClient;

// Counts time-outs; with a stream log, also notes how long the log of what
// was sent had grown at the first one.
class TimeoutCounter : public sigslot::has_slots {
 public:
  explicit TimeoutCounter(const std::string* sent = nullptr) : sent_(sent) {}
  void OnTimeout() {
    if (++count == 1 && sent_) sent_at_first = sent_->size();
  }
  int count = 0;
  size_t sent_at_first = 0;

 private:
  const std::string* sent_;
};

// Continues a stopped server whatever the test's outcome, so that it can be
// stopped for good.
class ContinueOnExit {
 public:
  explicit ContinueOnExit(pid_t pid) : pid_(pid) {}
  ~ContinueOnExit() { kill(pid_, SIGCONT); }

 private:
  pid_t pid_;
};

class PingTest : public XmppFeatureTest {
 protected:
  // Time-outs are noticed only when the owner polls; the account does it
  // every few seconds, the test on every turn of its loop.
  bool RunPolling(XmppTestClient* client, const std::function<bool()>& done,
                  int timeout_ms = 60000) {
    return client->RunUntil(
        [&] {
          client->pump()->PollTimeouts();
          return done();
        },
        timeout_ms);
  }

  int Answers(const std::string& id) const {
    int count = 0;
    for (const std::string& line : received_) {
      if (line.find("id=\"" + id + "\"") != std::string::npos) ++count;
    }
    return count;
  }
};

TEST_F(PingTest, CyclesUntilTheServerStopsThenTimesOutOnce) {
  XmppTestClient alice;
  ASSERT_TRUE(Login(&alice, "alice"));
  TimeoutCounter periodic_timeouts(&alice.output_log());
  auto* periodic = new buzz::PeriodicPingOutTask(alice.client());
  ASSERT_EQ(periodic->PreparePing(), buzz::XMPP_RETURN_OK);
  // A generous check (the server must answer in it) and a short pause.
  periodic->set_intervals(8, 1);
  periodic->SignalTimeout.connect(&periodic_timeouts, &TimeoutCounter::OnTimeout);
  periodic->Start();

  // Each cycle is answered twice: the check, and the iq opening the pause.
  ASSERT_TRUE(RunPolling(&alice, [&] { return Answers("ping") >= 6; }));
  EXPECT_EQ(periodic_timeouts.count, 0);
  EXPECT_EQ(periodic->PreparePing(), buzz::XMPP_RETURN_BAD_STATE);

  TimeoutCounter single_timeouts;
  auto* single = new buzz::PingOutTask(alice.client());
  single->PreparePing();
  single->SignalTimeout.connect(&single_timeouts, &TimeoutCounter::OnTimeout);
  single->Start();
  ASSERT_TRUE(RunPolling(&alice, [&] { return Answers("pingx") == 1; }));

  ASSERT_EQ(kill(server_->pid(), SIGSTOP), 0);
  ContinueOnExit resume(server_->pid());
  auto* unanswered = new buzz::PingOutTask(alice.client());
  unanswered->PreparePing();
  unanswered->SignalTimeout.connect(&single_timeouts, &TimeoutCounter::OnTimeout);
  unanswered->Start();
  // Both checks go unanswered. Which time-out comes first is up to the two
  // timers and a busy machine, so neither order is assumed.
  ASSERT_TRUE(RunPolling(
      &alice, [&] { return single_timeouts.count == 1 && periodic_timeouts.count >= 1; }));
  // The periodic check ended with its time-out: it raised it once and sent
  // nothing after it (a check that went on would send at once).
  EXPECT_EQ(periodic_timeouts.count, 1);
  EXPECT_EQ(alice.output_log().find("id=\"ping\"", periodic_timeouts.sent_at_first),
            std::string::npos)
      << alice.output_log().substr(periodic_timeouts.sent_at_first);
  EXPECT_EQ(alice.state(), buzz::XmppEngine::STATE_OPEN);
}

}  // namespace
}  // namespace xmpp_feature_test
