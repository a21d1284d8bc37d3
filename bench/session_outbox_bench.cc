// What the session outbox costs per stanza with few and with many answers in
// flight: a peer's burst of requests leaves one answer in flight for each
// until its task ends, and the account's signalling thread sends every
// stanza through the outbox. The same work on both sides: an answer emitted
// and the oldest task ended, so that the backlog stays as it is (10 in
// flight against 100,000). Reported: CPU time and records looked at per
// stanza for each, and the large backlog's time over the small one's (the
// median of rounds taken in turns, on a pinned thread); the goal is at most
// 1.5, the cost not growing with the backlog.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <deque>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "bench/bench_measure.h"
#include "net/base/thread.h"
#include "net/xmpp/constants.h"
#include "net/xmpp/session_outbox.h"

namespace {

using bench::Median;
using bench::PinCallingThread;
using bench::ThreadCpuSeconds;

constexpr size_t kSmallBacklog = 10;
constexpr size_t kLargeBacklog = 100000;
constexpr int kStanzasPerRound = 2000;
constexpr int kRounds = 15;

class QuietManager : public cricket::SessionManagerBase {
 public:
  bool IsSessionMessage(const buzz::XmlElement*) override { return false; }
  void OnIncomingMessage(const buzz::XmlElement*) override {}
  void OnFailedSend(const buzz::XmlElement*, const buzz::XmlElement*) override {}
  void OnAnsweredSend(const buzz::XmlElement*) override {}
  void OnSignalingReady() override {}
};

// An outbox with |backlog| answers in flight, whose tasks end when the
// bench says so.
class Backlog {
 public:
  explicit Backlog(size_t backlog) : outbox_(&manager_) {
    answer_.AddAttr(buzz::QN_TO, "bob@localhost/peer");
    answer_.AddAttr(buzz::QN_ID, "b-1");
    answer_.AddAttr(buzz::QN_TYPE, buzz::STR_RESULT);
    outbox_.AttachSender(
        [this](const buzz::XmlElement*, cricket::SessionSendTask::FailureHook hook) {
          tasks_.push_back(std::move(hook));
        });
    for (size_t i = 0; i < backlog; ++i) Emit();
  }
  // One answer out, the oldest task ended.
  void Step() {
    Emit();
    tasks_.pop_front();
  }
  uint64_t visited() const { return outbox_.records_visited(); }
  size_t in_flight() const { return outbox_.unsettled(); }

 private:
  void Emit() {
    manager_.SignalOutgoingMessage(
        &answer_, cricket::OutgoingStanza{cricket::OutgoingStanza::Kind::kOther, "4711",
                                          "alice@localhost/test"});
  }
  QuietManager manager_;
  cricket::SessionOutbox outbox_;
  buzz::XmlElement answer_{buzz::QN_IQ};
  std::deque<cricket::SessionSendTask::FailureHook> tasks_;
};

struct Round {
  double cpu_us_per_stanza;
  double visited_per_stanza;
};

Round Measure(Backlog* backlog) {
  const uint64_t visited = backlog->visited();
  const double start = ThreadCpuSeconds();
  for (int i = 0; i < kStanzasPerRound; ++i) backlog->Step();
  const double cpu = ThreadCpuSeconds() - start;
  return Round{cpu * 1e6 / kStanzasPerRound,
               static_cast<double>(backlog->visited() - visited) / kStanzasPerRound};
}

void BM_OutboxCostPerStanzaAgainstBacklog(benchmark::State& state) {
  PinCallingThread(0);
  Backlog small(kSmallBacklog);
  Backlog large(kLargeBacklog);
  std::vector<double> small_us, large_us, small_visits, large_visits, ratio;
  for (auto _ : state) {
    for (int round = 0; round < kRounds; ++round) {
      // In turns, which goes first alternating: a busy machine weighs on both.
      const bool small_first = round % 2 == 0;
      const Round first = Measure(small_first ? &small : &large);
      const Round second = Measure(small_first ? &large : &small);
      const Round& s = small_first ? first : second;
      const Round& l = small_first ? second : first;
      small_us.push_back(s.cpu_us_per_stanza);
      large_us.push_back(l.cpu_us_per_stanza);
      small_visits.push_back(s.visited_per_stanza);
      large_visits.push_back(l.visited_per_stanza);
      ratio.push_back(l.cpu_us_per_stanza / s.cpu_us_per_stanza);
    }
  }
  state.counters["small_us_per_stanza"] = Median(small_us);
  state.counters["large_us_per_stanza"] = Median(large_us);
  state.counters["small_visited_per_stanza"] = Median(small_visits);
  state.counters["large_visited_per_stanza"] = Median(large_visits);
  state.counters["large_in_flight"] = static_cast<double>(large.in_flight());
  state.counters["ratio"] = Median(ratio);
  std::fprintf(stderr,
               "outbox per stanza: %zu in flight %.2f us (%.1f records looked at), %zu in flight "
               "%.2f us (%.1f records looked at): ratio %.2f (goal <= 1.5)\n",
               kSmallBacklog, Median(small_us), Median(small_visits), large.in_flight(),
               Median(large_us), Median(large_visits), Median(ratio));
}
BENCHMARK(BM_OutboxCostPerStanzaAgainstBacklog)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
