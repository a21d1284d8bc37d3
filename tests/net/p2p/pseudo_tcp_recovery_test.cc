// Recovery from lost runs of segments: a whole window goes out at once and a
// run of it vanishes (as a segmented send lost whole does), sometimes with
// the first resend too. Each case must end within a few round trips of
// virtual time, hand no burst beyond the congestion window to the link and
// take no round-trip sample from a resent segment.
#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <set>
#include <string>

#include "tests/net/p2p/pseudo_tcp_link.h"

namespace p2p_test {
namespace {

using cricket::PseudoTcp;

constexpr uint32_t kOneWayMs = 50;
constexpr uint32_t kRoundTripMs = 2 * kOneWayMs;
constexpr uint16_t kMtu = 1496;
constexpr uint32_t kMss = kMtu - PseudoTcp::kPacketOverhead;
// As many full segments as the receiver's window offers once it has read
// everything: its buffer less the one segment's room not yet advertised.
constexpr uint32_t kWindowSegments = PseudoTcp::kReceiveBufferSize / kMss - 1;
// Before the window under test: enough for the round-trip estimate to
// settle and the congestion window to pass the receive window.
constexpr uint64_t kWarmUp = 1u << 20;

uint32_t Get32(const char* p) {
  const auto* u = reinterpret_cast<const unsigned char*>(p);
  return (uint32_t{u[0]} << 24) | (uint32_t{u[1]} << 16) | (uint32_t{u[2]} << 8) | u[3];
}

enum class Where { kStart, kMiddle, kEnd };

struct LostRun {
  uint32_t length;
  Where where;
  // The first resend of the run's first segment is lost as well.
  bool first_resend_lost;
  // From the window's departure until the receiver holds all of it.
  double bound_round_trips;
};

std::string Name(const LostRun& c) {
  static const char* const kWhere[] = {"start", "middle", "end"};
  return std::to_string(c.length) + "_at_" + kWhere[static_cast<int>(c.where)] +
         (c.first_resend_lost ? "_resend_lost" : "");
}

// The bounds, in round trips of 100 ms; a time-out here is 2.5 to 3 of
// them. A run with three or more segments behind it is found by their
// duplicate acknowledgements and resent one segment per partial
// acknowledgement, until the time-out (not restarted by later partial
// acknowledgements) resends the rest. A run at the end, or one with fewer
// than three segments behind it, waits for the time-out and is then resent
// in slow start: 42 segments take about six round trips, seven where the
// receiver holds nothing beyond the run and delays every second
// acknowledgement. A lost first resend adds a time-out of twice the length.
// With 42 of the 43 segments lost, the middle is the start.
const LostRun kCases[] = {
    {1, Where::kStart, false, 2.5},  {1, Where::kMiddle, false, 2.5},  {1, Where::kEnd, false, 5},
    {4, Where::kStart, false, 5.5},  {4, Where::kMiddle, false, 5.5},  {4, Where::kEnd, false, 8},
    {16, Where::kStart, false, 9.5}, {16, Where::kMiddle, false, 8.5}, {16, Where::kEnd, false, 11},
    {42, Where::kStart, false, 10},  {42, Where::kMiddle, false, 10},  {42, Where::kEnd, false, 14},
    {1, Where::kStart, true, 4.5},   {1, Where::kMiddle, true, 5},     {1, Where::kEnd, true, 10},
    {4, Where::kStart, true, 6.5},   {4, Where::kMiddle, true, 7},     {4, Where::kEnd, true, 13},
    {16, Where::kStart, true, 8.5},  {16, Where::kMiddle, true, 9},    {16, Where::kEnd, true, 16},
    {42, Where::kStart, true, 16},   {42, Where::kMiddle, true, 16},   {42, Where::kEnd, true, 21},
};

void PrintTo(const LostRun& c, std::ostream* out) { *out << Name(c); }

class PseudoTcpLostRun : public ::testing::TestWithParam<LostRun> {};

TEST_P(PseudoTcpLostRun, RecoversWithinAFewRoundTrips) {
  const LostRun& c = GetParam();
  PseudoTcpLink link(LinkProfile{.delay_ms = kOneWayMs, .mtu = 1500}, 5);
  LinkEndpoint& a = link.end(0);
  LinkEndpoint& b = link.end(1);
  a.tcp().NotifyMTU(kMtu);
  b.tcp().NotifyMTU(kMtu);
  a.to_send = kWarmUp;
  ASSERT_EQ(0, a.tcp().Connect());
  ASSERT_TRUE(
      link.RunUntil([&] { return b.received == kWarmUp && a.tcp().send_buffered() == 0; }, 600000));
  const uint32_t samples_before = a.tcp().round_trip_samples();
  ASSERT_GT(samples_before, 0u);

  // The window's segments start after the connect byte and the warm-up.
  const uint32_t base = 1 + static_cast<uint32_t>(kWarmUp);
  const uint32_t first = c.where == Where::kStart    ? 0
                         : c.where == Where::kMiddle ? (kWindowSegments - c.length) / 2
                                                     : kWindowSegments - c.length;
  const uint32_t lost_begin = base + first * kMss;
  const uint32_t lost_end = lost_begin + c.length * kMss;
  std::map<uint32_t, int> sends;  // by sequence number
  std::set<uint32_t> fresh_stamps, resent_stamps;
  link.drop = [&](int from, const char* p, size_t length) {
    if (from != 0 || length <= PseudoTcp::kHeaderSize) return false;
    const uint32_t seq = Get32(p + 4);
    const int count = ++sends[seq];
    (count == 1 ? fresh_stamps : resent_stamps).insert(Get32(p + 16));
    if (seq < lost_begin || seq >= lost_end) return false;
    return count == 1 || (count == 2 && c.first_resend_lost && seq == lost_begin);
  };

  // No sample from an acknowledgement that covers a resent segment or
  // echoes a resent segment's time stamp.
  uint32_t acked = base;
  uint32_t samples = samples_before;
  bool sample_may_come = true;
  link.on_arrival = [&](int to, const char* p, size_t) {
    if (to != 0) return;
    const uint32_t ack = Get32(p + 8);
    const uint32_t echo = Get32(p + 20);
    sample_may_come = !(resent_stamps.count(echo) != 0 && fresh_stamps.count(echo) == 0);
    for (auto it = sends.lower_bound(acked); it != sends.end() && it->first < ack; ++it) {
      if (it->second > 1) sample_may_come = false;
    }
    if (static_cast<int32_t>(ack - acked) > 0) acked = ack;
  };
  // No more data bytes in one operation than the congestion window allows
  // after it, beside the one segment a retransmission sends.
  uint64_t data_seen = a.data_bytes;
  int operations = 0;
  link.after_operation = [&](int side) {
    if (side != 0) return;
    ++operations;
    const uint64_t burst = a.data_bytes - data_seen;
    data_seen = a.data_bytes;
    EXPECT_LE(burst, uint64_t{a.tcp().congestion_window()} + kMss)
        << "operation " << operations << " at " << link.elapsed_ms() << " ms";
    const uint32_t now_samples = a.tcp().round_trip_samples();
    if (now_samples != samples) {
      EXPECT_TRUE(sample_may_come)
          << "a round-trip sample from a resent segment at " << link.elapsed_ms() << " ms";
      samples = now_samples;
    }
  };

  // The whole window at once.
  const uint64_t window_bytes = uint64_t{kWindowSegments} * kMss;
  const uint64_t start_ms = link.elapsed_ms();
  a.to_send += window_bytes;
  a.Pump();
  ASSERT_EQ(a.data_bytes - data_seen, window_bytes) << "the window did not leave at once";
  data_seen = a.data_bytes;

  const uint64_t bound_ms = static_cast<uint64_t>(c.bound_round_trips * kRoundTripMs);
  const bool whole =
      link.RunUntil([&] { return b.received == kWarmUp + window_bytes; }, uint64_t{10} * 60000);
  ASSERT_TRUE(whole) << Name(c) << ": stalled at " << b.received - kWarmUp << " of "
                     << window_bytes;
  const uint64_t took_ms = link.elapsed_ms() - start_ms;
  EXPECT_LE(took_ms, bound_ms) << Name(c) << ": " << double(took_ms) / kRoundTripMs
                               << " round trips";
  EXPECT_EQ(0u, b.corrupt);
  RecordProperty("round_trips", std::to_string(double(took_ms) / kRoundTripMs));
}

INSTANTIATE_TEST_SUITE_P(Runs, PseudoTcpLostRun, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return Name(info.param); });

// A link cut for 10 s in the middle of a stream: the time-out doubles
// through the silence. Once a resent segment gets through, the rest follows
// in slow start within a few round trips, not after the next (doubled)
// time-out, and the time-out is back to the path's.
TEST(PseudoTcpLinkCut, FlowRestartsOnceASegmentGetsThrough) {
  constexpr uint32_t kRoundTrip = 20;
  PseudoTcpLink link(LinkProfile{.delay_ms = kRoundTrip / 2, .mtu = 1500}, 9);
  LinkEndpoint& a = link.end(0);
  LinkEndpoint& b = link.end(1);
  a.tcp().NotifyMTU(kMtu);
  b.tcp().NotifyMTU(kMtu);
  a.to_send = 64u << 20;
  ASSERT_EQ(0, a.tcp().Connect());
  ASSERT_TRUE(link.RunUntil([&] { return b.received >= (2u << 20); }, 600000));
  const uint32_t path_timeout = a.tcp().retransmit_timeout();

  link.Cut();
  const uint64_t cut_at = link.elapsed_ms();
  link.RunUntil([&] { return link.elapsed_ms() >= cut_at + 10000; }, 20000);
  link.Restore();
  EXPECT_GT(a.tcp().retransmit_timeout(), 4 * path_timeout) << "no back-off during the cut";

  uint64_t through_at = 0;
  link.on_arrival = [&](int to, const char*, size_t length) {
    if (to == 1 && length > PseudoTcp::kHeaderSize && through_at == 0) {
      through_at = link.elapsed_ms();
    }
  };
  // The next resend comes when the doubled time-out ends: within the length
  // of the silence.
  ASSERT_TRUE(link.RunUntil([&] { return through_at != 0; }, 10000));
  const uint64_t resumed_from = b.received;
  // The window lost in the cut, resent in slow start from one segment.
  ASSERT_TRUE(link.RunUntil(
      [&] { return b.received >= resumed_from + PseudoTcp::kReceiveBufferSize; }, 120000));
  const uint64_t took = link.elapsed_ms() - through_at;
  EXPECT_LE(took, 10u * kRoundTrip) << took << " ms";
  EXPECT_LE(a.tcp().retransmit_timeout(), 2 * path_timeout);
  EXPECT_EQ(0u, b.corrupt);
}

}  // namespace
}  // namespace p2p_test
