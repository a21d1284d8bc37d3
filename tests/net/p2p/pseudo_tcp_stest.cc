// 64 MiB through every link profile, byte for byte.
#include <gtest/gtest.h>

#include <string>

#include "tests/net/p2p/pseudo_tcp_transfers.h"

namespace p2p_test {
namespace {

class PseudoTcpBigTransfer : public ::testing::TestWithParam<TransferRow> {};

TEST_P(PseudoTcpBigTransfer, Moves64MiBIntact) {
  const size_t row = GetParam().index;
  RunTransfer(TransferCases()[row], uint64_t{64} << 20, 100 + row);
}

INSTANTIATE_TEST_SUITE_P(Profiles, PseudoTcpBigTransfer, ::testing::ValuesIn(TransferRows()),
                         TransferRowName);

}  // namespace
}  // namespace p2p_test
