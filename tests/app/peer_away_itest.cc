// The account's call with a buddy who is gone while the account's own
// stream stays up, against a real Prosody, with the test tool as bob on
// this host. Where alice cannot see bob's presence, the call's candidates
// wait for bob, and once their wait is given up the call ends as bob gone
// offline, never as a lost server connection; a call whose link carries
// bob's media again by then goes on (those waits count on a clock that runs
// ten times fast). Where alice sees bob's presence, his going offline ends
// a call or a share that rings once he is not back within the grace, and a
// call under way as soon as his media has stopped, in real time; back
// within the grace (his connection dropped and he signed in again), nothing
// ends; a link gone quiet while he stays online (alice and bob on hosts of
// their own) still ends by the call's own rule. And the server killed at the
// call or a share, the account back before bob: the call's opening, sent
// again, waits for him, and even given up leaves the hang-up to reach him;
// the share, told by the server that nobody of bob's is there, waits for
// him and the file arrives whole. And a call that rings or a share that is
// asked ended on one side while the other could not hear of it (bob away
// past the grace, or his ring bound run out): each side reads why, and
// what bob says of the ended session once back is answered with its last
// word.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <ostream>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "app/hub_event.h"
#include "app/jabber.h"
#include "app/notification_info.h"
#include "app/session_peers.h"
#include "fileshare/file_share_client.h"
#include "fileshare/file_share_session.h"
#include "net/base/logging.h"
#include "net/base/time.h"
#include "net/p2p/session_manager.h"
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
#include "voice/call.h"
#include "voice/call_client.h"

namespace {

using testing_support::PeerProcess;
using testing_support::WaitUntil;

using testing_support::kPassword;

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

// A parameterised row's test name: its own name.
template <class Row>
std::string RowName(const ::testing::TestParamInfo<Row>& info) {
  return info.param.name;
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
  std::string BobTraces() { return scratch_ / "bob-traces.log"; }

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
    argv.insert(argv.end(), {"env",
                             "QUORVANE_AUDIO_BACKEND=file",
                             "QUORVANE_AUDIO_CAPTURE_FILE=" + (scratch_ / "bob-says.wav"),
                             "QUORVANE_AUDIO_PLAYOUT_FILE=" + (scratch_ / "bob-heard.wav"),
                             "QUORVANE_HOME=" + (scratch_ / "bob-home"),
                             "QUORVANE_TRACE_LEVEL=info",
                             "QUORVANE_TRACE_FILE=" + BobTraces(),
                             testing_support::JinglePeerPath(),
                             "--server",
                             server,
                             "--user",
                             "bob",
                             "--password",
                             kPassword,
                             "--talk-ms",
                             "300000",
                             "--reconnect",
                             "yes",
                             "--sign-in-when",
                             BobBack()});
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
        if (const auto* offer = event.Get<FileShareOfferEvent>()) {
          asked_share_ = offer->offer->session_id;
        }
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
  // Alice was asked to take a call or an offer; the offer's session id.
  bool asked_ = false;
  int asked_share_ = -1;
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
  // it rings (4 s of ring and the grace, against the ring's limit of 20 s),
  // else from bob's end (the silence rule takes 50 s and more), with a
  // margin for a loaded machine.
  int before_ms;
  // How alice is told of the end: a call of hers, or one she took, as lost
  // with bob gone offline; one that rang at hers as missed (bob gave up).
  const char* told;
};

void PrintTo(const GoneRow& row, std::ostream* out) { *out << row.name; }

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

class PeerSeenGoneTest : public SeenGoneTest, public ::testing::WithParamInterface<GoneRow> {};

// Bob's program is killed: his server says so to alice at once, and her
// call with him ends once he is not back within the grace, whether it rang
// on either side or was under way (as soon as his media has stopped): never
// by the ring's 20 s limit or the 50 s silence rule. It is told as bob gone
// offline, but for his call that rang at alice's: a caller gone gave up,
// and the call is a missed one.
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
  EXPECT_EQ(CallEnds(), (std::vector<std::string>{row.told, "ended"}))
      << "told with the wrong words";
  const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(first_end_ - from);
  EXPECT_LT(took.count(), row.before_ms) << "ended only " << took.count() << " ms after "
                                         << (counted_from_the_call ? "the call" : "bob went");
  EXPECT_EQ(jabber_->GetState(), kAccountSignedIn) << "alice's own stream went";
}

static_assert(4000 + SessionPeers::kGraceMs < 15000, "the ring's end must tell the grace apart");
constexpr char kToldGoneOffline[] = "lost: the buddy went offline";
const GoneRow kGoneRows[] = {
    {"callee_killed_while_ringing", true, true, 15000, kToldGoneOffline},
    {"caller_killed_while_ringing", false, true, 40000, "unheard: Missed call from bob"},
    {"killed_while_talking", true, false, 40000, kToldGoneOffline},
};

INSTANTIATE_TEST_SUITE_P(Rows, PeerSeenGoneTest, ::testing::ValuesIn(kGoneRows), RowName<GoneRow>);

// Bob's program is killed while a share between the two is still being set
// up (the other side is asked): the share ends as bob gone offline, on
// alice's side, once he is not back within the grace.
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
  // By the grace, before any of the session's own time-outs would have.
  static_assert(SessionPeers::kGraceMs < 10000);
  EXPECT_LT(took.count(), 10000) << "ended only " << took.count() << " ms after bob went";
}

const ShareGoneRow kShareGoneRows[] = {
    {"receiver_killed_while_asked", true},
    {"offerer_killed_while_asked", false},
};

INSTANTIATE_TEST_SUITE_P(Rows, ShareSeenGoneTest, ::testing::ValuesIn(kShareGoneRows),
                         RowName<ShareGoneRow>);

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

// A share between alice and bob, each seeing the other: who offers, and
// the file that goes.
class ShareBetweenTest : public SeenGoneTest {
 protected:
  // Bob's role for a share that alice (else bob) offers; a receiving bob
  // takes the offer once AnswerGate() exists.
  std::vector<std::string> ShareRole(bool alice_offers) {
    testing_support::WriteWholeFile(Offered(), FileBody());
    if (alice_offers) {
      return {"--role",        "share-receive", "--into", scratch_ / "bob-got",
              "--answer-when", AnswerGate()};
    }
    return {"--role", "share-offer",        "--peer",  "alice@localhost/test",
            "--base", scratch_ / "offered", "--files", "a.bin"};
  }
  // Alice offers to bob and bob is asked, or bob offers and alice is asked.
  void OfferAndAsk(bool alice_offers) {
    if (alice_offers) {
      jabber_->SendFiles(buzz::Jid(bob_jid_), scratch_ / "offered", {"a.bin"}, {});
      ASSERT_TRUE(bob_->WaitForOutputLine("^(SHARE-OFFER .*)$", nullptr)) << bob_->out();
    } else {
      ASSERT_TRUE(WaitUntil([&] {
        CallEnds();
        return asked_share_ >= 0;
      })) << "bob's offer never reached alice";
    }
  }
  // A share or a call with bob, which alice (else bob) starts: the share is
  // asked for, the call rings at the one called.
  void Begin(bool share, bool alice_starts) {
    if (share) {
      ASSERT_NO_FATAL_FAILURE(OfferAndAsk(alice_starts));
    } else if (alice_starts) {
      jabber_->MakeCall(buzz::Jid(bob_jid_));
      ASSERT_TRUE(bob_->WaitForOutputLine("^CALL-STATE 2 (.*)$", nullptr)) << bob_->out();
    } else {
      ASSERT_TRUE(WaitUntil([&] {
        CallEnds();
        return asked_;
      })) << "bob's call never rang for alice";
    }
  }
  // The one asked takes the offer.
  void Take(bool alice_offers) {
    if (alice_offers) {
      testing_support::WriteWholeFile(AnswerGate(), "");
    } else {
      jabber_->AcceptFileShare(asked_share_, scratch_ / "alice-got");
    }
  }
  // The share ends, complete on alice's side, and the file is whole where
  // it went.
  void ExpectWhole(bool alice_offers) {
    ASSERT_TRUE(WaitUntil(
        [&] {
          const std::vector<std::string> ends = CallEnds();
          return !ends.empty() &&
                 ends.back() != "share state " + std::to_string(kShareTransferStarted);
        },
        std::chrono::minutes(2)))
        << "the share never ended: " << testing::PrintToString(CallEnds());
    EXPECT_EQ(CallEnds(),
              (std::vector<std::string>{"share state " + std::to_string(kShareTransferStarted),
                                        "share state " + std::to_string(kShareCompleted)}));
    const std::string arrived =
        (alice_offers ? scratch_ / "bob-got" : scratch_ / "alice-got") + "/a.bin";
    ASSERT_TRUE(WaitUntil([&] { return bob_->WaitForOutputLine("^(DONE)$", nullptr, 10); }))
        << bob_->out();
    EXPECT_TRUE(testing_support::ReadWholeFile(arrived) == FileBody()) << "the file is not whole";
    EXPECT_NE(bob_->out().find("SHARE-CODE 7"), std::string::npos) << bob_->out();
  }

  std::string Offered() { return scratch_ / "offered/a.bin"; }
  std::string AnswerGate() { return scratch_ / "answer"; }
  static std::string FileBody() {
    std::string body(256 * 1024, '\0');
    for (size_t i = 0; i < body.size(); ++i) body[i] = static_cast<char>((i * 7919) >> 3);
    return body;
  }
};

// Who offers the share.
struct ShareRestartRow {
  const char* name;
  bool alice_offers;
};

void PrintTo(const ShareRestartRow& row, std::ostream* out) { *out << row.name; }

class ShareServerRestartTest : public ShareBetweenTest,
                               public ::testing::WithParamInterface<ShareRestartRow> {};

// The server is killed while a share between the two is being set up, and
// alice signs in again before bob, who stays away: the server answers her
// probe for bob with an unavailable presence of his bare JID, which says
// nothing of bob's own going. The share waits for him (receiving, alice
// takes the offer while he is away), and once he is back and the offer is
// taken the file arrives whole.
TEST_P(ShareServerRestartTest, AShareBeingSetUpWaitsForTheBuddyBackAfterTheServer) {
  const ShareRestartRow& row = GetParam();
  ASSERT_NO_FATAL_FAILURE(StartAlice(RealTime()));
  ASSERT_NO_FATAL_FAILURE(StartBob(nullptr, ShareRole(row.alice_offers)));
  ASSERT_NO_FATAL_FAILURE(OfferAndAsk(row.alice_offers));
  ASSERT_EQ(CallEnds(), std::vector<std::string>{}) << "the share ended before the server went";
  const size_t before = log_->size();
  server_->Kill();
  ASSERT_GE(log_->WaitFor("^logged out ", before), 0) << log_->Transcript();
  ASSERT_TRUE(bob_->WaitForOutputLine("^(HELD)$", nullptr)) << bob_->out();
  jabber_->Suspend();
  ASSERT_TRUE(server_->Start()) << server_->log();
  const size_t again = log_->size();
  jabber_->Login(false);
  ASSERT_GE(log_->WaitFor("^logged in$|^logged out ", again), 0) << log_->Transcript();
  ASSERT_GE(log_->Find("^logged in$", again), 0) << log_->Transcript();
  ASSERT_GE(log_->WaitFor("^presence bob@localhost unavailable$", again), 0)
      << "the server never answered the probe for bob: " << log_->Transcript();
  if (!row.alice_offers) Take(row.alice_offers);
  testing_support::WriteWholeFile(BobBack(), "");
  ASSERT_TRUE(bob_->WaitForOutputLine("^(RECONNECTED .*)$", nullptr)) << bob_->out();
  if (row.alice_offers) Take(row.alice_offers);
  ExpectWhole(row.alice_offers);
}

const ShareRestartRow kShareRestartRows[] = {
    {"we_offer", true},
    {"we_receive", false},
};

INSTANTIATE_TEST_SUITE_P(Rows, ShareServerRestartTest, ::testing::ValuesIn(kShareRestartRows),
                         RowName<ShareRestartRow>);

// A call or a share, and who starts it (the other is asked).
struct ReconnectRow {
  const char* name;
  bool share;
  bool alice_starts;
};

void PrintTo(const ReconnectRow& row, std::ostream* out) { *out << row.name; }

class ReconnectTest : public ShareBetweenTest,
                      public ::testing::WithParamInterface<ReconnectRow> {};

// While the call rings or the offer stands, bob's server connection drops
// and he signs in again under the same full JID a second later, his side of
// the session going on. Alice sees him go and come back within the grace:
// nothing ends, on either side, past the grace; then the one asked answers,
// and the call is heard or the file arrives whole.
TEST_P(ReconnectTest, ABuddyWhoSignsInAgainWithinTheGraceKeepsTheSession) {
  const ReconnectRow& row = GetParam();
  ASSERT_NO_FATAL_FAILURE(StartAlice(RealTime()));
  testing_support::WriteWholeFile(BobBack(), "");
  std::vector<std::string> role;
  if (row.share) {
    role = ShareRole(row.alice_starts);
  } else if (row.alice_starts) {
    role = {"--role", "voice-answer", "--answer-when", AnswerGate()};
  } else {
    // Rings longer than the row takes.
    role = {"--role", "voice-call", "--peer", "alice@localhost/test", "--no-answer-ms", "120000"};
  }
  PeerProcess proxy;
  ASSERT_NO_FATAL_FAILURE(StartBob(&proxy, role));
  const buzz::Jid bob("bob@localhost/test");
  ASSERT_NO_FATAL_FAILURE(Begin(row.share, row.alice_starts));
  ASSERT_EQ(CallEnds(), std::vector<std::string>{}) << "ended before bob's connection dropped";
  const size_t before = log_->size();
  ASSERT_EQ(kill(proxy.pid(), SIGUSR1), 0);
  ASSERT_TRUE(proxy.WaitForOutputLine("^(DROPPED [1-9].*)$", nullptr)) << proxy.out();
  const int gone = log_->WaitFor("^presence bob@localhost/test unavailable$", before);
  ASSERT_GE(gone, 0) << "alice never saw bob go: " << log_->Transcript();
  const auto seen_gone = std::chrono::steady_clock::now();
  ASSERT_TRUE(bob_->WaitForOutputLine("^(RECONNECTED .*)$", nullptr)) << bob_->out();
  ASSERT_GE(log_->WaitFor("^presence bob@localhost/test available$", gone + 1), 0)
      << "alice never saw bob back: " << log_->Transcript();
  const auto back = std::chrono::steady_clock::now();
  std::printf("[ measure ] bob seen back %lld ms after seen gone\n",
              static_cast<long long>(
                  std::chrono::duration_cast<std::chrono::milliseconds>(back - seen_gone).count()));
  // Past the end of the grace, with a margin for the loop to get to it.
  std::this_thread::sleep_until(seen_gone +
                                std::chrono::milliseconds(SessionPeers::kGraceMs + 1000));
  EXPECT_EQ(CallEnds(), std::vector<std::string>{}) << "ended though bob came back in time";
  if (row.share) {
    ASSERT_NO_FATAL_FAILURE(Take(row.alice_starts));
    ExpectWhole(row.alice_starts);
    return;
  }
  if (row.alice_starts) {
    testing_support::WriteWholeFile(AnswerGate(), "");
  } else {
    jabber_->AcceptCall(bob);
  }
  const int heard = LoudSamplesSoFar(AliceHeard());
  EXPECT_TRUE(WaitUntil([&] { return LoudSamplesSoFar(AliceHeard()) > heard + 4000; }))
      << "alice never heard bob";
  jabber_->HangUp(bob);
  EXPECT_TRUE(WaitUntil([&] { return !CallEnds().empty(); }));
  EXPECT_EQ(CallEnds(), std::vector<std::string>{"ended"});
  EXPECT_TRUE(bob_->WaitForOutputLine("^(CALL-STATE 11 .*)$", nullptr)) << bob_->out();
  EXPECT_EQ(bob_->out().find("CALL-LOST "), std::string::npos) << bob_->out();
  EXPECT_EQ(bob_->out().find("CALL-LINE "), std::string::npos) << bob_->out();
}

const ReconnectRow kReconnectRows[] = {
    {"call_we_make", false, true},
    {"call_we_take", false, false},
    {"share_we_offer", true, true},
    {"share_we_are_offered", true, false},
};

INSTANTIATE_TEST_SUITE_P(Rows, ReconnectTest, ::testing::ValuesIn(kReconnectRows),
                         RowName<ReconnectRow>);

// A call or a share that rings or is asked, ended on one side while the
// other could not hear of it: bob away past the grace (his connection
// dropped, and he signs in again only once alice has ended it), or his own
// ring bound run out. Each side reads why, and bob, back, reads the end
// alice decided, whatever he said meanwhile: what he sends for the ended
// session is answered with its last word, never refused as unknown.
struct EndedAwayRow {
  const char* name;
  bool share;
  bool alice_starts;
  // Else bob stays signed in, and his phone rings out at his bound.
  bool bob_away;
  // What alice reads, in order ("lost: ...", "unheard: ...", "share: ...",
  // "ended"), and bob's line (the tool's "CALL-LINE ..." or "SHARE-LABEL
  // ...").
  std::vector<std::string> alice_reads;
  const char* bob_reads;
};

void PrintTo(const EndedAwayRow& row, std::ostream* out) { *out << row.name; }

class EndedAwayTest : public ShareBetweenTest,
                      public ::testing::WithParamInterface<EndedAwayRow> {};

TEST_P(EndedAwayTest, BobReadsTheEndAliceDecidedAndAliceRefusesNothingOfHis) {
  const EndedAwayRow& row = GetParam();
  ASSERT_NO_FATAL_FAILURE(StartAlice(RealTime()));
  // Bob's ring bound: his bound for a call he makes and the margin, far
  // below alice's own 20 s.
  constexpr char kBobRingsOutMs[] = "1000";
  std::vector<std::string> role;
  if (row.share) {
    role = ShareRole(row.alice_starts);
  } else if (row.alice_starts && row.bob_away) {
    role = {"--role", "voice-answer", "--answer-when", AnswerGate(), "--unheard", "yes"};
  } else if (row.alice_starts) {
    role = {"--role",    "voice-answer", "--answer",       "never",
            "--unheard", "yes",          "--no-answer-ms", kBobRingsOutMs};
  } else {
    // Rings longer than the row takes.
    role = {"--role",    "voice-call", "--peer",         "alice@localhost/test",
            "--unheard", "yes",        "--no-answer-ms", "120000"};
  }
  PeerProcess proxy;
  ASSERT_NO_FATAL_FAILURE(StartBob(&proxy, role));
  const buzz::Jid bob("bob@localhost/test");
  ASSERT_NO_FATAL_FAILURE(Begin(row.share, row.alice_starts));
  if (row.bob_away) {
    ASSERT_EQ(CallEnds(), std::vector<std::string>{}) << "ended before bob's connection dropped";
    const size_t before = log_->size();
    ASSERT_EQ(kill(proxy.pid(), SIGUSR1), 0);
    ASSERT_TRUE(proxy.WaitForOutputLine("^(DROPPED [1-9].*)$", nullptr)) << proxy.out();
    ASSERT_GE(log_->WaitFor("^presence bob@localhost/test unavailable$", before), 0)
        << "alice never saw bob go: " << log_->Transcript();
    ASSERT_TRUE(bob_->WaitForOutputLine("^(HELD)$", nullptr)) << bob_->out();
  }
  ASSERT_TRUE(WaitUntil([&] { return CallEnds().size() >= row.alice_reads.size(); },
                        std::chrono::minutes(2)))
      << "alice's side never ended: " << testing::PrintToString(CallEnds());
  EXPECT_EQ(CallEnds(), row.alice_reads) << "alice read the wrong words";
  if (row.bob_away) {
    // Bob takes the offer or the call while still away: his accept goes
    // first on his new stream.
    if (row.alice_starts) testing_support::WriteWholeFile(AnswerGate(), "");
    testing_support::WriteWholeFile(BobBack(), "");
    ASSERT_TRUE(bob_->WaitForOutputLine("^(RECONNECTED .*)$", nullptr)) << bob_->out();
  }
  std::string told;
  EXPECT_TRUE(bob_->WaitForOutputLine(
      "^((CALL-LINE|CALL-LOST|SHARE-LABEL) .*|CALL-ENDED.*|SHARE-CODE .*)$", &told, 60000))
      << bob_->out();
  EXPECT_EQ(told, row.bob_reads) << "bob read the wrong words:\n" << bob_->out();
  // His side has ended too, with nothing more to say.
  const char* const his_end = row.share ? "SHARE-CODE " : "CALL-ENDED";
  if (told.rfind(his_end, 0) != 0) {
    EXPECT_TRUE(bob_->WaitForOutputLine("^(" + std::string(his_end) + ".*)$", nullptr))
        << bob_->out();
  }
  EXPECT_EQ(CallEnds(), row.alice_reads) << "alice's side changed its words once bob was back";
  EXPECT_EQ(TracedLines("refused: bad-request, unknown session"), 0)
      << "alice refused what bob said of the session she ended";
}

const EndedAwayRow kEndedAwayRows[] = {
    {"call_we_make_taken_by_bob_while_away",
     false,
     true,
     true,
     {kToldGoneOffline, "ended"},
     "CALL-LINE Missed call from alice"},
    {"call_we_take_from_bob_away",
     false,
     false,
     true,
     {"unheard: Missed call from bob", "ended"},
     "CALL-LINE alice did not answer the call"},
    {"call_we_make_rings_out_at_bob",
     false,
     true,
     false,
     {"unheard: bob did not answer the call", "ended"},
     "CALL-LINE Missed call from alice"},
    {"share_we_offer_taken_by_bob_while_away",
     true,
     true,
     true,
     {"share: bob went offline"},
     "SHARE-LABEL ended because you were offline"},
    {"share_we_are_offered_by_bob_away",
     true,
     false,
     true,
     {"share: bob went offline"},
     "SHARE-LABEL ended because you were offline"},
};

INSTANTIATE_TEST_SUITE_P(Rows, EndedAwayTest, ::testing::ValuesIn(kEndedAwayRows),
                         RowName<EndedAwayRow>);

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

// The caller's host cut off from everything (its link, not its program)
// while the call rings at the other side, both ways round: the caller's
// own no-answer bound ends its side, but its word cannot leave. The
// callee's ring ends by itself a margin after that bound, as a missed call:
// not before the caller's bound, not at the connect time-out of the link
// that went with it, and never as a lost connection, for a call that was
// never taken.
struct CallerCutRow {
  const char* name;
  // Else bob calls alice.
  bool alice_calls;
};

void PrintTo(const CallerCutRow& row, std::ostream* out) { *out << row.name; }

class CallerCutTest : public LinkCutTest, public ::testing::WithParamInterface<CallerCutRow> {
 protected:
  // Nothing in or out of |host| but its own loopback.
  void CutOff(const std::string& host) {
    for (const char* rule : {"INPUT 1 ! -i lo -j DROP", "OUTPUT 1 ! -o lo -j DROP"}) {
      const std::string command =
          "ip netns exec " + net_->ns(host) + " iptables -I " + std::string(rule);
      ASSERT_EQ(std::system(command.c_str()), 0) << command;
    }
  }
};

TEST_P(CallerCutTest, TheRingEndsAsAMissedCallAMarginAfterTheCallersOwnBound) {
  const CallerCutRow& row = GetParam();
  using Clock = std::chrono::steady_clock;
  ASSERT_NO_FATAL_FAILURE(StartAlice(RealTime()));
  if (row.alice_calls) {
    ASSERT_NO_FATAL_FAILURE(
        StartBob(nullptr, {"--role", "voice-answer", "--answer", "never", "--unheard", "yes"}));
    jabber_->MakeCall(buzz::Jid(bob_jid_));
    ASSERT_TRUE(bob_->WaitForOutputLine("^CALL-STATE 2 (.*)$", nullptr)) << bob_->out();
  } else {
    ASSERT_NO_FATAL_FAILURE(StartBob(
        nullptr, {"--role", "voice-call", "--peer", "alice@localhost/test", "--unheard", "yes"}));
    ASSERT_TRUE(WaitUntil([&] {
      CallEnds();
      return asked_;
    })) << "bob's call never rang for alice";
  }
  const Clock::time_point rang = Clock::now();
  // As filed: the link between the two up while it rings, on both sides.
  const std::string writable = "is writable on";
  ASSERT_TRUE(WaitUntil([&] {
    return Traced(writable) &&
           testing_support::ReadWholeFile(BobTraces()).find(writable) != std::string::npos;
  })) << "the call's link never came up while it rang";
  ASSERT_NO_FATAL_FAILURE(CutOff(row.alice_calls ? "a" : "b"));
  // Before the connect time-out of the link that went, which ended it before.
  const auto connect_timeout =
      std::chrono::seconds(cricket::SessionManager::kSessionTimeoutSeconds);
  std::string told;
  if (row.alice_calls) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(rang + connect_timeout -
                                                                            Clock::now());
    EXPECT_TRUE(bob_->WaitForOutputLine("^(CALL-LINE .*|CALL-LOST .*)$", &told,
                                        static_cast<int>(left.count())))
        << "bob's phone still rang at the connect time-out: " << bob_->out();
    EXPECT_EQ(told, "CALL-LINE Missed call from alice") << "told with the wrong words";
  } else {
    EXPECT_TRUE(WaitUntil([&] { return CallEnds().size() >= 2; },
                          std::chrono::duration_cast<std::chrono::milliseconds>(
                              rang + connect_timeout - Clock::now())))
        << "alice's phone still rang at the connect time-out: "
        << testing::PrintToString(CallEnds());
    EXPECT_EQ(CallEnds(), (std::vector<std::string>{"unheard: Missed call from bob", "ended"}))
        << "told with the wrong words";
  }
  const auto rang_for = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - rang);
  // Not before the caller's own bound: its word, had it come, ends the ring.
  EXPECT_GE(rang_for.count(), cricket::Call::kNoAnswerTimeoutMs)
      << "the ring ended before the caller's own no-answer bound";
  EXPECT_EQ(jabber_->GetState(), kAccountSignedIn) << "alice's own stream went";
}

const CallerCutRow kCallerCutRows[] = {
    {"alice_calls_and_her_host_is_cut_off", true},
    {"bob_calls_and_his_host_is_cut_off", false},
};

INSTANTIATE_TEST_SUITE_P(Rows, CallerCutTest, ::testing::ValuesIn(kCallerCutRows),
                         [](const ::testing::TestParamInfo<CallerCutRow>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
