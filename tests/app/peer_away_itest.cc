// The account's call with a buddy who is gone while the account's own
// stream stays up, against a real Prosody, with the test tool as bob on
// this host. Where alice cannot see bob's presence, the call's candidates
// wait for bob, and once their wait is given up the call ends as bob gone
// offline, never as a lost server connection; a call whose link carries
// bob's media again by then goes on (those waits count on a clock that runs
// ten times fast). Where alice sees bob's presence, his going offline ends
// a call or a share that rings at once, and a call under way as soon as
// his media has stopped, in real time; a link gone quiet while he stays
// online (alice and bob on hosts of their own) still ends by the call's own
// rule. And the server killed at the call, the account back before bob:
// its opening, sent again, waits for him, and even given up leaves the
// hang-up to reach him.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "app/hub_event.h"
#include "app/jabber.h"
#include "fileshare/file_share_client.h"
#include "fileshare/file_share_session.h"
#include "net/base/logging.h"
#include "net/base/time.h"
#include "net/xmpp/session_outbox.h"
#include "platform/wave_device.h"
#include "platform/wave_file_backend.h"
#include "tests/net/p2p/two_host_transfer.h"
#include "tests/support/account_log.h"
#include "tests/support/build_paths.h"
#include "tests/support/file_tree.h"
#include "tests/support/loopback_servers.h"
#include "tests/support/mutual_roster.h"
#include "tests/support/peer_process.h"
#include "tests/support/prosody_server.h"
#include "tests/support/scratch_folder.h"
#include "tests/support/test_ca.h"
#include "tests/support/wait_until.h"
#include "tests/support/wav_file.h"
#include "tests/support/xmpp_test_client.h"
#include "voice/call_client.h"

namespace {

using testing_support::PeerProcess;
using testing_support::WaitUntil;

constexpr char kPassword[] = "secret";

// Loud samples in the WAV file at |path|, which may still be written.
int LoudSamplesSoFar(const std::string& path) {
  const std::string bytes = testing_support::ReadWholeFile(path);
  int loud = 0;
  for (size_t at = 44; at + 1 < bytes.size(); at += 2) {
    const int16_t sample = static_cast<int16_t>(static_cast<uint8_t>(bytes[at]) |
                                                (static_cast<uint8_t>(bytes[at + 1]) << 8));
    loud += std::abs(int{sample}) > 1000;
  }
  return loud;
}

class PeerAwayTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(testing_support::TestCa::Get().ok());
    ASSERT_TRUE(scratch_.ok());
    testing_support::ProsodyOptions options;
    if (TwoHosts()) {
      net_ = std::make_unique<cricket::TwoHostNetwork>("flat");
      ASSERT_TRUE(net_->ok()) << "network namespaces are needed for this test: " << net_->reason();
      server_host_ = options.address = "203.0.113.1";
    }
    server_ = std::make_unique<testing_support::ProsodyServer>(options);
    for (const char* user : {"alice", "bob"}) ASSERT_TRUE(server_->AddUser(user, kPassword));
    {
      std::unique_ptr<cricket::InNamespace> in_public = InHost("pub");
      ASSERT_TRUE(server_->Start()) << server_->log();
    }
    settings_ = testing_support::XmppTestSettings("alice", kPassword, server_->port());
    if (net_) {
      talk_base::SocketAddress server("localhost", server_->port(), false);
      server.SetIP(ntohl(inet_addr(server_host_.c_str())));
      settings_.set_server(server);
    }
    hub_.jingle_names = testing_support::LoopbackJingleServers();
    // Long enough that no call here runs out of what is said.
    ASSERT_TRUE(testing_support::WriteWav(scratch_ / "alice-says.wav",
                                          testing_support::Tone(8000 * 120, 1004, 0.316)));
    ASSERT_TRUE(testing_support::WriteWav(scratch_ / "bob-says.wav",
                                          testing_support::Tone(8000 * 120, 440, 0.316)));
    const std::string capture = scratch_ / "alice-says.wav";
    const std::string playout = AliceHeard();
    platform::SetWaveBackendFactoryForTesting(
        [capture, playout](platform::WaveDirection direction, int,
                           int* result) -> std::unique_ptr<platform::WaveBackend> {
          platform::WaveFileBackend::Options options;
          options.path = direction == platform::WaveDirection::kCapture ? capture : playout;
          return platform::WaveFileBackend::Create(direction, options, result);
        });
    talk_base::SetTraceLevel(talk_base::TraceLevel::kInfo);
    ASSERT_TRUE(talk_base::SetTraceFile(Traces()));
  }

  void TearDown() override {
    if (jabber_) jabber_->Stop();
    talk_base::SetTraceFile("");
    talk_base::ResetTraceFromEnvironment();
    platform::SetWaveBackendFactoryForTesting(nullptr);
    if (HasFailure()) {
      std::fprintf(stderr, "account:\n%s\nbob:\n%s\n%s\n", log_ ? log_->Transcript().c_str() : "",
                   bob_ ? bob_->out().c_str() : "", bob_ ? bob_->err().c_str() : "");
    }
  }

  // Alice, bob and the server each on a host of their own, on one link,
  // instead of all on this one.
  virtual bool TwoHosts() const { return false; }
  // What this thread starts from here on runs on |host| ("a" alice's,
  // "b" bob's, "pub" the server's) while the result lives; nothing
  // without TwoHosts().
  std::unique_ptr<cricket::InNamespace> InHost(const std::string& host) {
    if (!net_) return nullptr;
    auto in = std::make_unique<cricket::InNamespace>(net_->ns(host));
    EXPECT_TRUE(in->ok()) << "cannot enter " << net_->ns(host);
    return in;
  }

  std::string AliceHeard() { return scratch_ / "alice-heard.wav"; }
  std::string BobBack() { return scratch_ / "bob-back"; }
  std::string Traces() { return scratch_ / "alice-traces.log"; }

  // Alice's session stanzas count their waits ten times fast.
  static CJabber::Timings TenTimesFast() {
    CJabber::Timings timings;
    const uint32_t start = talk_base::Time();
    timings.session_outbox_clock = [start] { return start + (talk_base::Time() - start) * 10; };
    return timings;
  }
  // Everything in real time.
  static CJabber::Timings RealTime() { return CJabber::Timings(); }

  // Alice signed in.
  void StartAlice(const CJabber::Timings& timings = TenTimesFast()) {
    jabber_ = std::make_unique<CJabber>(&hub_, &hub_, &settings_);
    jabber_->SetTimings(timings);
    log_ = std::make_unique<testing_support::AccountLog>(jabber_.get(), &hub_);
    {
      // Her threads start here, and the ones they start keep her host.
      std::unique_ptr<cricket::InNamespace> on_alices_host = InHost("a");
      jabber_->Login(false);
    }
    ASSERT_GE(log_->WaitFor("^logged in$|^logged out "), 0) << log_->Transcript();
    ASSERT_GE(log_->Find("^logged in$"), 0) << log_->Transcript();
    ASSERT_TRUE(WaitUntil([&] { return jabber_->GetPortAllocator() != nullptr; }));
  }

  // Bob, the tool, answers the call (or takes |role|); his server
  // connection runs through |proxy| when given, and once lost he signs in
  // again only when BobBack() exists. |more| goes to the tool before its
  // role.
  void StartBob(PeerProcess* proxy,
                const std::vector<std::string>& role = {"--role", "voice-answer", "--answer",
                                                        "accept"},
                const std::vector<std::string>& more = {}) {
    std::string server = server_host_ + ":" + std::to_string(server_->port());
    if (proxy) {
      ASSERT_TRUE(proxy->Start({"/usr/bin/python3",
                                testing_support::SourcePath("tests/tools/delay_proxy.py"),
                                "127.0.0.1", "127.0.0.1", std::to_string(server_->port()), "0"}));
      std::string port;
      ASSERT_TRUE(proxy->WaitForOutputLine("^LISTENING ([0-9]+)$", &port)) << proxy->err();
      server = "127.0.0.1:" + port;
    }
    std::vector<std::string> argv;
    if (net_) argv = {"ip", "netns", "exec", net_->ns("b")};
    argv.insert(argv.end(),
                {"env", "QUORVANE_AUDIO_BACKEND=file",
                 "QUORVANE_AUDIO_CAPTURE_FILE=" + (scratch_ / "bob-says.wav"),
                 "QUORVANE_AUDIO_PLAYOUT_FILE=" + (scratch_ / "bob-heard.wav"),
                 "QUORVANE_HOME=" + (scratch_ / "bob-home"), testing_support::JinglePeerPath(),
                 "--server", server, "--user", "bob", "--password", kPassword, "--talk-ms",
                 "300000", "--reconnect", "yes", "--sign-in-when", BobBack()});
    argv.insert(argv.end(), more.begin(), more.end());
    argv.insert(argv.end(), role.begin(), role.end());
    bob_ = std::make_unique<PeerProcess>();
    ASSERT_TRUE(bob_->Start(argv));
    // Only a side that waits for the other says it is ready.
    if (role[1] == "voice-call" || role[1] == "share-offer") return;
    ASSERT_TRUE(bob_->WaitForOutputLine("^READY (.*)$", &bob_jid_)) << bob_->out() << bob_->err();
  }

  // Alice calls bob and hears him.
  void CallBob() {
    jabber_->MakeCall(buzz::Jid(bob_jid_));
    ASSERT_TRUE(WaitUntil([&] { return LoudSamplesSoFar(AliceHeard()) > 4000; }))
        << "alice never heard bob";
  }

  // How the calls ended so far: "lost: TEXT" for a call lost, "unheard:
  // TEXT" for one that ended before it was heard, "not connected", and
  // "ended" for the end of a call's session; a share's state as "share:
  // TEXT" when it failed, else "share state N". The moment of the first
  // end is kept.
  std::vector<std::string> CallEnds() {
    for (HubEvent& event : hub_.TakeEvents()) {
      const size_t before = ends_.size();
      const auto* trouble = event.Get<CallTroubleEvent>();
      if (trouble && event.message == kMsgCallLost) {
        ends_.push_back("lost: " + trouble->text.toStdString());
      } else if (const auto* end = event.Get<CallEndEvent>()) {
        ends_.push_back("unheard: " + CallEndText(end->end, end->peer.node()));
      } else if (event.message == kMsgCallNotConnected) {
        ends_.push_back("not connected");
      } else if (event.message == kMsgIncomingCall || event.message == kMsgFileShareOffer) {
        asked_ = true;
      } else if (const auto* share = event.Get<FileShareStateEvent>()) {
        ends_.push_back(share->state == kShareFailed
                            ? "share: " + cricket::FileShareEndText(
                                              static_cast<cricket::FileShareEnd>(share->end),
                                              share->peer.node(), share->end_detail)
                            : "share state " + std::to_string(share->state));
      } else if (event.message == kMsgCallEnded || event.message == kMsgCallPeerHungUp) {
        ends_.push_back("ended");
      }
      if (before == 0 && ends_.size() == 1) first_end_ = std::chrono::steady_clock::now();
    }
    return ends_;
  }

  bool Traced(const std::string& text) {
    return testing_support::ReadWholeFile(Traces()).find(text) != std::string::npos;
  }
  // Alice's trace lines that match |pattern|.
  int TracedLines(const std::string& pattern) {
    std::istringstream lines(testing_support::ReadWholeFile(Traces()));
    const std::regex re(pattern);
    int count = 0;
    for (std::string line; std::getline(lines, line);) count += std::regex_search(line, re);
    return count;
  }

  // Bob answers none of alice's requests (her opening's answer is lost
  // with the server, as when it is killed at his accept), and tells which
  // of them reach him. Alice calls him and hears him; her request
  // time-outs are never looked at, so her opening waits for its answer
  // however long the call takes to set up. Then the server is killed and
  // started again, and alice signs in before bob, who stays away: her
  // opening goes again on her new stream, and is refused as bob not there.
  // The id of the call's session.
  std::string RestartTheServerAtTheCallWithBobAway() {
    CJabber::Timings timings;
    timings.poll_ms = 600000;
    timings.session_outbox_clock = [this] { return talk_base::Time() + skipped_ms_.load(); };
    StartAlice(timings);
    if (HasFatalFailure()) return "";
    StartBob(nullptr, {"--role", "voice-answer", "--answer", "accept"},
             {"--answer-none", "yes", "--report-requests", "yes"});
    if (HasFatalFailure()) return "";
    CallBob();
    if (HasFatalFailure()) return "";
    std::string session;
    EXPECT_TRUE(bob_->WaitForOutputLine("^HEARD-REQUEST [^ ]+ initiate (.*)$", &session))
        << bob_->out();
    const size_t before = log_->size();
    server_->Kill();
    EXPECT_GE(log_->WaitFor("^logged out ", before), 0) << log_->Transcript();
    jabber_->Suspend();
    EXPECT_TRUE(server_->Start()) << server_->log();
    const size_t again = log_->size();
    jabber_->Login(false);
    EXPECT_GE(log_->WaitFor("^logged in$|^logged out ", again), 0) << log_->Transcript();
    EXPECT_GE(log_->Find("^logged in$", again), 0) << log_->Transcript();
    return session;
  }

  // How often alice's |type| to bob was refused as bob not there.
  int RefusedAsNotThere(const std::string& type) {
    return TracedLines("\\(" + type + "\\) to bob@[^ ]*: the peer is not there");
  }

  std::atomic<uint32_t> skipped_ms_{0};

  testing_support::ScratchFolder scratch_;
  std::unique_ptr<testing_support::ProsodyServer> server_;
  testing_support::RecordingHub hub_;
  buzz::XmppClientSettings settings_;
  std::unique_ptr<CJabber> jabber_;
  std::unique_ptr<testing_support::AccountLog> log_;
  std::unique_ptr<PeerProcess> bob_;

  std::unique_ptr<cricket::TwoHostNetwork> net_;
  std::string server_host_ = "127.0.0.1";
  std::string bob_jid_;
  std::vector<std::string> ends_;
  // Alice was asked to take a call or an offer.
  bool asked_ = false;
  std::chrono::steady_clock::time_point first_end_;
};

// Bob's host goes at once (killed) in the middle of a call: his link to
// alice falls silent, her channel looks for a new path and its candidates
// wait for bob, whom the server no longer has. Her own stream stays up all
// along, so once their wait is given up the call says bob went offline, not
// that the server connection was lost.
TEST_F(PeerAwayTest, ACallWithABuddyAwayWhileOurStreamIsUpEndsAsTheBuddyGoneOffline) {
  ASSERT_NO_FATAL_FAILURE(StartAlice());
  ASSERT_NO_FATAL_FAILURE(StartBob(nullptr));
  ASSERT_NO_FATAL_FAILURE(CallBob());
  kill(bob_->pid(), SIGKILL);
  ASSERT_TRUE(WaitUntil([&] { return CallEnds().size() >= 2; }, std::chrono::minutes(2)))
      << "the call never ended";
  EXPECT_EQ(CallEnds(),
            (std::vector<std::string>{std::string("lost: ") + CallClient::kPeerOffline, "ended"}))
      << "told with the wrong words";
  EXPECT_EQ(jabber_->GetState(), kAccountSignedIn) << "alice's own stream went";
  EXPECT_TRUE(Traced("given up without a way to their peers"))
      << "the call ended some other way than by the give-up";
}

// Bob's server connection goes for good (his proxy is gone) while his host
// stays; he stands still for a few seconds, long enough for alice's channel
// to look for a new path, whose candidates wait for bob. He comes back on
// the same link and his media flows again: the give-up of those candidates
// leaves the call to its link, which carries it on.
TEST_F(PeerAwayTest, ACallWhoseMediaFlowsLivesOnWhenAStanzaForTheBuddyIsGivenUp) {
  ASSERT_NO_FATAL_FAILURE(StartAlice());
  PeerProcess proxy;
  ASSERT_NO_FATAL_FAILURE(StartBob(&proxy));
  ASSERT_NO_FATAL_FAILURE(CallBob());
  proxy.Stop();
  ASSERT_TRUE(bob_->WaitForOutputLine("^(HELD)$", nullptr)) << bob_->out();
  kill(bob_->pid(), SIGSTOP);
  // The channel gives the path up after 5 s without answers.
  ASSERT_TRUE(WaitUntil([&] { return Traced("the peer is not there"); }, std::chrono::minutes(1)))
      << "no stanza of the call waited for bob";
  kill(bob_->pid(), SIGCONT);
  ASSERT_TRUE(WaitUntil([&] { return Traced("given up without a way to their peers"); },
                        std::chrono::minutes(2)))
      << "the stanzas for bob were never given up";
  const int heard = LoudSamplesSoFar(AliceHeard());
  EXPECT_TRUE(WaitUntil([&] { return LoudSamplesSoFar(AliceHeard()) > heard + 8000; }))
      << "alice no longer hears bob after the give-up";
  EXPECT_EQ(CallEnds(), std::vector<std::string>{}) << "the call ended while its media flowed";
  EXPECT_TRUE(Traced("the call goes on over its link"));
}

// The server is killed at alice's call and she is back before bob: her
// opening, whose answer the server took with it, goes again and is refused
// as bob not there, though bob heard it and took the call. It waits and goes
// again like her other requests, the call going on meanwhile over its link,
// and reaches bob once he is back; her hang-up then ends the call on both
// sides as a hang-up.
TEST_F(PeerAwayTest, AnOpeningSentAgainBeforeTheBuddyIsBackWaitsForHimAndTheCallGoesOn) {
  const std::string session = RestartTheServerAtTheCallWithBobAway();
  ASSERT_FALSE(HasFatalFailure());
  ASSERT_FALSE(session.empty());
  // Refused, and tried again: it still waits for bob.
  ASSERT_TRUE(WaitUntil([&] { return RefusedAsNotThere("initiate") >= 2; }))
      << "the opening was not tried again; the call's ends: " << testing::PrintToString(CallEnds());
  EXPECT_EQ(CallEnds(), std::vector<std::string>{}) << "the call ended while bob was away";
  testing_support::WriteWholeFile(BobBack(), "");
  ASSERT_TRUE(bob_->WaitForOutputLine("^(RECONNECTED .*)$", nullptr)) << bob_->out();
  EXPECT_TRUE(bob_->WaitForOutputLine("^HEARD-REQUEST [^ ]+ initiate (" + session + ")$", nullptr))
      << "the opening never reached bob again:\n"
      << bob_->out();
  const int heard = LoudSamplesSoFar(AliceHeard());
  EXPECT_TRUE(WaitUntil([&] { return LoudSamplesSoFar(AliceHeard()) > heard + 8000; }))
      << "alice no longer hears bob";
  jabber_->HangUp(buzz::Jid(bob_jid_));
  EXPECT_TRUE(bob_->WaitForOutputLine("^(CALL-STATE 11 .*)$", nullptr)) << bob_->out();
  EXPECT_TRUE(WaitUntil([&] { return !CallEnds().empty(); }));
  EXPECT_EQ(CallEnds(), std::vector<std::string>{"ended"});
  EXPECT_EQ(bob_->out().find("CALL-LOST "), std::string::npos) << bob_->out();
}

// The same, but bob stays away past the bounds of waiting (alice's clock
// jumps them): her opening is given up, and yet her hang-up, which waits
// for bob, reaches him once he is back: the peer heard the first copy, and
// the session's last word is his.
TEST_F(PeerAwayTest, AnOpeningSentAgainAndGivenUpStillLetsTheHangUpReachTheBuddy) {
  const std::string session = RestartTheServerAtTheCallWithBobAway();
  ASSERT_FALSE(HasFatalFailure());
  ASSERT_FALSE(session.empty());
  ASSERT_TRUE(WaitUntil([&] { return RefusedAsNotThere("initiate") >= 1; }))
      << "the opening was not tried again; the call's ends: " << testing::PrintToString(CallEnds());
  skipped_ms_ += cricket::SessionOutbox::kMaxWaitMs;
  ASSERT_TRUE(WaitUntil([&] {
    return Traced("given up without a way to their peers") || !CallEnds().empty();
  })) << "the opening was never given up";
  jabber_->HangUp(buzz::Jid(bob_jid_));
  ASSERT_TRUE(WaitUntil([&] { return RefusedAsNotThere("terminate") >= 1; }))
      << "the hang-up never went to bob";
  testing_support::WriteWholeFile(BobBack(), "");
  EXPECT_TRUE(bob_->WaitForOutputLine("^(CALL-STATE 11 .*)$", nullptr, 60000)) << bob_->out();
  EXPECT_EQ(bob_->out().find("CALL-LOST "), std::string::npos) << bob_->out();
}

// Alice and bob see each other's presence; everything in real time.
struct GoneRow {
  const char* name;
  // Else bob calls alice, who lets it ring.
  bool alice_calls;
  // Else once alice hears bob.
  bool while_ringing;
  // The end came before this, counted from the call when alice calls and
  // it rings (the ring's limit is 20 s), else from bob's end (the silence
  // rule takes 50 s and more), with a margin for a loaded machine.
  int before_ms;
};

// Alice and bob in each other's roster, each seeing the other.
class SeenGoneTest : public PeerAwayTest {
 protected:
  void SetUp() override {
    PeerAwayTest::SetUp();
    if (HasFatalFailure()) return;
    ASSERT_NO_FATAL_FAILURE(BuildMutualRoster());
  }

  void BuildMutualRoster() {
    std::unique_ptr<cricket::InNamespace> in_public = InHost("pub");
    testing_support::BuildMutualRoster(server_host_, server_->port(), kPassword, "alice", "bob");
  }
};

void PrintTo(const GoneRow& row, std::ostream* out) { *out << row.name; }

class PeerSeenGoneTest : public SeenGoneTest, public ::testing::WithParamInterface<GoneRow> {};

// Bob's program is killed: his server says so to alice at once, and her
// call with him ends then as bob gone offline, whether it rang on either
// side or was under way (as soon as his media has stopped): never by the
// ring's 20 s limit or the 50 s silence rule, and never in other words.
TEST_P(PeerSeenGoneTest, ABuddyKilledEndsTheCallAsGoneOffline) {
  const GoneRow& row = GetParam();
  ASSERT_NO_FATAL_FAILURE(StartAlice(RealTime()));
  using Clock = std::chrono::steady_clock;
  Clock::time_point from;
  if (row.alice_calls) {
    ASSERT_NO_FATAL_FAILURE(StartBob(
        nullptr, {"--role", "voice-answer", "--answer", row.while_ringing ? "never" : "accept"}));
    from = Clock::now();
    if (row.while_ringing) {
      jabber_->MakeCall(buzz::Jid(bob_jid_));
      ASSERT_TRUE(bob_->WaitForOutputLine("^CALL-STATE 2 (.*)$", nullptr)) << bob_->out();
    } else {
      ASSERT_NO_FATAL_FAILURE(CallBob());
    }
  } else {
    ASSERT_NO_FATAL_FAILURE(
        StartBob(nullptr, {"--role", "voice-call", "--peer", "alice@localhost/test"}));
    from = Clock::now();
    ASSERT_TRUE(WaitUntil([&] {
      CallEnds();
      return asked_;
    })) << "bob's call never rang for alice";
  }
  // As filed: some seconds into the ring.
  if (row.while_ringing) std::this_thread::sleep_for(std::chrono::seconds(4));
  ASSERT_EQ(CallEnds(), std::vector<std::string>{}) << "the call ended before bob went";
  const bool counted_from_the_call = row.alice_calls && row.while_ringing;
  if (!counted_from_the_call) from = Clock::now();
  kill(bob_->pid(), SIGKILL);
  ASSERT_TRUE(WaitUntil([&] { return CallEnds().size() >= 2; }, std::chrono::minutes(2)))
      << "the call never ended: " << testing::PrintToString(CallEnds());
  EXPECT_EQ(CallEnds(),
            (std::vector<std::string>{std::string("lost: ") + CallClient::kPeerOffline, "ended"}))
      << "told with the wrong words";
  const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(first_end_ - from);
  EXPECT_LT(took.count(), row.before_ms) << "ended only " << took.count() << " ms after "
                                         << (counted_from_the_call ? "the call" : "bob went");
  EXPECT_EQ(jabber_->GetState(), kAccountSignedIn) << "alice's own stream went";
}

const GoneRow kGoneRows[] = {
    {"callee_killed_while_ringing", true, true, 15000},
    {"caller_killed_while_ringing", false, true, 40000},
    {"killed_while_talking", true, false, 40000},
};

INSTANTIATE_TEST_SUITE_P(Rows, PeerSeenGoneTest, ::testing::ValuesIn(kGoneRows),
                         [](const ::testing::TestParamInfo<GoneRow>& info) {
                           return std::string(info.param.name);
                         });

// Bob's program is killed while a share between the two is still being set
// up (the other side is asked): the share ends at once as bob gone
// offline, on alice's side.
struct ShareGoneRow {
  const char* name;
  // Else bob offers alice, who is asked.
  bool alice_offers;
};

void PrintTo(const ShareGoneRow& row, std::ostream* out) { *out << row.name; }

class ShareSeenGoneTest : public SeenGoneTest,
                          public ::testing::WithParamInterface<ShareGoneRow> {};

TEST_P(ShareSeenGoneTest, AShareBeingSetUpWithABuddyKilledEndsAsGoneOffline) {
  const ShareGoneRow& row = GetParam();
  ASSERT_NO_FATAL_FAILURE(StartAlice(RealTime()));
  const std::string base = scratch_ / "offered";
  testing_support::WriteWholeFile(base + "/a.txt", "some words\n");
  if (row.alice_offers) {
    ASSERT_NO_FATAL_FAILURE(StartBob(
        nullptr, {"--role", "share-receive", "--answer", "never", "--into", scratch_ / "bob-got"}));
    jabber_->SendFiles(buzz::Jid(bob_jid_), base, {"a.txt"}, {});
    ASSERT_TRUE(bob_->WaitForOutputLine("^(SHARE-OFFER .*)$", nullptr)) << bob_->out();
  } else {
    ASSERT_NO_FATAL_FAILURE(
        StartBob(nullptr, {"--role", "share-offer", "--peer", "alice@localhost/test", "--base",
                           base, "--files", "a.txt"}));
    ASSERT_TRUE(WaitUntil([&] {
      CallEnds();
      return asked_;
    })) << "bob's offer never reached alice";
  }
  ASSERT_EQ(CallEnds(), std::vector<std::string>{}) << "the share ended before bob went";
  const auto killed = std::chrono::steady_clock::now();
  kill(bob_->pid(), SIGKILL);
  ASSERT_TRUE(WaitUntil([&] { return !CallEnds().empty(); }, std::chrono::minutes(2)))
      << "the share never ended";
  EXPECT_EQ(CallEnds(), std::vector<std::string>{"share: bob went offline"})
      << "told with the wrong words";
  const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(first_end_ - killed);
  // Before any of the session's own time-outs would have.
  EXPECT_LT(took.count(), 10000) << "ended only " << took.count() << " ms after bob went";
}

const ShareGoneRow kShareGoneRows[] = {
    {"receiver_killed_while_asked", true},
    {"offerer_killed_while_asked", false},
};

INSTANTIATE_TEST_SUITE_P(Rows, ShareSeenGoneTest, ::testing::ValuesIn(kShareGoneRows),
                         [](const ::testing::TestParamInfo<ShareGoneRow>& info) {
                           return std::string(info.param.name);
                         });

// Bob's server connection goes for good (his proxy is gone) while his
// program talks on over the call's link: alice sees him go offline, and the
// call goes on, well past the time his media would have had to stop.
TEST_F(SeenGoneTest, ACallWhoseMediaFlowsGoesOnWhenTheBuddyIsSeenGone) {
  ASSERT_NO_FATAL_FAILURE(StartAlice(RealTime()));
  PeerProcess proxy;
  ASSERT_NO_FATAL_FAILURE(StartBob(&proxy));
  ASSERT_NO_FATAL_FAILURE(CallBob());
  proxy.Stop();
  ASSERT_GE(log_->WaitFor("^presence bob@localhost/test unavailable$"), 0) << log_->Transcript();
  const int heard = LoudSamplesSoFar(AliceHeard());
  // Twice the silence that would end it, in bob's sound heard since.
  EXPECT_TRUE(WaitUntil(
      [&] {
        return LoudSamplesSoFar(AliceHeard()) > heard + 2 * 8 * CallClient::kPeerGoneSilenceMs;
      },
      std::chrono::minutes(1)))
      << "alice no longer hears bob once he went offline";
  EXPECT_EQ(CallEnds(), std::vector<std::string>{}) << "the call ended while its media flowed";
  EXPECT_TRUE(Traced("the call goes on over its link"));
}

// Bob calls alice and mutes himself: no sound of his comes any more, but
// his program answers on the call's link. His server connection then goes
// for good: alice sees him go offline, and the call goes on, well past the
// silence that would have ended it had his link gone quiet too.
TEST_F(SeenGoneTest, AMutedBuddyWhoseLinkAnswersKeepsTheCallWhenSeenGone) {
  ASSERT_NO_FATAL_FAILURE(StartAlice(RealTime()));
  PeerProcess proxy;
  ASSERT_NO_FATAL_FAILURE(
      StartBob(&proxy, {"--role", "voice-call", "--peer", "alice@localhost/test", "--mute-at-ms",
                        "0", "--mute-ms", "300000"}));
  ASSERT_TRUE(WaitUntil([&] {
    CallEnds();
    return asked_;
  })) << "bob's call never rang for alice";
  jabber_->AcceptCall(buzz::Jid("bob@localhost/test"));
  ASSERT_TRUE(bob_->WaitForOutputLine("^(MUTED)$", nullptr)) << bob_->out() << bob_->err();
  proxy.Stop();
  ASSERT_GE(log_->WaitFor("^presence bob@localhost/test unavailable$"), 0) << log_->Transcript();
  ASSERT_TRUE(WaitUntil([&] { return Traced("the call goes on over its link"); }))
      << "the call was never looked at";
  // Twice the silence that would end it.
  std::this_thread::sleep_for(std::chrono::milliseconds(2 * CallClient::kPeerGoneSilenceMs));
  EXPECT_EQ(CallEnds(), std::vector<std::string>{}) << "the call ended while bob's link answered";
}

// Alice and bob each on a host of their own.
class LinkCutTest : public SeenGoneTest {
 protected:
  bool TwoHosts() const override { return true; }
};

// The link between alice's and bob's hosts goes quiet while both stay
// signed in and available to each other: nothing says bob went, and the
// call ends by its own rule for a link gone silent, as its connection lost,
// never as bob gone offline.
TEST_F(LinkCutTest, ACallWhoseLinkIsCutWhileTheBuddyStaysOnlineEndsAsItsConnectionLost) {
  ASSERT_NO_FATAL_FAILURE(StartAlice(RealTime()));
  ASSERT_NO_FATAL_FAILURE(StartBob(nullptr));
  ASSERT_NO_FATAL_FAILURE(CallBob());
  // Only what goes between the two hosts: the server stays in reach of both.
  for (auto [host, other] : {std::pair{"a", "203.0.113.20"}, std::pair{"b", "203.0.113.10"}}) {
    const std::string command =
        "ip netns exec " + net_->ns(host) + " iptables -I OUTPUT 1 -d " + other + " -j DROP";
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
  }
  ASSERT_TRUE(WaitUntil([&] { return CallEnds().size() >= 2; }, std::chrono::minutes(3)))
      << "the call never ended: " << testing::PrintToString(CallEnds());
  std::vector<std::string> ends = CallEnds();
  std::sort(ends.begin(), ends.end());
  EXPECT_EQ(ends, (std::vector<std::string>{"ended",
                                            std::string("lost: ") + CallClient::kConnectionLost}))
      << "told with the wrong words";
  EXPECT_LT(log_->Find("^presence bob@localhost/test unavailable$"), 0)
      << "bob went offline after all: " << log_->Transcript();
  EXPECT_EQ(jabber_->GetState(), kAccountSignedIn) << "alice's own stream went";
}

}  // namespace
