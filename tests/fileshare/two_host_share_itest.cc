// A file and a folder tree offered and accepted between two hosts in each
// topology of the peer-to-peer tests; a third account's forged session
// stanzas leave the transfer alone. A few megabytes keep this quick; the
// slow tests move 64 MiB.
#include "tests/fileshare/two_host_share.h"

namespace share_test {
namespace {

constexpr size_t kSize = 3 * 1024 * 1024;

TEST(TwoHostShare, FlatLinkWithAForgerAtTheReceiver) {
  ShareFigures figures;
  EXPECT_TRUE(ShareBetweenHosts("flat", kSize, true, &figures));
}

TEST(TwoHostShare, TwoMasqueradeNats) {
  ShareFigures figures;
  EXPECT_TRUE(ShareBetweenHosts("nat", kSize, false, &figures));
}

TEST(TwoHostShare, NatMappingPerDestination) {
  ShareFigures figures;
  EXPECT_TRUE(ShareBetweenHosts("random", kSize, false, &figures));
}

TEST(TwoHostShare, NatWithoutUdp) {
  ShareFigures figures;
  EXPECT_TRUE(ShareBetweenHosts("udpdrop", kSize, false, &figures));
}

}  // namespace
}  // namespace share_test
