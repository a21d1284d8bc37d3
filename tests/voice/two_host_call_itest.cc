// Two accounts on two hosts talk: each side hears the other's tone and not
// its own, in both directions, with each codec the engines can agree on; a
// call outlives a server restart, its hang-up made while the server or the
// peer was away reaching the peer once both are back; and a call never heard
// (declined, not answered, without a path) is told on both sides.
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <regex>
#include <sstream>
#include <string>

#include "tests/support/file_tree.h"
#include "tests/support/wait_until.h"
#include "tests/voice/call_measurement.h"
#include "tests/voice/two_host_call.h"

namespace voice_test {
namespace {

TEST(TwoHostCall, BothSidesHearEachOtherWithEveryCodec) {
  for (const char* codec : {"PCMU", "PCMA", "speex"}) {
    SCOPED_TRACE(codec);
    TwoHostCallOptions o;
    o.codec = codec;
    o.talk_ms = 2500;
    // Longer than the call: the capture file must not run out.
    o.caller_says = testing_support::Tone(8000 * 12, 1004, 0.316);
    o.answerer_says = testing_support::Tone(8000 * 12, 440, 0.316);
    TwoHostCallResult r;
    ASSERT_TRUE(TwoHostCall(o, &r));
    for (const auto& [side, heard, own_hz, peer_hz] :
         {std::make_tuple("caller", &r.caller.heard, 1004.0, 440.0),
          std::make_tuple("answerer", &r.answerer.heard, 440.0, 1004.0)}) {
      SCOPED_TRACE(side);
      // At least half a second of the peer's tone arrived, some of it
      // clean. How clean the whole call sounds is measured in the benchmark:
      // on a starved machine gaps are expected, a wrong or silent stream not.
      EXPECT_GT(LoudSamples(*heard), 4000) << heard->size();
      EXPECT_GT(BestShareAt(*heard, peer_hz), 0.9);
      EXPECT_LT(ShareAt(*heard, own_hz), 0.01);
    }
    EXPECT_NE(cricket::FindLine(r.caller.output, "^(AUDIO sent=[1-9])"), "") << r.caller.output;
    EXPECT_NE(cricket::FindLine(r.answerer.output, "^(AUDIO sent=[1-9])"), "") << r.answerer.output;
  }
}

// The caller mutes for a second and unmutes: its sending path starts
// again on a new stream, and the answerer hears the speech after the
// unmute from its start. The one silence in what the answerer heard after
// the caller's first words is the mute's, as long as the caller's media
// thread had it; the caller's tone comes back after it. On a loaded
// machine the devices' own pace makes that silence up to several hundred
// milliseconds shorter, and a little longer; a media thread kept from
// running (either side's, as the devices' clock logs tell) lengthens it
// by as long, and that time is not the mute's. A new stream held back
// until the old one has been silent for two seconds is heard only then:
// the bound lies halfway between the mute and that.
TEST(TwoHostCall, TheSpeechAfterAnUnmuteIsHeardFromItsStart) {
  constexpr int kMuteMs = 1000;
  constexpr int kHeldBackMs = 2000;
  TwoHostCallOptions o;
  o.talk_ms = 2000;
  o.caller_says = testing_support::Tone(8000 * 15, 1004, 0.316);
  o.answerer_says = testing_support::Tone(8000 * 15, 440, 0.316);
  o.caller_args = {"--mute-at-ms", "1000", "--mute-ms", std::to_string(kMuteMs)};
  TwoHostCallResult r;
  ASSERT_TRUE(TwoHostCall(o, &r));
  const std::string reached = cricket::FindLine(r.caller.output, "^UNMUTED ms=([0-9.]+)$");
  ASSERT_NE(reached, "") << r.caller.output;
  const int mute_ms = int(std::stod(reached));
  // 20 ms windows of what the answerer heard: loud or quiet.
  const std::vector<int16_t>& heard = r.answerer.heard;
  constexpr size_t kWindow = 160;
  std::vector<bool> loud;
  for (size_t at = 0; at + kWindow <= heard.size(); at += kWindow) {
    loud.push_back(
        LoudSamples(std::vector<int16_t>(heard.begin() + at, heard.begin() + at + kWindow)) > 40);
  }
  const auto first_loud = std::find(loud.begin(), loud.end(), true);
  ASSERT_NE(first_loud, loud.end()) << "the answerer heard nothing";
  // The longest quiet stretch between loud ones, and where it ends.
  size_t longest = 0, longest_end = 0, run = 0;
  for (size_t i = size_t(first_loud - loud.begin()); i < loud.size(); ++i) {
    if (!loud[i]) {
      ++run;
      continue;
    }
    if (run > longest) {
      longest = run;
      longest_end = i;
    }
    run = 0;
  }
  const int gap_ms = int(longest * 20);
  // The time within the silence when the machine starved a thread of the call.
  const double playout_start = DeviceStart(r.answerer.clock_log, "playout", "answerer-heard.wav");
  ASSERT_GE(playout_start, 0) << r.answerer.clock_log;
  const DelayClock clock{0, 0, playout_start, 0};
  const double from = clock.HeardAt(int((longest_end - longest) * kWindow));
  const double to = clock.HeardAt(int(longest_end * kWindow));
  std::vector<std::pair<double, double>> kept;
  for (const std::string* log : {&r.caller.clock_log, &r.answerer.clock_log}) {
    for (const LateWake& w : LateWakes(*log)) {
      // Shorter stretches the engine's buffers ride out.
      if (w.late * 1000 < kStarvedWakeMs) continue;
      const double begin = std::max(w.at - w.late, from), end = std::min(w.at, to);
      if (begin < end) kept.emplace_back(begin, end);
    }
  }
  std::sort(kept.begin(), kept.end());
  double starved_s = 0, covered = from;
  for (const auto& [begin, end] : kept) {
    if (end > covered) starved_s += end - std::max(begin, covered);
    covered = std::max(covered, end);
  }
  const int starved_ms = int(starved_s * 1000);
  EXPECT_GE(gap_ms, mute_ms / 5) << "the mute never showed";
  EXPECT_LT(gap_ms - starved_ms, mute_ms + (kHeldBackMs - kMuteMs) / 2)
      << "the speech after the unmute was cut at its start: " << gap_ms << " ms heard silent, "
      << starved_ms << " ms of it with a thread of the call kept from running";
  // What comes back is the caller's tone: a clean quarter second of it in
  // the half second after the silence. A starved thread of the call breaks the
  // tone's phase there too, which a measure over the whole half second
  // would count against it.
  const size_t back = longest_end * kWindow;
  ASSERT_LE(back + 4000, heard.size()) << "the call ended too soon after the unmute";
  EXPECT_GT(BestShareAt(
                std::vector<int16_t>(heard.begin() + long(back), heard.begin() + long(back) + 4000),
                1004),
            0.5)
      << "the caller's tone after the unmute";
  std::printf(
      "[ measure ] silence heard for a %d ms mute (%d ms on the media thread): %d ms, %d ms of it "
      "starved\n",
      kMuteMs, mute_ms, gap_ms, starved_ms);
}

// The server goes (TERM or KILL) while the call is up and the caller hangs
// up before it is back: the hang-up waits for the caller's new stream and
// the answerer's call ends with it, not with a lost connection.
TEST(TwoHostCall, AHangUpMadeWhileTheServerIsAwayReachesThePeerAfterTheReconnect) {
  for (const bool kill : {false, true}) {
    SCOPED_TRACE(kill ? "server killed" : "server stopped");
    TwoHostCallOptions o;
    o.reconnect = true;
    // Long enough that the server is gone before the caller hangs up.
    o.talk_ms = 5000;
    o.caller_says = testing_support::Tone(8000 * 30, 1004, 0.316);
    o.answerer_says = testing_support::Tone(8000 * 30, 440, 0.316);
    using Clock = std::chrono::steady_clock;
    double reconnect_to_hang_up_s = -1;
    o.during = [&](testing_support::PeerProcess& caller, testing_support::PeerProcess& answerer,
                   const TwoHostCallOptions::Server& server) {
      std::string line;
      // The call's own link carries sound both ways before the server goes.
      ASSERT_TRUE(caller.WaitForOutputLine("^(HEARING)$", &line, 60000)) << caller.out();
      server.stop(kill);
      // The caller hangs up just after it names its route.
      ASSERT_TRUE(caller.WaitForOutputLine("^ROUTE (.*)$", &line, 60000)) << caller.out();
      ASSERT_TRUE(server.start());
      ASSERT_TRUE(caller.WaitForOutputLine("^RECONNECTED (.*)$", &line, 60000))
          << caller.out() << caller.err();
      const Clock::time_point reconnected = Clock::now();
      // The answerer hears of the terminate (state 11).
      ASSERT_TRUE(answerer.WaitForOutputLine("^CALL-STATE 11 (.*)$", &line, 60000))
          << answerer.out() << answerer.err();
      reconnect_to_hang_up_s = std::chrono::duration<double>(Clock::now() - reconnected).count();
    };
    TwoHostCallResult r;
    ASSERT_TRUE(TwoHostCall(o, &r));
    std::printf("%s: the hang-up reached the answerer %.1f s after the caller's reconnect\n",
                kill ? "server killed" : "server stopped", reconnect_to_hang_up_s);
    EXPECT_NE(cricket::FindLine(r.answerer.output, "^(RECONNECTED .*)$"), "") << r.answerer.output;
    // A hang-up, not a lost connection, on either side.
    EXPECT_EQ(cricket::FindLine(r.answerer.output, "^(CALL-LOST .*)$"), "") << r.answerer.output;
    EXPECT_EQ(cricket::FindLine(r.caller.output, "^(CALL-LOST .*)$"), "") << r.caller.output;
  }
}

// The server restarts during a call and the caller is back first: it hangs
// up while the answerer has not signed in again, and the answerer stays away
// for longer than a few tries of the hang-up, with nothing of its own to
// send. The server refuses the hang-up until then; it is tried again, and
// once the answerer is back its call ends with the hang-up, not with a lost
// connection.
TEST(TwoHostCall, AHangUpThePeerCannotTakeYetReachesItOnceItIsBack) {
  testing_support::ScratchFolder gates;
  const std::string hang_up = gates / "hang-up";
  const std::string answerer_back = gates / "answerer-back";
  TwoHostCallOptions o;
  o.reconnect = true;
  o.talk_ms = 1000;
  o.caller_args = {"--hang-up-when", hang_up};
  o.answerer_args = {"--sign-in-when", answerer_back};
  o.env = {"QUORVANE_TRACE_LEVEL=info"};
  o.caller_says = testing_support::Tone(8000 * 60, 1004, 0.316);
  o.answerer_says = testing_support::Tone(8000 * 60, 440, 0.316);
  o.during = [&](testing_support::PeerProcess& caller, testing_support::PeerProcess& answerer,
                 const TwoHostCallOptions::Server& server) {
    std::string line;
    ASSERT_TRUE(caller.WaitForOutputLine("^(HEARING)$", &line, 60000)) << caller.out();
    server.stop(false);
    // The answerer waits at its gate to sign in again.
    ASSERT_TRUE(answerer.WaitForOutputLine("^(HELD)$", &line, 60000)) << answerer.out();
    ASSERT_TRUE(server.start());
    ASSERT_TRUE(caller.WaitForOutputLine("^RECONNECTED (.*)$", &line, 60000))
        << caller.out() << caller.err();
    testing_support::WriteWholeFile(hang_up, "");
    // Refused, and tried again, more than three times: over 6 s.
    for (int tries = 0; tries < 4; ++tries) {
      ASSERT_TRUE(caller.WaitForErrorLine("the peer is not there", nullptr, 30000))
          << "try " << tries << "\n"
          << caller.err();
    }
    testing_support::WriteWholeFile(answerer_back, "");
    ASSERT_TRUE(answerer.WaitForOutputLine("^CALL-STATE 11 (.*)$", &line, 60000))
        << answerer.out() << answerer.err();
  };
  TwoHostCallResult r;
  ASSERT_TRUE(TwoHostCall(o, &r));
  EXPECT_EQ(cricket::FindLine(r.answerer.output, "^(CALL-LOST .*)$"), "") << r.answerer.output;
  EXPECT_EQ(cricket::FindLine(r.caller.output, "^(CALL-LOST .*)$"), "") << r.caller.output;
  // Once the call had ended nothing but its hang-up was tried again, and
  // the answerer refused none of the caller's stanzas: it heard them in
  // their order.
  std::string resent, refused;
  bool ended = false;
  std::istringstream lines(r.caller.errors);
  for (std::string line; std::getline(lines, line);) {
    std::smatch type;
    if (!std::regex_search(line, type, std::regex(" \\(([a-z-]+)\\) to .*the peer is not there"))) {
      continue;
    }
    ended = ended || type[1] == "terminate";
    if (ended && type[1] != "terminate") resent += line + "\n";
  }
  std::istringstream answerer(r.answerer.errors);
  for (std::string line; std::getline(answerer, line);) {
    if (line.find(" refused: ") != std::string::npos) refused += line + "\n";
  }
  EXPECT_EQ(resent, "") << "resent besides the hang-up";
  EXPECT_EQ(refused, "") << "refused by the answerer";
}

// The server's traffic to the caller stops just before it calls, its
// connection kept (a handheld's link gone away: the server goes on writing
// into a connection nobody reads), so bob's answers are lost with it. The
// caller's ping goes unanswered, it signs in again and its opening goes
// again, and bob answers the copy with the call's current word:
// - he took the call while the caller heard nothing: his accept again,
//   with what the caller's transport needs, and the call is heard;
// - he declined it once the caller had noticed and gone: his decline
//   again; the call does not ring at bob's a second time.
struct DeafRow {
  const char* name;
  const char* answer;
  // Bob answers only once the caller has given its stream up.
  bool answer_while_away;
  // The line each side shows; empty: the call is heard.
  const char* caller_line;
  const char* answerer_line;
  // What bob's traces say of the copy.
  const char* answerer_trace;
};

void PrintTo(const DeafRow& row, std::ostream* out) { *out << row.name; }

class CallerDeafTest : public ::testing::TestWithParam<DeafRow> {};

TEST_P(CallerDeafTest, TheAnswerMadeWhileTheCallersInboundStreamIsDeadReachesIt) {
  const DeafRow& row = GetParam();
  testing_support::ScratchFolder gates;
  const std::string call = gates / "call";
  const std::string answer = gates / "answer";
  const std::string caller_back = gates / "caller-back";
  const bool heard = *row.caller_line == '\0';
  TwoHostCallOptions o;
  o.reconnect = true;
  o.talk_ms = 1000;
  o.answer = row.answer;
  o.unheard = !heard;
  o.caller_args = {"--call-when", call, "--ping", "3:1", "--sign-in-when", caller_back};
  o.answerer_args = {"--answer-when", answer};
  o.env = {"QUORVANE_TRACE_LEVEL=info"};
  o.caller_says = testing_support::Tone(8000 * 60, 1004, 0.316);
  o.answerer_says = testing_support::Tone(8000 * 60, 440, 0.316);
  o.during = [&](testing_support::PeerProcess& caller, testing_support::PeerProcess& answerer,
                 const TwoHostCallOptions::Server& server) {
    std::string line;
    ASSERT_TRUE(caller.WaitForOutputLine("^(SIGNED-IN)$", &line, 60000)) << caller.out();
    ASSERT_TRUE(server.deafen_caller(true));
    testing_support::WriteWholeFile(call, "");
    ASSERT_TRUE(answerer.WaitForOutputLine("^CALL-STATE 2 (.*)$", &line, 60000))
        << answerer.out() << answerer.err();
    const std::string answered = row.answer == std::string("accept") ? "3" : "7";
    if (!row.answer_while_away) {
      testing_support::WriteWholeFile(answer, "");
      ASSERT_TRUE(answerer.WaitForOutputLine("^CALL-STATE " + answered + " (.*)$", &line, 60000))
          << answerer.out() << answerer.err();
    }
    // The caller notices, and waits at its gate to sign in again.
    ASSERT_TRUE(caller.WaitForOutputLine("^(HELD)$", &line, 60000)) << caller.out();
    EXPECT_EQ(cricket::FindLine(caller.out(), "^(CALL-STATE [4-9] .*)$"), "")
        << "the caller heard bob's answer before its stream was given up";
    if (row.answer_while_away) {
      testing_support::WriteWholeFile(answer, "");
      ASSERT_TRUE(answerer.WaitForOutputLine("^CALL-STATE " + answered + " (.*)$", &line, 60000))
          << answerer.out() << answerer.err();
    }
    ASSERT_TRUE(server.deafen_caller(false));
    testing_support::WriteWholeFile(caller_back, "");
    ASSERT_TRUE(caller.WaitForOutputLine("^RECONNECTED (.*)$", &line, 60000))
        << caller.out() << caller.err();
  };
  TwoHostCallResult r;
  ASSERT_TRUE(TwoHostCall(o, &r));
  EXPECT_NE(cricket::FindLine(r.caller.output, "^(PING-UNANSWERED)$"), "") << r.caller.output;
  EXPECT_EQ(cricket::FindLine(r.answerer.output, "^(CALL-LOST .*)$"), "") << r.answerer.output;
  EXPECT_EQ(cricket::FindLine(r.caller.output, "^(CALL-LOST .*)$"), "") << r.caller.output;
  EXPECT_EQ(cricket::FindLine(r.caller.output, "^CALL-LINE (.*)$"), row.caller_line)
      << r.caller.output;
  EXPECT_EQ(cricket::FindLine(r.answerer.output, "^CALL-LINE (.*)$"), row.answerer_line)
      << r.answerer.output;
  if (heard) {
    EXPECT_NE(cricket::FindLine(r.caller.output, "^(HEARING)$"), "") << r.caller.output;
  }
  std::istringstream lines(r.answerer.output);
  int rang = 0;
  for (std::string line; std::getline(lines, line);) rang += line.starts_with("CALL-STATE 2 ");
  EXPECT_EQ(rang, 1) << "the call rang at bob's again\n" << r.answerer.output;
  EXPECT_NE(r.answerer.errors.find(row.answerer_trace), std::string::npos) << r.answerer.errors;
}

const DeafRow kDeafRows[] = {
    {"accepted", "accept", false, "", "",
     "its opening came again; what it has not answered goes again"},
    {"declined", "decline", true, "bob declined the call", "You declined the call",
     "its opening came again after its end; its last word goes again"},
};

INSTANTIATE_TEST_SUITE_P(Answers, CallerDeafTest, ::testing::ValuesIn(kDeafRows),
                         [](const ::testing::TestParamInfo<DeafRow>& info) {
                           return std::string(info.param.name);
                         });

// A call that is never heard ends on both sides with a line saying how:
// the callee turned it down, nobody answered before the caller's time-out,
// or no path between the two came up (A's router drops UDP and there is no
// relay), which each side says as soon as the checks have failed, not when
// the session's connect time-out runs out.
TEST(TwoHostCall, ACallNeverHeardIsToldOnBothSides) {
  struct Row {
    const char* name;
    const char* topology;
    const char* answer;
    bool relay;
    const char* caller_line;
    const char* answerer_line;
  };
  const Row rows[] = {
      {"declined", "flat", "decline", true, "bob declined the call", "You declined the call"},
      {"not answered", "flat", "never", true, "bob did not answer the call",
       "Missed call from alice"},
      {"no path", "udpdrop", "accept", false, "The call with bob could not be connected.",
       "The call with alice could not be connected."},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    TwoHostCallOptions o;
    o.topology = row.topology;
    o.answer = row.answer;
    o.relay = row.relay;
    o.unheard = true;
    o.no_answer_ms = 3000;
    o.env = {"QUORVANE_TRACE_LEVEL=info"};
    o.caller_says = testing_support::Tone(8000 * 2, 1004, 0.316);
    o.answerer_says = testing_support::Tone(8000 * 2, 440, 0.316);
    TwoHostCallResult r;
    ASSERT_TRUE(TwoHostCall(o, &r));
    for (const auto& [side, out, line] :
         {std::make_tuple("caller", &r.caller.output, row.caller_line),
          std::make_tuple("answerer", &r.answerer.output, row.answerer_line)}) {
      SCOPED_TRACE(side);
      EXPECT_EQ(cricket::FindLine(*out, "^CALL-LINE (.*)$"), line) << *out;
      // Said once, and not said as a lost call as well.
      size_t said = 0;
      for (size_t at = out->find("CALL-LINE "); at != std::string::npos;
           at = out->find("CALL-LINE ", at + 1)) {
        ++said;
      }
      EXPECT_EQ(said, 1u) << *out;
      EXPECT_EQ(out->find("CALL-LOST "), std::string::npos) << *out;
    }
    std::printf("%s: %s / %s\n", row.name,
                cricket::FindLine(r.caller.output, "^(CALL-ENDED .*)$").c_str(),
                cricket::FindLine(r.answerer.output, "^(CALL-ENDED .*)$").c_str());
    if (std::string(row.name) == "no path") {
      const std::string traces = r.caller.errors + r.answerer.errors;
      EXPECT_NE(traces.find("no path to the peer"), std::string::npos) << traces;
    }
  }
}

// Bob answers the call's opening and none of alice's candidate messages,
// and there is no relay to fall back on, both behind NAT routers: her
// candidates do not wait for his answers, so the call connects and each
// side hears the other. Alice hangs up once bob has heard half a second of
// her tone, however long a busy machine takes to play it.
TEST(TwoHostCall, ABuddyAnsweringOnlyTheOpeningIsHeardWithoutARelay) {
  // Only a hang reaches it.
  constexpr int kHeardWithinMs = 90000;
  testing_support::ScratchFolder gates;
  const std::string hang_up = gates / "hang-up";
  TwoHostCallOptions o;
  o.topology = "nat";
  o.relay = false;
  o.talk_ms = 0;
  o.caller_args = {"--hang-up-when", hang_up};
  // Bob waits for her hang-up this long and the tool's 30 s more.
  o.answerer_args = {"--answer-only-initiate", "yes", "--talk-ms",
                     std::to_string(2 * kHeardWithinMs)};
  // Longer than the call can last: the capture file must not run out.
  o.caller_says = testing_support::Tone(8000 * 180, 1004, 0.316);
  o.answerer_says = testing_support::Tone(8000 * 180, 440, 0.316);
  o.during = [&](testing_support::PeerProcess& caller, testing_support::PeerProcess&,
                 const TwoHostCallOptions::Server& stage) {
    // Without a path the caller gives up by itself, and the wait with it.
    if (caller.WaitForOutputLine("^(HEARING)$", nullptr, 120000)) {
      testing_support::WaitUntil([&] { return LoudSamples(stage.heard_so_far("answerer")) > 4000; },
                                 std::chrono::milliseconds(kHeardWithinMs));
    }
    testing_support::WriteWholeFile(hang_up, "");
  };
  TwoHostCallResult r;
  ASSERT_TRUE(TwoHostCall(o, &r));
  EXPECT_NE(cricket::FindLine(r.answerer.output, "^(UNANSWERED .* (candidates|transport-info))$"),
            "")
      << "bob answered every candidate message:\n"
      << r.answerer.output;
  EXPECT_NE(cricket::FindLine(r.caller.output, "^(HEARING)$"), "") << r.caller.output;
  EXPECT_GT(LoudSamples(r.answerer.heard), 4000)
      << "loud samples of her tone bob heard in " << r.answerer.heard.size() / 8 << " ms";
}

// Bob accepts alice's call and talks, but answers none of her requests
// (his answer to her opening never comes, nor to her candidates): his
// accept and his own messages show he is there, so her side keeps the call
// past the requests' time-out (15 s, looked at every 5 s) to its full
// length, and each side hears the other to its end.
TEST(TwoHostCall, ABuddyWhoAnswersNoRequestButTalksKeepsTheCallToItsEnd) {
  constexpr int kTalkMs = 24000;
  TwoHostCallOptions o;
  o.talk_ms = kTalkMs;
  o.answerer_args = {"--answer-none", "yes"};
  o.caller_says = testing_support::Tone(8000 * 40, 1004, 0.316);
  o.answerer_says = testing_support::Tone(8000 * 40, 440, 0.316);
  TwoHostCallResult r;
  ASSERT_TRUE(TwoHostCall(o, &r));
  EXPECT_NE(cricket::FindLine(r.answerer.output, "^(UNANSWERED .* initiate)$"), "")
      << "bob answered alice's opening:\n"
      << r.answerer.output;
  // The caller hung up herself (ROUTE comes right before), not before.
  const size_t hang_up = r.caller.output.find("ROUTE ");
  const size_t ended =
      std::min(r.caller.output.find("CALL-STATE 10 "), r.caller.output.find("CALL-STATE 11 "));
  ASSERT_NE(hang_up, std::string::npos) << r.caller.output;
  EXPECT_LT(hang_up, ended) << "the call ended before alice hung up:\n" << r.caller.output;
  EXPECT_EQ(r.caller.output.find("did not respond"), std::string::npos) << r.caller.output;
  // Two seconds near the end of the talk, counted from the first tone
  // heard: the peer's tone is still there on both sides.
  for (const auto& [side, heard] :
       {std::make_pair("caller", &r.caller.heard), std::make_pair("answerer", &r.answerer.heard)}) {
    SCOPED_TRACE(side);
    size_t first = 0;
    while (first < heard->size() && std::abs(int{(*heard)[first]}) <= 1000) ++first;
    const size_t from = first + 8 * (kTalkMs - 5000), to = first + 8 * (kTalkMs - 3000);
    const int loud =
        to <= heard->size()
            ? LoudSamples(std::vector<int16_t>(heard->begin() + from, heard->begin() + to))
            : 0;
    EXPECT_GT(loud, 4000) << "nothing heard near the end; heard " << heard->size() / 8
                          << " ms from " << first / 8 << " ms";
  }
}

// Bob is online but sends nothing at all (his process stands still from
// before alice calls): her call ends as bob not responding, once her
// opening's answer is overdue.
TEST(TwoHostCall, ABuddyWhoSendsNothingIsToldAsNotResponding) {
  TwoHostCallOptions o;
  o.unheard = true;
  // Longer than the requests' time-out: not a call left ringing.
  o.no_answer_ms = 60000;
  o.caller_says = testing_support::Tone(8000 * 2, 1004, 0.316);
  o.answerer_says = testing_support::Tone(8000 * 2, 440, 0.316);
  pid_t bob = 0;
  o.before_call = [&bob](testing_support::PeerProcess& answerer) {
    bob = answerer.pid();
    ASSERT_EQ(kill(bob, SIGSTOP), 0);
  };
  o.during = [&bob](testing_support::PeerProcess& caller, testing_support::PeerProcess&,
                    const TwoHostCallOptions::Server&) {
    // Her verdict comes before her "CALL-ENDED", which the stage waits for.
    EXPECT_TRUE(caller.WaitForOutputLine("^CALL-LINE ", nullptr, 120000)) << caller.out();
    kill(bob, SIGCONT);
  };
  TwoHostCallResult r;
  ASSERT_TRUE(TwoHostCall(o, &r));
  EXPECT_EQ(cricket::FindLine(r.caller.output, "^CALL-LINE (.*)$"), "bob did not respond")
      << r.caller.output;
  std::printf("a buddy sending nothing: %s\n",
              cricket::FindLine(r.caller.output, "^(CALL-ENDED .*)$").c_str());
}

}  // namespace
}  // namespace voice_test
