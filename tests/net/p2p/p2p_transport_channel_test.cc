// The peer-to-peer channel's choice of route: two channels on fake ports over
// virtual links, in virtual time, so that round trips, pruning, the write
// time-out and the requests for signalling are checked without waiting; and
// two channels on loopback sockets for sends made on other threads.
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "net/base/thread.h"
#include "net/xmpp/constants.h"
#include "net/p2p/p2p_transport_channel.h"
#include "net/p2p/udp_port.h"
#include "tests/net/p2p/fake_port.h"
#include "tests/net/p2p/run_on.h"
#include "tests/net/p2p/virtual_thread.h"
#include "tests/support/wait_until.h"

namespace cricket {
namespace {

constexpr uint32_t kIpA1 = 0x0A000001;  // 10.0.0.1, network "0"
constexpr uint32_t kIpA2 = 0x0A000101;  // 10.0.1.1, network "1"
constexpr uint32_t kIpA3 = 0x0A000002;  // 10.0.0.2, network "0" too
constexpr uint32_t kIpB = 0x0A000201;   // 10.0.2.1

// Runs a function later on the virtual thread.
class Later : public talk_base::MessageHandler {
 public:
  explicit Later(VirtualThread* thread) : thread_(thread) {}
  ~Later() override { thread_->Clear(this, talk_base::MQID_ANY); }
  void Run(int delay, std::function<void()> fn) {
    thread_->PostDelayed(delay, this, 0, new Fn(std::move(fn)));
  }
  void OnMessage(talk_base::Message* msg) override {
    std::unique_ptr<Fn> fn(static_cast<Fn*>(msg->pdata));
    fn->fn();
  }

 private:
  struct Fn : talk_base::MessageData {
    explicit Fn(std::function<void()> f) : fn(std::move(f)) {}
    std::function<void()> fn;
  };
  VirtualThread* thread_;
};

Candidate ReadCandidate(const buzz::XmlElement* e) {
  Candidate c;
  c.set_name(e->GetAttr(buzz::QN_NAME));
  c.set_address(talk_base::SocketAddress(e->GetAttr(buzz::QN_ADDRESS),
                                         std::atoi(e->GetAttr(buzz::QN_PORT).c_str())));
  c.set_username(e->GetAttr(buzz::QN_USERNAME));
  c.set_password(e->GetAttr(buzz::QN_PASSWORD));
  c.set_preference(std::strtof(e->GetAttr(buzz::QN_PREFERENCE).c_str(), nullptr));
  c.set_protocol(e->GetAttr(buzz::QN_PROTOCOL));
  c.set_type(e->GetAttr(buzz::QN_TYPE));
  c.set_network_name(e->GetAttr(buzz::QN_NETWORK));
  c.set_generation(static_cast<uint32_t>(std::atoi(e->GetAttr(buzz::QN_GENERATION).c_str())));
  return c;
}

// One end: a channel over a fake allocator. Signalling (requests and
// candidates) takes kSignalingDelayMs each way.
struct End : sigslot::has_slots {
  static constexpr int kSignalingDelayMs = 50;

  End(VirtualThread* thread, VirtualLinks* links, std::vector<FakePortPlan> plans)
      : later(thread),
        allocator(thread, links, std::move(plans)),
        channel(std::make_unique<P2PTransportChannel>("rtp", "test", nullptr, &allocator, thread)) {
    channel->set_clock(thread->clock());
    channel->SignalRequestSignaling.connect(this, &End::OnRequestSignaling);
    channel->SignalChannelMessage.connect(this, &End::OnChannelMessage);
    channel->SignalWritableState.connect(this, &End::OnWritableState);
    channel->SignalConnectFailed.connect(this, &End::OnConnectFailed);
  }
  void OnConnectFailed(TransportChannelImpl*) {
    if (failed_at < 0 && clock_now) failed_at = clock_now();
    ++failures;
  }

  void OnRequestSignaling() {
    ++signaling_requests;
    if (!answer_signaling) return;
    later.Run(kSignalingDelayMs, [this] { channel->OnSignalingReady(); });
  }
  void OnChannelMessage(TransportChannelImpl*, buzz::XmlElement* element) {
    std::unique_ptr<buzz::XmlElement> owned(element);
    Candidate candidate = ReadCandidate(element);
    if (drop_candidates) return;
    if (rewrite_candidate) rewrite_candidate(candidate);
    End* to = peer;
    later.Run(kSignalingDelayMs, [to, candidate] { to->channel->OnRemoteCandidate(candidate); });
  }
  void OnWritableState(TransportChannel* c) { writable_changes.push_back(c->writable()); }

  // The connection from the port at |ip|, or null.
  Connection* ConnectionFrom(uint32_t ip) const {
    for (Connection* conn : channel->connections()) {
      if (conn->local_candidate().address().GetIP() == ip) return conn;
    }
    return nullptr;
  }
  uint32_t BestIp() const {
    Connection* best = channel->best_connection();
    return best ? best->local_candidate().address().GetIP() : 0;
  }

  Later later;
  FakeAllocator allocator;
  std::unique_ptr<P2PTransportChannel> channel;
  End* peer = nullptr;
  bool answer_signaling = true;
  // What a NAT or a lossy server does to the candidates on their way.
  bool drop_candidates = false;
  std::function<void(Candidate&)> rewrite_candidate;
  int signaling_requests = 0;
  std::vector<bool> writable_changes;
  // When the channel said that no path was found (-1: never), and how often.
  std::function<uint32_t()> clock_now;
  int64_t failed_at = -1;
  int failures = 0;
};

// Two ends on one virtual thread; B has one port at kIpB.
struct Pair {
  explicit Pair(std::vector<FakePortPlan> a_ports)
      : links(&thread),
        a(&thread, &links, std::move(a_ports)),
        b(&thread, &links, {{"0", kIpB, 1.0f}}) {
    a.peer = &b;
    b.peer = &a;
  }
  ~Pair() {
    a.channel.reset();
    b.channel.reset();
  }
  void Connect() {
    a.channel->Connect();
    b.channel->Connect();
  }

  VirtualThread thread;
  VirtualLinks links;
  End a;
  End b;
};

// The rule that decides whether the best connection gives way to the top
// one, on connections whose state and round trip come from real checks
// over fake ports: one answered check with a one-way delay of d gives a
// round-trip estimate of d / 2.
struct SwitchSide {
  float preference;
  uint32_t delay;  // one way, ms
  bool checked;    // else still connecting
};
struct SwitchCase {
  const char* name;
  SwitchSide best;
  SwitchSide top;
  bool expect_switch;
};

void PrintTo(const SwitchCase& c, std::ostream* out) { *out << c.name; }

class SwitchRule : public ::testing::TestWithParam<SwitchCase> {};

TEST_P(SwitchRule, DecidesByWriteStateThenPreferenceThenRoundTripWithTenMsMargin) {
  const SwitchCase& c = GetParam();
  VirtualThread thread;
  VirtualLinks links(&thread);
  auto remote = std::make_unique<FakePort>(&thread, &links, LOCAL_PORT_TYPE, "0",
                                           talk_base::SocketAddress(kIpB, 5000));
  remote->set_preference(1.0f);
  remote->PrepareAddress();
  struct Answerer : sigslot::has_slots {
    void OnUnknown(Port* port, const talk_base::SocketAddress& from, StunMessage* msg,
                   const std::string&) {
      port->SendBindingResponse(msg, from);
    }
  } answerer;
  remote->SignalUnknownAddress.connect(&answerer, &Answerer::OnUnknown);

  std::vector<std::unique_ptr<FakePort>> ports;
  std::vector<Connection*> conns;
  uint32_t ip = kIpA1;
  for (const SwitchSide& side : {c.best, c.top}) {
    links.SetDelay(ip, kIpB, side.delay);
    ports.push_back(std::make_unique<FakePort>(&thread, &links, LOCAL_PORT_TYPE, "0",
                                               talk_base::SocketAddress(ip, 5000)));
    ports.back()->set_preference(side.preference);
    ports.back()->PrepareAddress();
    conns.push_back(ports.back()->CreateConnection(remote->candidates()[0], ORIGIN_MESSAGE));
    if (side.checked) conns.back()->Ping(thread.now());
    ip += 0x100;
  }
  thread.Advance(1000);
  for (size_t i = 0; i < 2; ++i) {
    const SwitchSide& side = i == 0 ? c.best : c.top;
    if (side.checked) {
      ASSERT_EQ(conns[i]->write_state(), Connection::STATE_WRITABLE);
      EXPECT_EQ(conns[i]->rtt(), side.delay / 2);
    } else {
      ASSERT_EQ(conns[i]->write_state(), Connection::STATE_WRITE_CONNECT);
    }
  }
  EXPECT_EQ(P2PTransportChannel::ShouldSwitch(conns[0], conns[1]), c.expect_switch);
  EXPECT_FALSE(P2PTransportChannel::ShouldSwitch(conns[0], conns[0]));
  EXPECT_TRUE(P2PTransportChannel::ShouldSwitch(nullptr, conns[1]));
  EXPECT_TRUE(P2PTransportChannel::ShouldSwitch(conns[0], nullptr));
  ports.clear();
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SwitchRule,
    ::testing::Values(
        SwitchCase{"faster", {1.0f, 200, true}, {1.0f, 180, true}, true},
        SwitchCase{"same_round_trip", {1.0f, 200, true}, {1.0f, 200, true}, true},
        SwitchCase{"slower_by_exactly_the_margin", {1.0f, 200, true}, {1.0f, 220, true}, true},
        SwitchCase{"slower_by_more_than_the_margin", {1.0f, 200, true}, {1.0f, 222, true}, false},
        SwitchCase{"higher_preference_though_much_slower", {0.5f, 20, true}, {1.0f, 400, true},
                   true},
        SwitchCase{"lower_preference_though_much_faster", {1.0f, 400, true}, {0.5f, 20, true},
                   false},
        SwitchCase{"top_still_connecting", {0.5f, 200, true}, {1.0f, 20, false}, false},
        SwitchCase{"best_no_longer_writable", {1.0f, 20, false}, {0.5f, 200, true}, true}),
    [](const auto& info) { return std::string(info.param.name); });

// What two connected channels settle on, and which of A's connections the
// settled choice prunes.
struct SortCase {
  const char* name;
  std::vector<FakePortPlan> ports;
  std::vector<std::pair<uint32_t, uint32_t>> delays;  // (ip of A's port, one-way ms)
  std::vector<uint32_t> cut;                          // ips of A's ports that reach nothing
  uint32_t best;
  std::vector<uint32_t> pruned;
  std::vector<uint32_t> not_pruned;
};

void PrintTo(const SortCase& c, std::ostream* out) { *out << c.name; }

class ChannelSort : public ::testing::TestWithParam<SortCase> {};

TEST_P(ChannelSort, SettlesOnTheBestConnectionAndPrunesOnlyItsNetwork) {
  const SortCase& c = GetParam();
  Pair pair(c.ports);
  for (const auto& [ip, delay] : c.delays) pair.links.SetDelay(ip, kIpB, delay);
  for (uint32_t ip : c.cut) pair.links.Cut(ip, kIpB, true);
  pair.Connect();
  pair.thread.Advance(4000);

  EXPECT_TRUE(pair.a.channel->writable());
  EXPECT_TRUE(pair.b.channel->writable());
  EXPECT_EQ(pair.a.BestIp(), c.best);
  // A pruned connection that the peer no longer checks either is gone.
  for (uint32_t ip : c.pruned) {
    Connection* conn = pair.a.ConnectionFrom(ip);
    if (conn == nullptr) continue;
    EXPECT_TRUE(conn->pruned()) << ip;
    EXPECT_EQ(conn->write_state(), Connection::STATE_WRITE_TIMEOUT) << ip;
  }
  for (uint32_t ip : c.not_pruned) {
    Connection* conn = pair.a.ConnectionFrom(ip);
    ASSERT_NE(conn, nullptr) << ip;
    EXPECT_FALSE(conn->pruned()) << ip;
  }
  // Sorted: no connection ranks before its predecessor.
  const auto& conns = pair.a.channel->connections();
  for (size_t i = 1; i < conns.size(); ++i) {
    EXPECT_FALSE(P2PTransportChannel::Ranks(conns[i], conns[i - 1])) << i;
  }
  // Once settled, the writable channel pings its best connection every
  // 900 ms at most and sends through it.
  const std::string hello = "hello";
  EXPECT_EQ(pair.a.channel->SendPacket(hello.data(), hello.size()), 5);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ChannelSort,
    ::testing::Values(
        SortCase{"equal_preference_lower_round_trip_wins",
                 {{"0", kIpA1, 1.0f}, {"1", kIpA2, 1.0f}},
                 {{kIpA1, 40}, {kIpA2, 15}},
                 {},
                 kIpA2,
                 {},
                 {kIpA1}},
        SortCase{"higher_preference_beats_a_faster_path",
                 {{"0", kIpA1, 1.0f}, {"1", kIpA2, 0.5f}},
                 {{kIpA1, 50}, {kIpA2, 5}},
                 {},
                 kIpA1,
                 {},
                 {kIpA2}},
        SortCase{"writable_premier_prunes_lower_preference_on_its_network",
                 {{"0", kIpA1, 1.0f}, {"0", kIpA3, 0.5f, RELAY_PORT_TYPE}},
                 {},
                 {},
                 kIpA1,
                 {kIpA3},
                 {}},
        SortCase{"equal_preference_on_the_same_network_is_pruned_too",
                 {{"0", kIpA1, 1.0f}, {"0", kIpA3, 1.0f}},
                 {{kIpA1, 5}, {kIpA3, 60}},
                 {},
                 kIpA1,
                 {kIpA3},
                 {}},
        SortCase{"other_networks_are_not_pruned",
                 {{"0", kIpA1, 1.0f}, {"1", kIpA2, 0.5f}},
                 {},
                 {},
                 kIpA1,
                 {},
                 {kIpA2}},
        SortCase{"higher_preference_that_never_answers_is_kept",
                 {{"0", kIpA1, 1.0f}, {"0", kIpA3, 0.5f}},
                 {},
                 {kIpA1},
                 kIpA3,
                 {},
                 {kIpA1}}),
    [](const auto& info) { return std::string(info.param.name); });

// The best connection's path breaks at t0: a backup on another network
// takes over once the best stops being writable (about 5 s of unanswered
// checks); without one the channel turns not writable, asks for signalling,
// and asks once more when its last connection times out (15 s).
struct TimeoutCase {
  const char* name;
  std::vector<FakePortPlan> ports;
  std::vector<std::pair<uint32_t, uint32_t>> delays;
  // Expected at t0 + 4900 ms, t0 + 7000 ms and t0 + 17000 ms, t0 + 60000 ms.
  uint32_t best_at_7000;
  bool writable_at_7000;
  int requests_by_7000;
  int requests_by_17000;
  int requests_by_60000;
  Connection::WriteState broken_at_17000;
};

void PrintTo(const TimeoutCase& c, std::ostream* out) { *out << c.name; }

class WriteTimeout : public ::testing::TestWithParam<TimeoutCase> {};

TEST_P(WriteTimeout, BrokenBestGivesWayOrTheChannelAsksForSignalling) {
  const TimeoutCase& c = GetParam();
  Pair pair(c.ports);
  for (const auto& [ip, delay] : c.delays) pair.links.SetDelay(ip, kIpB, delay);
  pair.Connect();
  pair.thread.Advance(4000);
  ASSERT_TRUE(pair.a.channel->writable());
  ASSERT_EQ(pair.a.BestIp(), kIpA1);
  Connection* broken = pair.a.ConnectionFrom(kIpA1);
  ASSERT_NE(broken, nullptr);
  // From now on new rounds of candidates are not answered, so the counts
  // show the channel's own requests.
  pair.a.answer_signaling = false;
  pair.b.answer_signaling = false;
  const int requests = pair.a.signaling_requests;
  const size_t changes = pair.a.writable_changes.size();

  pair.links.Cut(kIpA1, kIpB, true);
  pair.thread.Advance(4900);
  EXPECT_EQ(pair.a.BestIp(), kIpA1);
  EXPECT_EQ(broken->write_state(), Connection::STATE_WRITABLE);
  EXPECT_TRUE(pair.a.channel->writable());

  pair.thread.Advance(7000 - 4900);
  EXPECT_EQ(broken->write_state(), Connection::STATE_WRITE_CONNECT);
  EXPECT_EQ(pair.a.BestIp(), c.best_at_7000);
  EXPECT_EQ(pair.a.channel->writable(), c.writable_at_7000);
  EXPECT_EQ(pair.a.signaling_requests - requests, c.requests_by_7000);
  if (c.writable_at_7000) {
    EXPECT_EQ(pair.a.writable_changes.size(), changes);  // never lost
  }

  pair.thread.Advance(17000 - 7000);
  EXPECT_EQ(broken->write_state(), c.broken_at_17000);
  EXPECT_EQ(pair.a.signaling_requests - requests, c.requests_by_17000);

  pair.thread.Advance(60000 - 17000);
  EXPECT_EQ(pair.a.signaling_requests - requests, c.requests_by_60000);
  EXPECT_EQ(pair.a.channel->writable(), c.writable_at_7000);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, WriteTimeout,
    ::testing::Values(
        TimeoutCase{"backup_on_another_network_takes_over",
                    {{"0", kIpA1, 1.0f}, {"1", kIpA2, 1.0f}},
                    {{kIpA1, 10}, {kIpA2, 30}},
                    kIpA2,
                    true,
                    0,
                    0,
                    0,
                    Connection::STATE_WRITE_TIMEOUT},
        TimeoutCase{"alone_it_asks_when_unwritable_and_once_more_when_timed_out",
                    {{"0", kIpA1, 1.0f}},
                    {{kIpA1, 10}},
                    kIpA1,
                    false,
                    1,
                    2,
                    2,
                    Connection::STATE_WRITE_TIMEOUT}),
    [](const auto& info) { return std::string(info.param.name); });

// Without a writable connection 20 s after signalling was ready, the channel
// asks again; the new round's allocator session replaces the ports that
// later candidates pair with, and its candidates carry the next generation.
// A learns nothing from B here, so only that timer can start a new round.
TEST(P2PTransportChannelRounds, NoWritableConnectionIn20SecondsStartsANewGeneration) {
  Pair pair({{"0", kIpA1, 1.0f}});
  pair.b.drop_candidates = true;
  pair.links.Cut(kIpA1, kIpB, true);
  pair.Connect();
  pair.thread.Advance(19900);
  EXPECT_EQ(pair.a.allocator.sessions_made, 1);
  EXPECT_EQ(pair.a.signaling_requests, 1);
  ASSERT_EQ(pair.a.channel->ports().size(), 1u);
  Port* first = pair.a.channel->ports()[0];
  pair.thread.Advance(300);
  EXPECT_EQ(pair.a.signaling_requests, 2);
  EXPECT_EQ(pair.a.allocator.sessions_made, 2);
  EXPECT_EQ(pair.a.channel->allocator_session_count(), 2u);
  ASSERT_EQ(pair.a.channel->ports().size(), 1u);
  EXPECT_NE(pair.a.channel->ports()[0], first);
  EXPECT_EQ(pair.a.channel->ports()[0]->generation(), 1u);
  // B learnt the new generation and forgot the older one.
  ASSERT_FALSE(pair.b.channel->remote_candidates().empty());
  for (const auto& remote : pair.b.channel->remote_candidates()) {
    EXPECT_EQ(remote.candidate.generation(), 1u);
  }
  // B's candidate, arriving now, pairs only with the newest port.
  pair.links.Cut(kIpA1, kIpB, false);
  pair.a.channel->OnRemoteCandidate(pair.b.channel->ports()[0]->candidates()[0]);
  ASSERT_EQ(pair.a.channel->connections().size(), 1u);
  EXPECT_EQ(pair.a.channel->connections()[0]->port(), pair.a.channel->ports()[0]);
  pair.thread.Advance(3000);
  EXPECT_TRUE(pair.a.channel->writable());
  EXPECT_TRUE(pair.b.channel->writable());
}

// A channel tells once that no path was found as soon as every pair has
// failed its checks (15 s without an answer) and no local port is still to
// come: long before the session's own time-out. A port still on its way
// (a relay server that has not answered) holds the verdict back; a channel
// that once carried data says nothing (the link's loss is told elsewhere).
TEST(P2PTransportChannelFailure, SaidOnceWhenEveryCheckFailedAndNoPortIsStillToCome) {
  struct Case {
    const char* name;
    std::vector<FakePortPlan> ports;
    bool writable_first;
    // A's allocator says ports are still to come this long (0: never).
    int gathering_until_ms;
    // The verdict comes in [earliest, latest] after Connect; -1: never.
    int64_t earliest_ms;
    int64_t latest_ms;
  } cases[] = {
      {"no path", {{"0", kIpA1, 1.0f}}, false, 0, 15000, 17000},
      {"no path, a stream whose connect is never answered",
       {{"0", kIpA1, 1.0f}, {"1", kIpA2, 0.5f, LOCAL_PORT_TYPE, true}},
       false,
       0,
       15000,
       17000},
      {"no path, the relay failing within the checks",
       {{"0", kIpA1, 1.0f}},
       false,
       8000,
       15000,
       17000},
      {"no path, a port still coming after the checks",
       {{"0", kIpA1, 1.0f}},
       false,
       40000,
       40000,
       60000},
      {"a path that worked and went", {{"0", kIpA1, 1.0f}}, true, 0, -1, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Pair pair(c.ports);
    pair.a.clock_now = [&] { return pair.thread.clock()(); };
    if (!c.writable_first) pair.links.Cut(kIpA1, kIpB, true);
    pair.links.Cut(kIpA2, kIpB, true);
    const uint32_t start = pair.thread.clock()();
    pair.a.allocator.gathering = c.gathering_until_ms > 0;
    pair.Connect();
    if (c.writable_first) {
      pair.thread.Advance(3000);
      ASSERT_TRUE(pair.a.channel->writable());
      pair.links.Cut(kIpA1, kIpB, true);
    }
    if (c.gathering_until_ms > 0) {
      pair.thread.Advance(c.gathering_until_ms - static_cast<int>(pair.thread.clock()() - start));
      EXPECT_EQ(pair.a.failures, 0);
      pair.a.allocator.gathering = false;
    }
    pair.thread.Advance(60000 - static_cast<int>(pair.thread.clock()() - start));
    if (c.earliest_ms < 0) {
      EXPECT_EQ(pair.a.failures, 0);
      continue;
    }
    ASSERT_EQ(pair.a.failures, 1);
    EXPECT_GE(pair.a.failed_at - start, c.earliest_ms);
    EXPECT_LE(pair.a.failed_at - start, c.latest_ms);
    EXPECT_FALSE(pair.a.channel->writable());
  }
}

// A check from an address without a connection: answered when its user name
// belongs to a candidate the peer signalled (the address is then a new,
// peer-reflexive candidate), refused with 430 otherwise.
TEST(P2PTransportChannelChecks, UnknownAddressesBecomePeerReflexiveOnlyWithAKnownUserName) {
  Pair pair({{"0", kIpA1, 1.0f}});
  // A sits behind a NAT: the address it signals is not where its checks
  // come from, and nothing reaches that address.
  pair.a.rewrite_candidate = [](Candidate& c) {
    c.set_address(talk_base::SocketAddress(0xC0000207, c.address().GetPort()));
  };
  pair.Connect();
  pair.thread.Advance(3000);
  // A pinged B's candidate; B answered and made a connection back to the
  // address the check came from, with the user name A signalled.
  EXPECT_TRUE(pair.a.channel->writable());
  ASSERT_NE(pair.b.channel->best_connection(), nullptr);
  EXPECT_TRUE(pair.b.channel->IsPeerReflexive(pair.b.channel->best_connection()));
  EXPECT_FALSE(pair.a.channel->IsPeerReflexive(pair.a.channel->best_connection()));
  EXPECT_TRUE(pair.b.channel->writable());

  // A stranger's check with a user name nobody signalled.
  FakePort stranger(&pair.thread, &pair.links, LOCAL_PORT_TYPE, "0",
                    talk_base::SocketAddress(kIpA3, 7000));
  stranger.set_preference(1.0f);
  stranger.PrepareAddress();
  Candidate target = pair.b.channel->ports()[0]->candidates()[0];
  Connection* probe = stranger.CreateConnection(target, ORIGIN_MESSAGE);
  const size_t before = pair.b.channel->connections().size();
  probe->Ping(pair.thread.now());
  pair.thread.Advance(500);
  // 430 keeps the prober connecting; B made nothing for it.
  EXPECT_EQ(probe->write_state(), Connection::STATE_WRITE_CONNECT);
  EXPECT_EQ(pair.b.channel->connections().size(), before);
}

// Two hosts with two interfaces each and one pair between them that works;
// B lists its working interface second, so B checks that pair before A
// gets to it in its own round. Once B's check has reached A on it, the pair
// works both ways: A checks it at once and can send one round trip later,
// not a ping interval or more after.
TEST(P2PTransportChannelChecks, APairThePeersCheckCameOnIsWritableOneRoundTripLater) {
  constexpr uint32_t kIpBDead = 0x0A000301;  // 10.0.3.1
  VirtualThread thread;
  VirtualLinks links(&thread);
  End a(&thread, &links, {{"0", kIpA1, 1.0f}, {"1", kIpA2, 1.0f}});
  End b(&thread, &links, {{"2", kIpBDead, 1.0f}, {"3", kIpB, 1.0f}});
  a.peer = &b;
  b.peer = &a;
  links.Cut(kIpA2, kIpB, true);
  links.Cut(kIpA2, kIpBDead, true);
  links.Cut(kIpA1, kIpBDead, true);
  struct Times : sigslot::has_slots {
    explicit Times(VirtualThread* thread) : thread(thread) {}
    void OnReadable(TransportChannel* c) {
      if (c->readable() && readable < 0) readable = thread->now();
    }
    void OnWritable(TransportChannel* c) {
      if (c->writable() && writable < 0) writable = thread->now();
    }
    VirtualThread* thread;
    int64_t readable = -1;
    int64_t writable = -1;
  } times(&thread);
  a.channel->SignalReadableState.connect(&times, &Times::OnReadable);
  a.channel->SignalWritableState.connect(&times, &Times::OnWritable);
  a.channel->Connect();
  b.channel->Connect();
  thread.Advance(3000);

  ASSERT_TRUE(a.channel->writable());
  EXPECT_EQ(a.BestIp(), kIpA1);
  // B's check made A readable before A's own check of the pair went out.
  ASSERT_GE(times.readable, 0);
  EXPECT_LE(times.writable - times.readable,
            2 * static_cast<int64_t>(VirtualLinks::kDefaultDelayMs))
      << "A heard B's check at " << times.readable << " ms and could send at " << times.writable
      << " ms";
  a.channel.reset();
  b.channel.reset();
}

// Sends from a thread that is not the channel's: the datagram is carried to
// the worker and leaves from there. Two channels on loopback UDP ports.
class LoopbackSession : public PortAllocatorSession {
 public:
  explicit LoopbackSession(talk_base::Thread* thread) : thread_(thread) {}
  ~LoopbackSession() override { delete port_; }
  void GetInitialPorts() override {
    port_ = new UDPPort(thread_, nullptr, "lo", talk_base::SocketAddress(0x7F000001, 0));
    port_->set_preference(1.0f);
    port_->set_generation(generation());
    port_->PrepareAddress();
    SignalPortReady(this, port_);
    SignalCandidatesReady(this, port_->candidates());
  }
  void StartGetAllPorts() override {}
  void StopGetAllPorts() override {}
  bool IsGettingAllPorts() override { return false; }

 private:
  talk_base::Thread* thread_;
  Port* port_ = nullptr;
};

class LoopbackAllocator : public PortAllocator {
 public:
  explicit LoopbackAllocator(talk_base::Thread* thread) : thread_(thread) {}
  std::unique_ptr<PortAllocatorSession> CreateSession(const std::string&,
                                                      const std::string&) override {
    return std::make_unique<LoopbackSession>(thread_);
  }

 private:
  talk_base::Thread* thread_;
};

struct LoopbackEnd : talk_base::MessageHandler, sigslot::has_slots {
  enum { kSignalingReady = 1, kCandidate = 2 };
  struct CandidateData : talk_base::MessageData {
    explicit CandidateData(const Candidate& c) : candidate(c) {}
    Candidate candidate;
  };
  talk_base::Thread* worker = nullptr;
  std::unique_ptr<P2PTransportChannel> channel;
  LoopbackEnd* peer = nullptr;
  std::mutex mu;
  std::vector<std::string> received;
  bool off_worker = false;

  // Signalling answers later, as it would from the other thread.
  void OnRequest() { worker->Post(this, kSignalingReady); }
  void OnCandidate(TransportChannelImpl*, buzz::XmlElement* e) {
    std::unique_ptr<buzz::XmlElement> owned(e);
    worker->Post(peer, kCandidate, new CandidateData(ReadCandidate(e)));
  }
  void OnMessage(talk_base::Message* msg) override {
    if (msg->message_id == kSignalingReady) {
      channel->OnSignalingReady();
    } else {
      std::unique_ptr<CandidateData> data(static_cast<CandidateData*>(msg->pdata));
      channel->OnRemoteCandidate(data->candidate);
    }
  }
  void OnRead(TransportChannel*, const char* data, size_t size) {
    std::lock_guard<std::mutex> lock(mu);
    if (talk_base::Thread::Current() != worker) off_worker = true;
    received.emplace_back(data, size);
  }
  size_t count() {
    std::lock_guard<std::mutex> lock(mu);
    return received.size();
  }
};

TEST(P2PTransportChannelThreads, SendsFromOtherThreadsArePostedToTheWorker) {
  talk_base::Thread worker;
  worker.Start();
  LoopbackAllocator allocator(&worker);
  LoopbackEnd a, b;
  a.peer = &b;
  b.peer = &a;
  RunOn(&worker, [&] {
    for (LoopbackEnd* end : {&a, &b}) {
      end->worker = &worker;
      end->channel = std::make_unique<P2PTransportChannel>("rtp", "test", nullptr, &allocator);
      end->channel->SignalRequestSignaling.connect(end, &LoopbackEnd::OnRequest);
      end->channel->SignalChannelMessage.connect(end, &LoopbackEnd::OnCandidate);
      end->channel->SignalReadPacket.connect(end, &LoopbackEnd::OnRead);
    }
    // Not writable yet: refused at once, on the caller's side too.
  });
  std::string early = "early";
  EXPECT_EQ(a.channel->SendPacket(early.data(), early.size()), -1);
  EXPECT_EQ(a.channel->GetError(), kErrorWouldBlock);
  EXPECT_EQ(a.channel->SetOption(talk_base::Socket::OPT_DONTFRAGMENT, 1), 0);

  RunOn(&worker, [&] {
    a.channel->Connect();
    b.channel->Connect();
  });
  ASSERT_TRUE(testing_support::WaitUntil(
      [&] { return a.channel->writable() && b.channel->writable(); }));

  // Several threads at once, as a capture thread and a stream thread would.
  constexpr int kPerThread = 50;
  std::vector<std::thread> senders;
  for (int t = 0; t < 3; ++t) {
    senders.emplace_back([&a, t] {
      for (int i = 0; i < kPerThread; ++i) {
        const std::string text = "t" + std::to_string(t) + "-" + std::to_string(i);
        EXPECT_EQ(a.channel->SendPacket(text.data(), text.size()),
                  static_cast<int>(text.size()));
      }
    });
  }
  for (std::thread& s : senders) s.join();
  // Loopback UDP under load may drop a datagram now and then; most arrive,
  // on the worker thread.
  EXPECT_TRUE(testing_support::WaitUntil([&] { return b.count() >= 3 * kPerThread * 9 / 10; }));
  {
    std::lock_guard<std::mutex> lock(b.mu);
    EXPECT_FALSE(b.off_worker);
  }
  RunOn(&worker, [&] {
    a.channel.reset();
    b.channel.reset();
  });
  worker.Stop();
}

}  // namespace
}  // namespace cricket
