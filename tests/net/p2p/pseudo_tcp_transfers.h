// Named link profiles and a one-way transfer over them, shared by the unit
// and the slow tests.
#ifndef QUORVANE_TESTS_NET_P2P_PSEUDO_TCP_TRANSFERS_H_
#define QUORVANE_TESTS_NET_P2P_PSEUDO_TCP_TRANSFERS_H_

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/net/p2p/pseudo_tcp_link.h"

namespace p2p_test {

// A one-way transfer over a named link profile.
struct TransferCase {
  const char* name;
  LinkProfile profile;
  uint32_t mtu_advice = 0;  // 0: none given
  uint32_t initial_sequence = 0;
  uint32_t start_tick = 1000;
};

inline void RunTransfer(const TransferCase& c, uint64_t size, uint64_t seed) {
  PseudoTcpLink link(c.profile, seed, c.initial_sequence, c.start_tick);
  LinkEndpoint& a = link.end(0);
  LinkEndpoint& b = link.end(1);
  a.to_send = size;
  if (c.mtu_advice != 0) {
    a.tcp().NotifyMTU(static_cast<uint16_t>(c.mtu_advice));
    b.tcp().NotifyMTU(static_cast<uint16_t>(c.mtu_advice));
  }
  // No operation hands the link more data than the congestion window allows
  // after it, beside the one segment a retransmission sends.
  uint64_t data_seen = 0;
  uint64_t too_big = 0;
  link.after_operation = [&](int side) {
    if (side != 0) return;
    const uint64_t burst = a.data_bytes - data_seen;
    data_seen = a.data_bytes;
    if (burst > uint64_t{a.tcp().congestion_window()} + a.tcp().mss()) ++too_big;
  };
  ASSERT_EQ(0, a.tcp().Connect());
  ASSERT_TRUE(link.RunUntil([&] { return b.received == size || a.closed || b.closed; },
                            uint64_t{24} * 3600 * 1000))
      << c.name << ": stalled after " << b.received << " bytes";
  EXPECT_FALSE(a.closed) << c.name << " error " << a.error;
  EXPECT_FALSE(b.closed) << c.name << " error " << b.error;
  EXPECT_EQ(size, b.received) << c.name;
  EXPECT_EQ(0u, b.corrupt) << c.name;
  EXPECT_EQ(0u, too_big) << c.name << ": bursts beyond the congestion window";
  ::testing::Test::RecordProperty("virtual_ms", std::to_string(link.elapsed_ms()));
  if (c.profile.mtu != 0 && c.mtu_advice == 0) {
    EXPECT_GT(a.too_large, 0u) << c.name;
    EXPECT_LE(a.tcp().mss() + cricket::PseudoTcp::kHeaderSize + 28, c.profile.mtu) << c.name;
  }
}

inline const std::vector<TransferCase>& TransferCases() {
  static const std::vector<TransferCase> cases = [] {
    std::vector<TransferCase> v;
    v.push_back({"clean", LinkProfile{}});
    // Lossy links carry path-sized segments, as after a route change.
    v.push_back({"loss1", LinkProfile{.loss = 0.01, .mtu = 1500}, 1496});
    v.push_back({"loss5", LinkProfile{.loss = 0.05, .mtu = 1500}, 1496});
    // Runs of up to a window's worth of segments lost together.
    v.push_back({"lost_runs", LinkProfile{.run_loss = 0.003, .run_length = 44, .mtu = 1500}, 1496});
    v.push_back({"reorder10", LinkProfile{.reorder = 0.10, .mtu = 1500}, 1496});
    v.push_back({"duplicate2", LinkProfile{.duplicate = 0.02, .mtu = 1500}, 1496});
    v.push_back({"mtu1500", LinkProfile{.mtu = 1500}});
    v.push_back({"mtu1200", LinkProfile{.mtu = 1200}});
    v.push_back({"mtu1200_advice1496", LinkProfile{.mtu = 1200}, 1496});
    v.push_back({"rate_limited", LinkProfile{.loss = 0.001, .bytes_per_ms = 2000,
                                             .queue_bytes = 32 * 1024}});
    v.push_back({"sequence_wrap", LinkProfile{.loss = 0.01, .mtu = 1500}, 1496, 0xFFFFFFFFu - (1u << 20) + 1,
                 0xFFFFFFFFu - 5000});
    return v;
  }();
  return cases;
}

// A row of TransferCases(), by its place there (which also seeds its link).
struct TransferRow {
  size_t index;
};

inline std::vector<TransferRow> TransferRows() {
  std::vector<TransferRow> rows;
  for (size_t i = 0; i < TransferCases().size(); ++i) rows.push_back({i});
  return rows;
}

inline std::string TransferRowName(const ::testing::TestParamInfo<TransferRow>& info) {
  return TransferCases()[info.param.index].name;
}

inline void PrintTo(const TransferRow& row, std::ostream* out) {
  *out << TransferCases()[row.index].name;
}

}  // namespace p2p_test

#endif  // QUORVANE_TESTS_NET_P2P_PSEUDO_TCP_TRANSFERS_H_
