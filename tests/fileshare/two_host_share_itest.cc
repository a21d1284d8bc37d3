// A file and a folder tree offered and accepted between two hosts in each
// topology of the peer-to-peer tests; a third account's forged session
// stanzas leave the transfer alone; without any path, each side says so.
// A few megabytes keep this quick; the slow tests move 64 MiB.
#include "tests/fileshare/two_host_share.h"

#include <algorithm>
#include <chrono>
#include <cstdio>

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

// A's router forwards no UDP and there is no relay: no pair of candidates
// can work. Each side says that no connection could be made as soon as its
// checks have failed, not when the session's time-out runs out, and nobody
// "declined" or "withdrew".
TEST(TwoHostShare, NoPathIsSaidAsSoonAsTheChecksFail) {
  ShareStage stage("udpdrop");
  ASSERT_TRUE(stage.Start());
  testing_support::ScratchFolder folder;
  const std::string base = folder / "offered";
  const std::string into = folder / "received";
  std::filesystem::create_directories(into);
  WriteRandomFile(base + "/payload.bin", 100000);
  // The stage's peers without their relay.
  auto without_relay = [](std::vector<std::string> argv) {
    auto relay = std::find(argv.begin(), argv.end(), "--relay");
    if (relay != argv.end()) argv.erase(relay, relay + 2);
    return argv;
  };
  const std::vector<std::string> env = {"QUORVANE_TRACE_LEVEL=info"};
  testing_support::PeerProcess receiver;
  ASSERT_TRUE(receiver.Start(without_relay(
      stage.PeerArgv("b", {"--user", "bob", "--role", "share-receive", "--into", into}, env))));
  std::string bob;
  ASSERT_TRUE(receiver.WaitForOutputLine("^READY (.*)$", &bob)) << receiver.out() << receiver.err();
  testing_support::PeerProcess offerer;
  const auto offered = std::chrono::steady_clock::now();
  ASSERT_TRUE(offerer.Start(
      without_relay(stage.PeerArgv("a",
                                   {"--user", "alice", "--role", "share-offer", "--peer", bob,
                                    "--base", base, "--files", "payload.bin"},
                                   env))));
  std::string offerer_label, receiver_label;
  EXPECT_TRUE(offerer.WaitForOutputLine("^SHARE-LABEL (.*)$", &offerer_label, 120000))
      << offerer.out() << offerer.err();
  EXPECT_TRUE(receiver.WaitForOutputLine("^SHARE-LABEL (.*)$", &receiver_label, 120000))
      << receiver.out() << receiver.err();
  std::printf("no path: verdicts after %.1f s\n",
              std::chrono::duration<double>(std::chrono::steady_clock::now() - offered).count());
  EXPECT_EQ(offerer_label, "no connection could be made");
  EXPECT_EQ(receiver_label, "no connection could be made");
  // Said because the checks failed, on the side that found it first at
  // least; the session's time-out had no part in it.
  const std::string traces = offerer.err() + receiver.err();
  EXPECT_NE(traces.find("no path to the peer"), std::string::npos) << traces;
  offerer.Wait(60000);
  receiver.Wait(60000);
  EXPECT_TRUE(std::filesystem::is_empty(into));
}

}  // namespace
}  // namespace share_test
