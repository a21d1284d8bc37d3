// The two-host share with the full 64 MiB file in every topology.
#include "tests/fileshare/two_host_share.h"

namespace share_test {
namespace {

constexpr size_t kSize = 64 * 1024 * 1024;

class TwoHostShareFull : public ::testing::TestWithParam<const char*> {};

TEST_P(TwoHostShareFull, SixtyFourMebibytesAndATree) {
  ShareFigures figures;
  EXPECT_TRUE(ShareBetweenHosts(GetParam(), kSize, GetParam() == std::string("flat"), &figures));
}

INSTANTIATE_TEST_SUITE_P(Topologies, TwoHostShareFull,
                         ::testing::Values("flat", "nat", "random", "udpdrop"),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                           return std::string(info.param);
                         });

}  // namespace
}  // namespace share_test
