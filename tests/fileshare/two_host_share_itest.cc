// A file and a folder tree offered and accepted between two hosts in each
// topology of the peer-to-peer tests; a third account's forged session
// stanzas leave the transfer alone; without any path, each side says so.
// A few megabytes keep this quick; the slow tests move 64 MiB. A buddy who
// answers none of the offerer's requests yet takes the share gets it whole;
// one who sends nothing is told as not responding.
#include "tests/fileshare/two_host_share.h"

#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <regex>
#include <sstream>

namespace share_test {
namespace {

constexpr size_t kFileSize = 3 * 1024 * 1024;

TEST(TwoHostShare, FlatLinkWithAForgerAtTheReceiver) {
  ShareFigures figures;
  EXPECT_TRUE(ShareBetweenHosts("flat", kFileSize, true, &figures));
}

TEST(TwoHostShare, TwoMasqueradeNats) {
  ShareFigures figures;
  EXPECT_TRUE(ShareBetweenHosts("nat", kFileSize, false, &figures));
}

TEST(TwoHostShare, NatMappingPerDestination) {
  ShareFigures figures;
  EXPECT_TRUE(ShareBetweenHosts("random", kFileSize, false, &figures));
}

TEST(TwoHostShare, NatWithoutUdp) {
  ShareFigures figures;
  EXPECT_TRUE(ShareBetweenHosts("udpdrop", kFileSize, false, &figures));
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
  const std::vector<std::string> env = {"QUORVANE_TRACE_LEVEL=info"};
  testing_support::PeerProcess receiver;
  ASSERT_TRUE(receiver.Start(stage.PeerArgvWithoutRelay(
      "b", {"--user", "bob", "--role", "share-receive", "--into", into}, env)));
  std::string bob;
  ASSERT_TRUE(receiver.WaitForOutputLine("^READY (.*)$", &bob)) << receiver.out() << receiver.err();
  testing_support::PeerProcess offerer;
  const auto offered = std::chrono::steady_clock::now();
  ASSERT_TRUE(offerer.Start(
      stage.PeerArgvWithoutRelay("a",
                                 {"--user", "alice", "--role", "share-offer", "--peer", bob,
                                  "--base", base, "--files", "payload.bin"},
                                 env)));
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

// What one side's channel traced about the pair it ended on.
struct PairTakeUp {
  std::string channel;
  std::string pair;  // "local address -> remote address"
  // The peer's check reached us on the pair before we were on it.
  bool heard_first = false;
  // The next check we sent after hearing it went on that pair.
  bool checked_it_next = false;
  double heard_ms = -1;  // trace clock, ms of the day
  double on_it_ms = -1;  // when we started sending on it
};

double TraceMs(const std::string& line) {
  int h = 0, m = 0, sec = 0, ms = 0;
  if (std::sscanf(line.c_str(), "%d:%d:%d.%d", &h, &m, &sec, &ms) != 4) return -1;
  return ((h * 60.0 + m) * 60.0 + sec) * 1000.0 + ms;
}

// One entry per channel that ended on a pair, from a side's verbose traces.
std::vector<PairTakeUp> ReadPairTakeUps(const std::string& traces) {
  // The pair a channel sends on, once it can send on it.
  const std::regex route(
      " channel (\\S+) (?:now sends from .* \\((.*)\\)|is writable on \\((.*)\\))$");
  // A pair already answering our own checks needs no check of its own.
  const std::regex heard(
      " channel (\\S+) heard the peer's check on (.*?)( \\(answering ours already\\))?$");
  const std::regex check(" channel (\\S+) checks (.*)$");
  std::vector<std::string> lines;
  std::map<std::string, std::string> final_pair;
  {
    std::istringstream in(traces);
    std::string line;
    std::smatch m;
    while (std::getline(in, line)) {
      lines.push_back(line);
      if (std::regex_search(line, m, route)) final_pair[m[1]] = m[2].matched ? m[2] : m[3];
    }
  }
  std::vector<PairTakeUp> out;
  for (const auto& [channel, pair] : final_pair) {
    PairTakeUp take{channel, pair};
    bool on_it = false;
    bool waiting_for_next_check = false;
    std::smatch m;
    for (const std::string& line : lines) {
      if (std::regex_search(line, m, route) && m[1] == channel &&
          (m[2].matched ? m[2] : m[3]) == pair && !on_it) {
        on_it = true;
        take.on_it_ms = TraceMs(line);
      } else if (std::regex_search(line, m, heard) && m[1] == channel && m[2] == pair &&
                 take.heard_ms < 0) {
        take.heard_ms = TraceMs(line);
        take.heard_first = !on_it && !m[3].matched;
        waiting_for_next_check = take.heard_first;
      } else if (waiting_for_next_check && std::regex_search(line, m, check) && m[1] == channel) {
        take.checked_it_next = m[2] == pair;
        waiting_for_next_check = false;
      }
    }
    out.push_back(take);
  }
  return out;
}

// Three interfaces on each host and one pair of them that works. Once the
// peer's check has reached a side on that pair, the pair works both ways:
// the side checks it at once and sends on it as soon as that check is
// answered, instead of checking it only in its turn among pairs that never
// answer. Judged on each side's own traces: after hearing the peer's check
// on the pair it ends on, its very next check goes to that pair.
TEST(TwoHostShare, EachSideTakesUpThePairThePeersCheckCameOn) {
  ShareStage stage("multi");
  ASSERT_TRUE(stage.Start());
  testing_support::ScratchFolder folder;
  const std::string base = folder / "offered";
  const std::string into = folder / "received";
  std::filesystem::create_directories(base);
  WriteRandomFile(base + "/payload.bin", 200000);
  const std::vector<std::string> env = {"QUORVANE_TRACE_LEVEL=verbose"};
  testing_support::PeerProcess receiver;
  ASSERT_TRUE(receiver.Start(stage.PeerArgvWithoutRelay(
      "b", {"--user", "bob", "--role", "share-receive", "--into", into}, env)));
  std::string bob;
  ASSERT_TRUE(receiver.WaitForOutputLine("^READY (.*)$", &bob)) << receiver.out() << receiver.err();
  testing_support::PeerProcess offerer;
  ASSERT_TRUE(offerer.Start(
      stage.PeerArgvWithoutRelay("a",
                                 {"--user", "alice", "--role", "share-offer", "--peer", bob,
                                  "--base", base, "--files", "payload.bin"},
                                 env)));
  ASSERT_EQ(0, offerer.Wait(120000)) << offerer.out() << offerer.err();
  ASSERT_EQ(0, receiver.Wait(60000)) << receiver.out() << receiver.err();
  EXPECT_EQ(cricket::Sha256OfFile(base + "/payload.bin"),
            cricket::Sha256OfFile(into + "/payload.bin"));

  const std::vector<PairTakeUp> offered = ReadPairTakeUps(offerer.err());
  const std::vector<PairTakeUp> received = ReadPairTakeUps(receiver.err());
  ASSERT_FALSE(offered.empty()) << offerer.err();
  ASSERT_FALSE(received.empty()) << receiver.err();
  int cases = 0;
  for (const auto& [side, takes] :
       {std::pair{"offerer", &offered}, std::pair{"receiver", &received}}) {
    for (const PairTakeUp& take : *takes) {
      // The one working pair: the hosts' own link.
      EXPECT_EQ(take.pair.rfind("198.51.100.", 0), 0u)
          << side << " " << take.channel << " ended on " << take.pair;
      std::printf(
          "%s channel %s on %s: peer's check heard %s, next check %s, on it %.0f ms later\n", side,
          take.channel.c_str(), take.pair.c_str(), take.heard_first ? "first" : "after it was ours",
          take.checked_it_next ? "on it" : "elsewhere", take.on_it_ms - take.heard_ms);
      if (!take.heard_first) continue;
      ++cases;
      EXPECT_TRUE(take.checked_it_next)
          << side << " channel " << take.channel << " heard the peer's check on " << take.pair
          << " and checked other pairs before it";
    }
  }
  // One side's check always reaches the other before that side is on the
  // pair: at least one side shows the case.
  EXPECT_GT(cases, 0) << offerer.err() << receiver.err();
  // How long the offerer stayed off the pair after the receiver was on it.
  for (const PairTakeUp& r : received) {
    for (const PairTakeUp& o : offered) {
      if (r.channel == o.channel) {
        std::printf("channel %s: offerer on the pair %.0f ms after the receiver\n",
                    r.channel.c_str(), o.on_it_ms - r.on_it_ms);
      }
    }
  }
}

// Bob takes alice's share and moves it, but answers none of her requests
// (his answer to her offer never comes, nor to her candidates): his accept
// and his own messages show he is there, so her side keeps the share past
// the requests' time-out (15 s, looked at every 5 s); over a slow link it
// outlasts that and arrives whole. A bob who sends nothing at all (his
// process stands still from before the offer) is told as not responding.
TEST(TwoHostShare, AnUnansweredRequestEndsAShareOnlyForTheBuddysSilence) {
  struct Row {
    const char* name;
    std::vector<std::string> receiver_args;
    // Bob's process stands still until alice's verdict.
    bool frozen;
    const char* offerer_label;
  };
  const Row rows[] = {
      {"answers none, takes the share", {"--answer-none", "yes"}, false, "Transfer complete"},
      {"sends nothing", {}, true, "bob did not respond"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    ShareStage stage("flat");
    // 10 MiB at 3 Mbit/s: about 28 s, well past the requests' time-out.
    ASSERT_TRUE(stage.Start("3mbit"));
    testing_support::ScratchFolder folder;
    const std::string base = folder / "offered";
    const std::string into = folder / "received";
    std::filesystem::create_directories(base);
    std::filesystem::create_directories(into);
    WriteRandomFile(base + "/payload.bin", 10 * 1024 * 1024);
    std::vector<std::string> receive_role = {"--user",        "bob",    "--role",
                                             "share-receive", "--into", into};
    receive_role.insert(receive_role.end(), row.receiver_args.begin(), row.receiver_args.end());
    testing_support::PeerProcess receiver;
    ASSERT_TRUE(receiver.Start(stage.PeerArgv("b", receive_role)));
    std::string bob;
    ASSERT_TRUE(receiver.WaitForOutputLine("^READY (.*)$", &bob))
        << receiver.out() << receiver.err();
    if (row.frozen) {
      ASSERT_EQ(kill(receiver.pid(), SIGSTOP), 0);
    }
    testing_support::PeerProcess offerer;
    ASSERT_TRUE(
        offerer.Start(stage.PeerArgv("a", {"--user", "alice", "--role", "share-offer", "--peer",
                                           bob, "--base", base, "--files", "payload.bin"})));
    std::string label;
    EXPECT_TRUE(offerer.WaitForOutputLine("^SHARE-LABEL (.*)$", &label, 300000))
        << offerer.out() << offerer.err();
    EXPECT_EQ(label, row.offerer_label) << offerer.out();
    if (row.frozen) {
      kill(receiver.pid(), SIGCONT);
      offerer.Wait(60000);
      receiver.Stop();
      continue;
    }
    EXPECT_EQ(offerer.Wait(60000), 0) << offerer.out() << offerer.err();
    EXPECT_EQ(receiver.Wait(60000), 0) << receiver.out() << receiver.err();
    EXPECT_NE(cricket::FindLine(receiver.out(), "^(UNANSWERED .* initiate)$"), "")
        << "bob answered alice's offer:\n"
        << receiver.out();
    EXPECT_EQ(cricket::Sha256OfFile(base + "/payload.bin"),
              cricket::Sha256OfFile(into + "/payload.bin"));
    std::printf("%s: %s\n", row.name, cricket::FindLine(receiver.out(), "^(TRANSFER .*)$").c_str());
  }
}

}  // namespace
}  // namespace share_test
