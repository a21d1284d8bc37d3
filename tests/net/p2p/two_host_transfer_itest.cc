// A file moved between two hosts in each topology, and the kind of route the
// channels chose for it: direct on one link, through two NATs by addresses
// learned from the STUN server or from the peer's checks, and through the
// relay when a NAT maps per destination or drops UDP. A small file keeps
// this quick; the slow tests move 20 MB.
#include "tests/net/p2p/two_host_transfer.h"

namespace cricket {
namespace {

constexpr size_t kFileSize = 2 * 1024 * 1024;

TEST(TwoHostTransfer, FlatLinkUsesLocalUdpAddresses) {
  FlatLinkUsesLocalUdpAddresses(kFileSize);
}

TEST(TwoHostTransfer, TwoMasqueradeNatsUseStunOrPeerReflexiveAddresses) {
  TwoMasqueradeNatsUseStunOrPeerReflexiveAddresses(kFileSize);
}

TEST(TwoHostTransfer, NatMappingPerDestinationGoesThroughTheRelay) {
  NatMappingPerDestinationGoesThroughTheRelay(kFileSize);
}

// The same through the account's HTTP-configured allocator, whose relay
// session comes from the relay host's "/create_session".
TEST(TwoHostTransfer, NatMappingPerDestinationGoesThroughTheRelayOfTheHttpAllocator) {
  NatMappingPerDestinationGoesThroughTheRelay(kFileSize, true);
}

TEST(TwoHostTransfer, NatWithoutUdpReachesTheRelayOverTcp) {
  NatWithoutUdpReachesTheRelayOverTcp(kFileSize);
}

// The relay's lock, taken over UDP by either allocator's relay port and
// over TCP where UDP is dropped.
TEST(TwoHostTransfer, RelayedStreamTakesTheLockAndTravelsRaw) {
  RelayedStreamTakesTheLockAndTravelsRaw("random", false, kFileSize);
}

TEST(TwoHostTransfer, RelayedStreamOfTheHttpAllocatorTakesTheLockAndTravelsRaw) {
  RelayedStreamTakesTheLockAndTravelsRaw("random", true, kFileSize);
}

TEST(TwoHostTransfer, RelayedStreamOverTcpTakesTheLockAndTravelsRaw) {
  RelayedStreamTakesTheLockAndTravelsRaw("udpdrop", false, kFileSize);
}

// One run each, without the lossless reference: the slow tests repeat them
// three times with 20 MB and 2% loss. The small file has only some tens of
// segmented sends: a tenth of them are lost, so that some surely are.
TEST(TwoHostTransfer, LinkLosingRunsOfDatagramsCarriesTheFileWhole) {
  LossyLinkCarriesTheFileWhole("runs", 10, kFileSize, 1);
}

TEST(TwoHostTransfer, LinkLosingSingleDatagramsCarriesTheFileWhole) {
  LossyLinkCarriesTheFileWhole("single", 2, kFileSize, 1);
}

// One run each: the slow tests repeat them with 20 MB.
TEST(TwoHostTransfer, SmallMtuLinkCarriesTheStreamWithoutStalling) {
  for (int mtu : {1200, 576}) SmallMtuLinkCarriesTheStreamWithoutStalling(mtu, kFileSize, 1);
}

}  // namespace
}  // namespace cricket
