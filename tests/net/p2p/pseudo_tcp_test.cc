#include "net/p2p/pseudo_tcp.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/net/p2p/pseudo_tcp_transfers.h"

namespace p2p_test {
namespace {

using cricket::PseudoTcp;

// The full 64 MiB runs are in the slow tests.
constexpr uint64_t kSize = 4u << 20;

class PseudoTcpTransfer : public ::testing::TestWithParam<TransferRow> {};

TEST_P(PseudoTcpTransfer, MovesBytesIntact) {
  const size_t row = GetParam().index;
  RunTransfer(TransferCases()[row], kSize, 1 + row);
}

INSTANTIATE_TEST_SUITE_P(Profiles, PseudoTcpTransfer, ::testing::ValuesIn(TransferRows()),
                         TransferRowName);

// Transmissions of one segment before an established stream gives up, and the
// longest time-out between them.
constexpr uint64_t kGiveUpBoundMs = uint64_t{15} * 60000;

TEST(PseudoTcpLinkEnd, VanishedPeerEndsTheStreamWithAnError) {
  PseudoTcpLink link(LinkProfile{.mtu = 1500}, 7);
  LinkEndpoint& a = link.end(0);
  LinkEndpoint& b = link.end(1);
  a.to_send = 64u << 20;
  a.tcp().NotifyMTU(1496);
  ASSERT_EQ(0, a.tcp().Connect());
  ASSERT_TRUE(link.RunUntil([&] { return b.received >= (1u << 20); }, 60000));
  link.Cut();
  uint64_t cut_at = link.elapsed_ms();
  ASSERT_TRUE(link.RunUntil([&] { return a.closed; }, kGiveUpBoundMs));
  EXPECT_EQ(10053u, a.error);
  EXPECT_EQ(cricket::PseudoTcp::TCP_CLOSED, a.tcp().State());
  EXPECT_LE(link.elapsed_ms() - cut_at, kGiveUpBoundMs);
  char byte;
  EXPECT_EQ(-1, a.tcp().Send(&byte, 1));
  EXPECT_EQ(10057, a.tcp().GetError());
}

TEST(PseudoTcpLinkEnd, ClosingDuringTransferLetsGo) {
  for (bool force : {false, true}) {
    PseudoTcpLink link(LinkProfile{.loss = 0.01, .mtu = 1500}, 11);
    LinkEndpoint& a = link.end(0);
    LinkEndpoint& b = link.end(1);
    a.to_send = 64u << 20;
    a.tcp().NotifyMTU(1496);
    ASSERT_EQ(0, a.tcp().Connect());
    ASSERT_TRUE(link.RunUntil([&] { return b.received >= (2u << 20); }, 600000));
    // The sender stops writing and closes; the receiver goes away at once.
    a.to_send = a.sent;
    a.tcp().Close(force);
    b.tcp().Close(true);
    long timeout = 0;
    EXPECT_FALSE(b.tcp().GetNextClock(link.now(), timeout));
    b.Destroy();
    // A graceful close still owes the queued bytes; with no one to take
    // them it gives up, and then wants no more ticks either.
    ASSERT_TRUE(link.RunUntil([&] { return !a.tcp().GetNextClock(link.now(), timeout); },
                              kGiveUpBoundMs))
        << force;
    a.Destroy();
    EXPECT_EQ(0u, b.corrupt);
  }
}

}  // namespace
}  // namespace p2p_test
