// The two-host transfers of the integration tests with a 20 MB file each.
#include "tests/net/p2p/two_host_transfer.h"

namespace cricket {
namespace {

constexpr size_t kFileSize = 20 * 1024 * 1024;

TEST(TwoHostTransferLarge, FlatLinkUsesLocalUdpAddresses) {
  FlatLinkUsesLocalUdpAddresses(kFileSize);
}

TEST(TwoHostTransferLarge, TwoMasqueradeNatsUseStunOrPeerReflexiveAddresses) {
  TwoMasqueradeNatsUseStunOrPeerReflexiveAddresses(kFileSize);
}

TEST(TwoHostTransferLarge, NatMappingPerDestinationGoesThroughTheRelay) {
  NatMappingPerDestinationGoesThroughTheRelay(kFileSize);
}

TEST(TwoHostTransferLarge, NatWithoutUdpReachesTheRelayOverTcp) {
  NatWithoutUdpReachesTheRelayOverTcp(kFileSize);
}

// Before the fix one run in two stalled; two runs per size keep the check
// sharp while the two sizes run side by side.
TEST(TwoHostTransferLarge, SmallMtuLinkCarriesTheStreamWithoutStalling) {
  SmallMtuLinkCarriesTheStreamWithoutStalling(1200, kFileSize, 2);
}

// Three lossy runs each, without a lossless one for reference: its time
// would be a figure, not a check, at the cost of a fourth transfer.
TEST(TwoHostTransferLarge, LinkLosingRunsOfDatagramsCarriesTheFileWhole) {
  LossyLinkCarriesTheFileWhole("runs", 2, kFileSize, 3);
}

TEST(TwoHostTransferLarge, LinkLosingSingleDatagramsCarriesTheFileWhole) {
  LossyLinkCarriesTheFileWhole("single", 2, kFileSize, 3);
}

TEST(TwoHostTransferLarge, SmallerMtuLinkCarriesTheStreamWithoutStalling) {
  SmallMtuLinkCarriesTheStreamWithoutStalling(576, kFileSize, 2);
}

}  // namespace
}  // namespace cricket
