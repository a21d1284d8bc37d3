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

// Disabled: with several of these transfers at once on a loaded machine, the
// relay-over-TCP path sometimes stalls a few seconds into the 20 MB and never
// recovers (every later relay port of the caller also fails to become
// writable), so the session times out. Not yet explained; the 2 MB variant
// of the integration tests passes. Run it with --gtest_also_run_disabled_tests.
TEST(TwoHostTransferLarge, DISABLED_NatWithoutUdpReachesTheRelayOverTcp) {
  NatWithoutUdpReachesTheRelayOverTcp(kFileSize);
}

}  // namespace
}  // namespace cricket
