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

TEST(TwoHostTransferLarge, SmallMtuLinkCarriesTheStreamWithoutStalling) {
  for (int mtu : {1200, 576}) SmallMtuLinkCarriesTheStreamWithoutStalling(mtu, kFileSize, 3);
}

}  // namespace
}  // namespace cricket
