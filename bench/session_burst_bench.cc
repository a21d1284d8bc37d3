// What one answer to a peer's burst of session requests costs the account's
// signalling thread with few and with many of them queued at once: N
// requests (distinct infos of one session) arrive in one read of the
// account's XMPP connection, the session manager task takes them, and one
// task pass answers each with a refusal ("too many requests") through the
// session outbox, a send task each, onto the connection. The same path as
// the program's: the XMPP client logged in over a scripted socket, its
// engine and task runner, the outbox and its tasks; only the session
// itself is a stand-in that refuses every request as a session past its
// allowance does. The other side of the same burst: N requests of ours in
// flight at once (each a send task waiting for its answer, armed with its
// time-out), and their answers in one read.
// Reported for each N from 10 to 100,000 and each side: CPU time and tasks
// the runner looked at per answer (the median of rounds taken in turns, on a pinned
// thread), and the largest N's time over the smallest's; the goal is at
// most 1.5, the cost not growing with what is queued. And the heap held
// for N at once (BM_BytesHeldAgainstRequestsQueued, its own comment).
// QUORVANE_BENCH_BURST_MAX caps N (a runner whose cost grows with the
// queue takes hours at 100,000).
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "bench/bench_measure.h"
#include "net/base/thread.h"
#include "net/xmpp/async_socket.h"
#include "net/xmpp/constants.h"
#include "net/xmpp/session_outbox.h"
#include "net/xmpp/task_runner.h"
#include "net/xmpp/xmpp_client.h"
#include "net/xmpp/xmpp_client_settings.h"

namespace {

using bench::Median;
using bench::PinCallingThread;
using bench::ThreadCpuSeconds;

constexpr char kSessionNs[] = "http://www.google.com/session";
constexpr char kPeer[] = "bob@example.org/peer";
constexpr size_t kAnswersPerRound = 100000;
constexpr int kRounds = 5;

// Hands the client what the bench queues; what it writes is counted and
// dropped.
class ScriptedSocket : public buzz::AsyncSocket {
 public:
  State state() override { return STATE_OPEN; }
  Error error() override { return ERROR_NONE; }
  int GetError() override { return 0; }
  bool Connect(const talk_base::SocketAddress&) override { return true; }
  bool Read(char* data, size_t capacity, size_t* count) override {
    if (at_ == incoming_.size()) return false;
    const size_t n = std::min(capacity, incoming_.size() - at_);
    std::copy(incoming_.begin() + static_cast<std::ptrdiff_t>(at_),
              incoming_.begin() + static_cast<std::ptrdiff_t>(at_ + n), data);
    at_ += n;
    *count = n;
    return true;
  }
  bool Write(const char* data, size_t length) override {
    written += length;
    if (backed_up_) held_.append(data, length);
    return true;
  }
  // A connection that tells its backlog counts what it holds; one that
  // hides it (as a TLS layer that took everything did) counts nothing.
  size_t unsent() override { return tells_backlog_ ? held_.size() : 0; }
  bool Close() override { return true; }
  bool StartTls(const std::string&) override { return true; }

  void Deliver(std::string text) {
    incoming_ = std::move(text);
    at_ = 0;
    SignalRead();
  }
  // Frees what was delivered before.
  void Forget() {
    std::string().swap(incoming_);
    at_ = 0;
  }
  bool read_all() const { return at_ == incoming_.size(); }
  size_t read() const { return at_; }
  // From now on the network takes nothing: what is written is held here.
  void BackUp(bool tells_backlog) {
    backed_up_ = true;
    tells_backlog_ = tells_backlog;
  }
  // The network takes everything held.
  void Drain() {
    backed_up_ = false;
    std::string().swap(held_);
    SignalDrained();
  }
  uint64_t written = 0;

 private:
  std::string incoming_;
  size_t at_ = 0;
  bool backed_up_ = false;
  bool tells_backlog_ = false;
  std::string held_;
};

// Passes are run by the bench itself.
class ManualRunner : public talk_base::TaskRunner {
 public:
  void WakeTasks() override {}
};

// A session past its allowance: every request of its peer is refused.
class RefusingManager : public cricket::SessionManagerBase {
 public:
  bool IsSessionMessage(const buzz::XmlElement* stanza) override {
    return stanza->Name() == buzz::QN_IQ && stanza->GetAttr(buzz::QN_TYPE) == buzz::STR_SET &&
           stanza->FirstNamed(session_) != nullptr;
  }
  void OnIncomingMessage(const buzz::XmlElement* stanza) override {
    buzz::XmlElement error(buzz::QN_IQ);
    error.AddAttr(buzz::QN_TO, stanza->GetAttr(buzz::QN_FROM));
    error.AddAttr(buzz::QN_TYPE, buzz::STR_ERROR);
    error.AddAttr(buzz::QN_ID, stanza->GetAttr(buzz::QN_ID));
    error.AddElement(new buzz::XmlElement(*stanza->FirstNamed(session_)));
    auto* detail = new buzz::XmlElement(buzz::QN_ERROR);
    detail->AddAttr(buzz::QN_TYPE, "wait");
    detail->AddElement(new buzz::XmlElement(buzz::QN_STANZA_RESOURCE_CONSTRAINT, true));
    error.AddElement(detail);
    ++answered;
    SignalOutgoingMessage(&error, cricket::OutgoingStanza{cricket::OutgoingStanza::Kind::kOther,
                                                          "4711", "alice@example.org/res"});
  }
  void OnFailedSend(const buzz::XmlElement*, const buzz::XmlElement*) override { ++failed; }
  void OnAnsweredSend(const buzz::XmlElement*) override { ++heard; }
  void OnSignalingReady() override {}
  // Sends |count| infos of its own to the peer, ids "r<first>" on.
  void Request(uint64_t first, size_t count) {
    for (size_t i = 0; i < count; ++i) {
      buzz::XmlElement iq(buzz::QN_IQ);
      iq.AddAttr(buzz::QN_TO, kPeer);
      iq.AddAttr(buzz::QN_TYPE, buzz::STR_SET);
      iq.AddAttr(buzz::QN_ID, "r" + std::to_string(first + i));
      auto* body = new buzz::XmlElement(session_, true);
      body->AddAttr(buzz::QN_TYPE, "info");
      iq.AddElement(body);
      SignalOutgoingMessage(&iq, cricket::OutgoingStanza{cricket::OutgoingStanza::Kind::kOther,
                                                         "4711", "alice@example.org/res"});
    }
  }
  uint64_t answered = 0;
  uint64_t heard = 0;
  uint64_t failed = 0;

 private:
  const buzz::QName session_{true, kSessionNs, "session"};
};

const char kServerStart[] =
    "<stream:stream xmlns='jabber:client' xmlns:stream='http://etherx.jabber.org/streams' "
    "id='1' version='1.0'>";

// One account signed in over the scripted socket, its outbox attached.
class Account {
 public:
  Account() : client_(new buzz::XmppClient(&runner_)), outbox_(&manager_) {
    buzz::XmppClientSettings settings;
    settings.set_user("alice");
    settings.set_host("example.org");
    settings.set_resource("res");
    settings.set_use_tls(false);
    settings.set_allow_plain(true);
    auto owned = std::make_unique<ScriptedSocket>();
    socket_ = owned.get();
    client_->Connect(settings, "", std::move(owned), nullptr, false);
    client_->Start();
    runner_.RunTasks();
    socket_->SignalConnected();
    socket_->Deliver(std::string(kServerStart) +
                     "<stream:features><mechanisms xmlns='urn:ietf:params:xml:ns:xmpp-sasl'>"
                     "<mechanism>PLAIN</mechanism></mechanisms></stream:features>");
    socket_->Deliver("<success xmlns='urn:ietf:params:xml:ns:xmpp-sasl'/>");
    socket_->Deliver(std::string(kServerStart) +
                     "<stream:features><bind xmlns='urn:ietf:params:xml:ns:xmpp-bind'/>"
                     "<session xmlns='urn:ietf:params:xml:ns:xmpp-session'/></stream:features>");
    socket_->Deliver(
        "<iq type='result' id='0'><bind xmlns='urn:ietf:params:xml:ns:xmpp-bind'>"
        "<jid>alice@example.org/res</jid></bind></iq>");
    socket_->Deliver("<iq type='result' id='1'/>");
    ok_ = client_->GetState() == buzz::XmppEngine::STATE_OPEN;
    outbox_.Attach(client_);
    runner_.RunTasks();
  }
  ~Account() { outbox_.Attach(nullptr); }

  bool ok() const { return ok_; }

  // |count| distinct infos in one read, then the pass that answers them.
  // False when not every one was answered.
  bool Burst(size_t count) {
    std::string text = Infos(count);
    const uint64_t before = manager_.answered;
    DeliverAll(std::move(text));
    return manager_.answered - before == count && runner_.task_count() == tasks_at_rest_;
  }
  // |count| requests of ours in flight at once, then all their answers in
  // one read and the pass that hears them. False when not every one was
  // heard.
  bool Requests(size_t count) {
    const uint64_t first = next_;
    next_ += count;
    const uint64_t before = manager_.heard;
    manager_.Request(first, count);
    runner_.RunTasks();
    DeliverAll(Results(first, count));
    return manager_.heard - before == count && manager_.failed == 0 &&
           runner_.task_count() == tasks_at_rest_;
  }
  // The heap this process holds for |count| distinct infos of the peer's
  // while the network takes none of our output (told of the backlog or
  // not), once the client has read all it will; then the network takes
  // everything. Empty when not every info was answered in the end.
  std::optional<int64_t> HeldForBurst(size_t count, bool backlog_told) {
    std::string text = Infos(count);
    const uint64_t before = manager_.answered;
    socket_->Forget();
    const int64_t heap = HeapInUse();
    socket_->BackUp(backlog_told);
    socket_->Deliver(std::move(text));
    // Turns of the loop and passes of the tasks while they take more input.
    size_t read = 0;
    do {
      read = socket_->read();
      talk_base::Thread::Current()->ProcessMessages(0);
      runner_.RunTasks();
    } while (socket_->read() != read);
    const int64_t held = HeapInUse() - heap;
    socket_->Drain();
    ReadAll();
    if (manager_.answered - before != count) return std::nullopt;
    return held;
  }
  // The heap this process holds for |count| requests of ours in flight.
  // Empty when not every one was heard in the end.
  std::optional<int64_t> HeldForRequests(size_t count) {
    const uint64_t first = next_;
    next_ += count;
    const uint64_t before = manager_.heard;
    const int64_t heap = HeapInUse();
    manager_.Request(first, count);
    runner_.RunTasks();
    const int64_t held = HeapInUse() - heap;
    DeliverAll(Results(first, count));
    if (manager_.heard - before != count) return std::nullopt;
    return held;
  }
  void Settle() { tasks_at_rest_ = runner_.task_count(); }
  static int64_t HeapInUse() {
    const struct mallinfo2 info = mallinfo2();
    return static_cast<int64_t>(info.uordblks + info.hblkhd);
  }
  uint64_t visited() const { return runner_.tasks_visited(); }

 private:
  // |count| distinct infos of the peer's session.
  std::string Infos(size_t count) {
    std::string text;
    text.reserve(count * 200);
    for (size_t i = 0; i < count; ++i) {
      const std::string n = std::to_string(next_++);
      text += "<iq type='set' from='" + std::string(kPeer) + "' to='alice@example.org/res' id='i" +
              n + "'><session xmlns='" + kSessionNs +
              "' type='info' id='4711' initiator='alice@example.org/res'><note n='" + n +
              "'/></session></iq>";
    }
    return text;
  }
  // The peer's answers to our requests "r<first>" on.
  static std::string Results(uint64_t first, size_t count) {
    std::string text;
    text.reserve(count * 120);
    for (size_t i = 0; i < count; ++i) {
      text += "<iq type='result' from='" + std::string(kPeer) +
              "' to='alice@example.org/res' id='r" + std::to_string(first + i) + "'/>";
    }
    return text;
  }
  // The client reads a turn's worth at a time, each turn posted to the
  // calling thread; the tasks answer in a pass.
  void ReadAll() {
    while (!socket_->read_all()) talk_base::Thread::Current()->ProcessMessages(0);
    runner_.RunTasks();
  }
  void DeliverAll(std::string text) {
    socket_->Deliver(std::move(text));
    ReadAll();
  }

  talk_base::AutoThread thread_;
  ManualRunner runner_;
  buzz::XmppClient* client_;
  ScriptedSocket* socket_ = nullptr;
  RefusingManager manager_;
  cricket::SessionOutbox outbox_;
  bool ok_ = false;
  uint64_t next_ = 0;
  size_t tasks_at_rest_ = 0;
};

struct Round {
  double cpu_us_per_answer;
  double visited_per_answer;
  bool whole;
};

enum class Side { kAnswering, kRequesting };

// Rounds of the same number of answers for every N: bursts of N.
Round Measure(Account* account, size_t queued, Side side) {
  const size_t bursts = std::max<size_t>(1, kAnswersPerRound / queued);
  const uint64_t visited = account->visited();
  bool whole = true;
  const double start = ThreadCpuSeconds();
  for (size_t i = 0; i < bursts; ++i) {
    whole =
        (side == Side::kAnswering ? account->Burst(queued) : account->Requests(queued)) && whole;
  }
  const double cpu = ThreadCpuSeconds() - start;
  const double answers = static_cast<double>(bursts * queued);
  return Round{cpu * 1e6 / answers, static_cast<double>(account->visited() - visited) / answers,
               whole};
}

void Run(benchmark::State& state, Side side) {
  const char* what = side == Side::kAnswering ? "answered" : "heard";
  PinCallingThread(0);
  std::vector<size_t> sizes = {10, 100, 1000, 10000, 100000};
  if (const char* max = std::getenv("QUORVANE_BENCH_BURST_MAX")) {
    const size_t cap = std::strtoull(max, nullptr, 10);
    std::erase_if(sizes, [cap](size_t n) { return n > cap; });
  }
  Account account;
  if (!account.ok()) {
    state.SkipWithError("the account did not sign in");
    return;
  }
  account.Settle();
  std::vector<std::vector<double>> us(sizes.size()), visits(sizes.size()), ratio;
  ratio.resize(1);
  for (auto _ : state) {
    for (int round = 0; round < kRounds; ++round) {
      // In turns, the order reversed every other round: a busy machine
      // weighs on all.
      std::vector<Round> rounds(sizes.size());
      for (size_t k = 0; k < sizes.size(); ++k) {
        const size_t i = round % 2 == 0 ? k : sizes.size() - 1 - k;
        rounds[i] = Measure(&account, sizes[i], side);
        if (!rounds[i].whole) {
          state.SkipWithError("a burst was not answered whole");
          return;
        }
      }
      for (size_t i = 0; i < sizes.size(); ++i) {
        us[i].push_back(rounds[i].cpu_us_per_answer);
        visits[i].push_back(rounds[i].visited_per_answer);
      }
      ratio[0].push_back(rounds.back().cpu_us_per_answer / rounds.front().cpu_us_per_answer);
    }
  }
  for (size_t i = 0; i < sizes.size(); ++i) {
    const std::string n = std::to_string(sizes[i]);
    state.counters["us_per_answer_" + n] = Median(us[i]);
    state.counters["visited_per_answer_" + n] = Median(visits[i]);
    std::fprintf(stderr,
                 "BURST %zu at once, %s: %.2f us per answer, %.1f tasks looked at per answer\n",
                 sizes[i], what, Median(us[i]), Median(visits[i]));
  }
  state.counters["ratio"] = Median(ratio[0]);
  std::fprintf(stderr, "BURST %s, ratio %zu over %zu at once: %.2f (goal <= 1.5)\n", what,
               sizes.back(), sizes.front(), Median(ratio[0]));
}

// The heap held for N at once, for each N and each way: the peer's infos
// while the network takes none of our answers, over a connection that tells
// the client its backlog and over one that hides it (the reference: every
// answer waits in this process), and our own requests in flight. Reported
// in bytes, in all and per request; the goal for the peer's burst is a
// bound whatever N (the bytes per answer falling as N grows), while what
// our own requests hold grows with them at a flat cost each.
void BM_BytesHeldAgainstRequestsQueued(benchmark::State& state) {
  std::vector<size_t> sizes = {10, 100, 1000, 10000, 100000};
  if (const char* max = std::getenv("QUORVANE_BENCH_BURST_MAX")) {
    const size_t cap = std::strtoull(max, nullptr, 10);
    std::erase_if(sizes, [cap](size_t n) { return n > cap; });
  }
  struct Way {
    const char* name;
    std::function<std::optional<int64_t>(Account*, size_t)> held;
  };
  const Way ways[] = {
      {"peer's infos, backlog told", [](Account* a, size_t n) { return a->HeldForBurst(n, true); }},
      {"peer's infos, backlog hidden",
       [](Account* a, size_t n) { return a->HeldForBurst(n, false); }},
      {"our requests in flight", [](Account* a, size_t n) { return a->HeldForRequests(n); }},
  };
  for (auto _ : state) {
    for (const Way& way : ways) {
      // An account of its own: what one way left in the allocator's free
      // lists does not hide what the next one takes.
      Account account;
      if (!account.ok()) {
        state.SkipWithError("the account did not sign in");
        return;
      }
      account.Settle();
      for (size_t n : sizes) {
        // Once unmeasured first: the caches that grow with a burst's
        // size (queues' capacity) are grown, and not counted as held.
        const std::optional<int64_t> warm = way.held(&account, n);
        const std::optional<int64_t> held = way.held(&account, n);
        if (!warm || !held) {
          state.SkipWithError("a burst was not answered whole");
          return;
        }
        std::fprintf(stderr, "HELD %zu at once, %s: %lld bytes, %.0f per request\n", n, way.name,
                     static_cast<long long>(*held),
                     static_cast<double>(*held) / static_cast<double>(n));
        state.counters[std::string(way.name) + " per request " + std::to_string(n)] =
            static_cast<double>(*held) / static_cast<double>(n);
      }
    }
  }
}

// The peer's requests, refused one by one.
void BM_AnswerCostAgainstRequestsQueued(benchmark::State& state) { Run(state, Side::kAnswering); }
// Our own requests, all in flight, their answers heard one by one.
void BM_AnswerHeardCostAgainstRequestsInFlight(benchmark::State& state) {
  Run(state, Side::kRequesting);
}
BENCHMARK(BM_AnswerCostAgainstRequestsQueued)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_AnswerHeardCostAgainstRequestsInFlight)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BytesHeldAgainstRequestsQueued)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
