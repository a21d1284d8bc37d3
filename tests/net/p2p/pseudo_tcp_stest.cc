// 64 MiB through every link profile, byte for byte.
#include <gtest/gtest.h>

#include <string>

#include "tests/net/p2p/pseudo_tcp_transfers.h"

namespace p2p_test {
namespace {

class PseudoTcpBigTransfer : public ::testing::TestWithParam<size_t> {};

TEST_P(PseudoTcpBigTransfer, Moves64MiBIntact) {
  RunTransfer(TransferCases()[GetParam()], uint64_t{64} << 20, 100 + GetParam());
}

INSTANTIATE_TEST_SUITE_P(Profiles, PseudoTcpBigTransfer,
                         ::testing::Range<size_t>(0, TransferCases().size()),
                         [](const auto& info) { return std::string(TransferCases()[info.param].name); });

}  // namespace
}  // namespace p2p_test
