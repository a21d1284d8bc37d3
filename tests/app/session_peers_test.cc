// The one rule by which a presence concerns the account's calls and shares:
// only a full JID's, and its going only once it is not back within the
// grace; the session outbox's give-up is the peer gone at once. Each case
// feeds presences in, runs the thread's loop until every grace has passed,
// and compares what the sessions were told, in order.
#include "app/session_peers.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "net/base/thread.h"
#include "net/base/time.h"
#include "tests/support/pump.h"

namespace {

// Short, so that the graces pass quickly; nothing here depends on the
// machine keeping to it, only on a timer never running early.
constexpr int kGraceMs = 100;

enum class Said { kUnavailable, kAvailable, kGivenUp };

struct Step {
  Said said;
  const char* jid;
};

struct Case {
  const char* name;
  std::vector<Step> steps;
  // What the sessions were told: "lost JID" (its stream), "gone JID" and
  // "back JID", in order; and how much of it before the loop ran at all.
  std::vector<std::string> told;
  size_t told_at_once;
};

void PrintTo(const Case& c, std::ostream* out) { *out << c.name; }

class SessionPeersTest : public ::testing::TestWithParam<Case> {};

TEST_P(SessionPeersTest, TellsTheSessionsWhatThePresencesMean) {
  const Case& c = GetParam();
  // The loop of this thread, made when it has none.
  talk_base::AutoThread own_loop;
  talk_base::Thread* thread = talk_base::Thread::Current();
  std::vector<std::string> told;
  // When each was told, on the loop's own clock (the one its timers keep).
  std::vector<uint32_t> told_at;
  auto tell = [&](const std::string& what) {
    told.push_back(what);
    told_at.push_back(talk_base::Time());
  };
  SessionPeers::Sessions sessions;
  sessions.gone = [&](const std::vector<buzz::Jid>& peers) {
    for (const buzz::Jid& peer : peers) tell("gone " + peer.ToString());
  };
  sessions.back = [&](const buzz::Jid& peer) { tell("back " + peer.ToString()); };
  sessions.stream_lost = [&](const buzz::Jid& peer) { tell("lost " + peer.ToString()); };
  SessionPeers peers(std::move(sessions), kGraceMs);
  const uint32_t start = talk_base::Time();
  for (const Step& step : c.steps) {
    const buzz::Jid jid(step.jid);
    if (step.said == Said::kGivenUp) {
      peers.OnStanzasGivenUp({jid});
    } else {
      peers.OnPresence(jid, step.said == Said::kAvailable);
    }
  }
  const size_t at_once = told.size();
  // What the case expects arrives, however late the loop gets to run; then
  // every timer left on the loop runs (a grace that ended by a return among
  // them), and none of them tells anything more.
  EXPECT_TRUE(testing_support::PumpUntil(thread, [&] { return told.size() >= c.told.size(); }))
      << "told " << told.size() << " of " << c.told.size();
  const auto nothing_left = [&] { return thread->GetDelay() == talk_base::MessageQueue::kForever; };
  EXPECT_TRUE(testing_support::PumpUntil(thread, nothing_left)) << "a message stays on the loop";
  EXPECT_EQ(told, c.told);
  EXPECT_EQ(at_once, c.told_at_once) << "told before the loop ran";
  EXPECT_EQ(peers.leaving_count(), 0u) << "a grace still runs";
  // A timer never runs early: whatever the loop told came a grace late.
  for (size_t i = at_once; i < told_at.size(); ++i) {
    EXPECT_GE(talk_base::TimeDiff(told_at[i], start), kGraceMs)
        << told[i] << ", ms after the start";
  }
}

constexpr char kBob[] = "bob@localhost/phone";
constexpr char kBobElsewhere[] = "bob@localhost/laptop";
constexpr char kBobBare[] = "bob@localhost";

const Case kCases[] = {
    {"a_bare_jid_unavailable_concerns_no_session", {{Said::kUnavailable, kBobBare}}, {}, 0},
    {"a_bare_jid_available_concerns_no_session", {{Said::kAvailable, kBobBare}}, {}, 0},
    {"a_full_jid_not_back_is_gone_after_the_grace",
     {{Said::kUnavailable, kBob}},
     {"lost bob@localhost/phone", "gone bob@localhost/phone"},
     1},
    {"a_full_jid_back_within_the_grace_ends_nothing",
     {{Said::kUnavailable, kBob}, {Said::kAvailable, kBob}},
     {"lost bob@localhost/phone", "back bob@localhost/phone"},
     2},
    {"gone_again_after_coming_back_is_gone_once",
     {{Said::kUnavailable, kBob}, {Said::kAvailable, kBob}, {Said::kUnavailable, kBob}},
     {"lost bob@localhost/phone", "back bob@localhost/phone", "lost bob@localhost/phone",
      "gone bob@localhost/phone"},
     3},
    {"a_second_unavailable_is_gone_once",
     {{Said::kUnavailable, kBob}, {Said::kUnavailable, kBob}},
     {"lost bob@localhost/phone", "lost bob@localhost/phone", "gone bob@localhost/phone"},
     2},
    {"another_resource_back_is_not_this_one",
     {{Said::kUnavailable, kBob}, {Said::kAvailable, kBobElsewhere}},
     {"lost bob@localhost/phone", "back bob@localhost/laptop", "gone bob@localhost/phone"},
     2},
    {"stanzas_given_up_are_the_peer_gone_at_once",
     {{Said::kUnavailable, kBob}, {Said::kGivenUp, kBob}},
     {"lost bob@localhost/phone", "gone bob@localhost/phone"},
     2},
};

INSTANTIATE_TEST_SUITE_P(Cases, SessionPeersTest, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
