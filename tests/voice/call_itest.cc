// Calls through a real Prosody: slixmpp peers that offer a codec we do not
// have, that never answer or that meddle in another's call, and two
// processes of the test tool calling each other with their call clients.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "net/base/thread.h"
#include "net/p2p/session.h"
#include "net/p2p/session_manager.h"
#include "net/p2p/session_stack.h"
#include "tests/net/xmpp/xmpp_feature_fixture.h"
#include "tests/support/build_paths.h"
#include "tests/support/jingle_stand_ins.h"
#include "tests/support/peer_process.h"
#include "voice/call.h"
#include "voice/call_client.h"
#include "voice/phone_session_client.h"

namespace xmpp_feature_test {
namespace {

using cricket::Session;
using testing_support::ScriptPeer;
using testing_support::XmppTestClient;

constexpr char kAlice[] = "alice@localhost/test";
constexpr char kBob[] = "bob@localhost/peer";
constexpr char kCarol[] = "carol@localhost/peer";

// Alice's account as the program sets it up: a session manager with a
// worker thread, the signalling tasks and a call client, whose signals are
// kept here.
class CallClientTest : public XmppFeatureTest, public sigslot::has_slots {
 protected:
  void SetUp() override {
    XmppFeatureTest::SetUp();
    if (HasFatalFailure()) return;
    ASSERT_TRUE(Login(&alice_, "alice"));
    ASSERT_TRUE(GoOnline(&alice_));
    stack_.Build(alice_.client(), &allocator_);
    manager_ = stack_.manager();
    manager_->set_channel_factory(&factory_);
    calls_ = std::make_unique<CallClient>(alice_.client()->BoundJid(), manager_);
    calls_->InitPhone();
    calls_->SignalCallState.connect(this, &CallClientTest::OnCallState);
    calls_->SignalCallNotConnected.connect(this, &CallClientTest::OnNotConnected);
    calls_->SignalCallLost.connect(this, &CallClientTest::OnLost);
    stack_.Start();
  }

  void TearDown() override {
    if (alice_.client()) {
      alice_.pump()->Disconnect();
      alice_.WaitForClosed();
    }
    calls_.reset();
    if (manager_) {
      EXPECT_EQ(manager_->session_count(), 0u);
    }
    manager_ = nullptr;
    stack_.Stop();
    XmppFeatureTest::TearDown();
  }

  void OnCallState(const buzz::Jid& peer, Session::State state) {
    states_.push_back(peer.ToString() + " " + std::to_string(state));
  }
  void OnNotConnected(const buzz::Jid& peer) { not_connected_.push_back(peer.ToString()); }
  void OnLost(const buzz::Jid& peer, const std::string& why) {
    lost_.push_back(peer.ToString() + ": " + why);
  }
  bool SawState(const std::string& peer, int state) const {
    for (const std::string& seen : states_) {
      if (seen == peer + " " + std::to_string(state)) return true;
    }
    return false;
  }

  static std::string SessionStanza(const std::string& type, const std::string& sid,
                             const std::string& initiator, const std::string& iq_id,
                             const std::string& payload) {
    return "<iq type='set' to='" + std::string(kAlice) + "' id='" + iq_id +
           "'><session xmlns='http://www.google.com/session' type='" + type + "' id='" + sid +
           "' initiator='" + initiator + "'>" + payload + "</session></iq>";
  }
  static std::string Offer(const std::string& payload_types) {
    return "<description xmlns='http://www.google.com/session/phone'>" + payload_types +
           "</description><transport xmlns='http://www.google.com/transport/p2p'/>";
  }
  static std::string Result(const std::string& iq_id) {
    return "<iq type='result' to='" + std::string(kAlice) + "' id='" + iq_id + "'/>";
  }
  // The first group of |pattern| in the peer's line at |index|.
  static std::string Group(ScriptPeer* peer, int index, const std::string& pattern) {
    std::smatch match;
    const std::string& line = peer->lines()[index];
    if (!std::regex_search(line, match, std::regex(pattern))) return "";
    return match[1].str();
  }

  XmppTestClient alice_;
  testing_support::NoPortAllocator allocator_;
  testing_support::StandInChannelFactory factory_{0xC000020A, false};
  cricket::SessionStack stack_;
  cricket::SessionManager* manager_ = nullptr;
  std::unique_ptr<CallClient> calls_;
  std::vector<std::string> states_;
  std::vector<std::string> not_connected_;
  std::vector<std::string> lost_;
};

// Neither an offer without a common codec nor any offer while incoming
// calls are disabled reaches the user: the caller is rejected at once.
TEST_F(CallClientTest, RefusedOffersAreRejectedWithoutAsking) {
  ScriptPeer bob;
  ScriptPeer carol;
  ASSERT_TRUE(StartSessionPeer(&bob, "bob")) << bob.Transcript();
  ASSERT_TRUE(StartSessionPeer(&carol, "carol")) << carol.Transcript();
  struct Row {
    const char* name;
    ScriptPeer* peer;
    const char* jid;
    std::string payload_types;
    bool calls_disabled;
  };
  const std::vector<Row> rows = {
      {"only a codec we do not have", &bob, kBob,
       "<payload-type id='103' name='ISAC' clockrate='16000'/>", false},
      {"calls disabled", &carol, kCarol, "<payload-type id='0' name='PCMU' clockrate='8000'/>",
       true},
  };
  // The hub's setting, asked at each incoming call.
  bool disabled = false;
  calls_->SetIncomingCallsDisabled([&disabled] { return disabled; });
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    disabled = row.calls_disabled;
    const std::string sid = std::string("refused-") + (row.calls_disabled ? "1" : "2");
    row.peer->Send(SessionStanza("initiate", sid, row.jid, sid, Offer(row.payload_types)));
    const std::string reject =
        "RECV <iq[^>]*>.*<session[^>]*type=\"reject\"[^>]*id=\"" + sid + "\"|"
        "RECV <iq[^>]*>.*<session[^>]*id=\"" + sid + "\"[^>]*type=\"reject\"";
    ASSERT_TRUE(RunUntilPeer(&alice_, row.peer, reject)) << row.peer->Transcript();
    // The rejection is a call state like any other; the incoming one is not.
    EXPECT_TRUE(SawState(row.jid, Session::STATE_SENTREJECT));
    EXPECT_FALSE(SawState(row.jid, Session::STATE_RECEIVEDINITIATE));
    ASSERT_TRUE(RunUntil(&alice_, [&] {
      return calls_->call_count() == 0 && calls_->phone_client()->call_count() == 0 &&
             manager_->session_count() == 0;
    }));
  }
}

// A call nobody answers ends with a terminate once the time-out has run,
// never before it.
TEST_F(CallClientTest, UnansweredCallIsTerminatedAfterTheTimeOut) {
  constexpr int kShortTimeoutMs = 3000;
  ScriptPeer bob;
  ASSERT_TRUE(StartSessionPeer(&bob, "bob")) << bob.Transcript();
  calls_->phone_client()->set_no_answer_timeout_ms(kShortTimeoutMs);
  const auto placed = std::chrono::steady_clock::now();
  calls_->MakeCallTo(buzz::Jid(kBob));
  const std::string initiate = "RECV <iq[^>]*>.*type=\"initiate\".*</iq>";
  ASSERT_TRUE(RunUntilPeer(&alice_, &bob, initiate)) << bob.Transcript();
  // Bob's client takes the stanza but never answers the call.
  bob.Send(Result(Group(&bob, bob.Find(initiate), "<iq[^>]* id=\"([^\"]+)\"")));
  const std::string terminate = "RECV <iq[^>]*>.*type=\"terminate\".*</iq>";
  ASSERT_TRUE(RunUntilPeer(&alice_, &bob, terminate)) << bob.Transcript();
  const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(
      std::chrono::steady_clock::now() - placed);
  EXPECT_GE(elapsed.count(), kShortTimeoutMs);
  EXPECT_TRUE(SawState(kBob, Session::STATE_SENTINITIATE));
  EXPECT_TRUE(SawState(kBob, Session::STATE_SENTTERMINATE));
  ASSERT_TRUE(RunUntil(&alice_, [&] { return calls_->call_count() == 0; }));
}

// A call that cannot be connected says so once, before it ends: the peer
// answered the offer with an error, or it accepted and no path came up
// within the connect time-out. A call the peer merely leaves unanswered is
// no failure to connect.
TEST_F(CallClientTest, ACallThatCannotBeConnectedSaysSoBeforeItEnds) {
  ScriptPeer bob;
  ASSERT_TRUE(StartSessionPeer(&bob, "bob")) << bob.Transcript();
  manager_->set_session_timeout(2);
  const std::string initiate = "RECV <iq[^>]*>.*type=\"initiate\".*</iq>";
  const std::string terminate = "RECV <iq[^>]*>.*type=\"terminate\".*</iq>";

  // The offer bounces.
  calls_->MakeCallTo(buzz::Jid(kBob));
  ASSERT_TRUE(RunUntilPeer(&alice_, &bob, initiate)) << bob.Transcript();
  int at = bob.Find(initiate);
  bob.Send(
      "<iq type='error' to='" + std::string(kAlice) + "' id='" +
      Group(&bob, at, "<iq[^>]* id=\"([^\"]+)\"") +
      "'><error type='cancel'><service-unavailable xmlns='urn:ietf:params:xml:ns:xmpp-stanzas'/>"
      "</error></iq>");
  ASSERT_TRUE(RunUntil(&alice_, [&] { return calls_->call_count() == 0; }));
  EXPECT_EQ(not_connected_, std::vector<std::string>{kBob});

  // Accepted, but no path: the stand-in channels never become writable.
  const size_t mark = bob.lines().size();
  calls_->MakeCallTo(buzz::Jid(kBob));
  ASSERT_TRUE(alice_.RunUntil([&] { return bob.Find(initiate, mark) >= 0; }, 30000))
      << bob.Transcript();
  at = bob.Find(initiate, mark);
  const std::string sid = Group(&bob, at, "<session[^>]* id=\"([^\"]+)\"");
  bob.Send(Result(Group(&bob, at, "<iq[^>]* id=\"([^\"]+)\"")));
  bob.Send(SessionStanza("accept", sid, kAlice, "accept-1",
                         "<description xmlns='http://www.google.com/session/phone'>"
                         "<payload-type id='0' name='PCMU' clockrate='8000'/></description>"));
  ASSERT_TRUE(alice_.RunUntil([&] { return bob.Find(terminate, mark) >= 0; }, 30000))
      << bob.Transcript();
  ASSERT_TRUE(RunUntil(&alice_, [&] { return calls_->call_count() == 0; }));
  EXPECT_EQ(not_connected_, (std::vector<std::string>{kBob, kBob}));
}

// A call that was up ends on the peer's word that its connection was lost,
// and says so: no plain hang-up, no failure to connect. The account's
// server connection lost for good ends it the same way, naming that.
TEST_F(CallClientTest, ACallLostOnEitherSideSaysWhy) {
  ScriptPeer bob;
  ASSERT_TRUE(StartSessionPeer(&bob, "bob")) << bob.Transcript();
  const std::string initiate = "RECV <iq[^>]*>.*type=\"initiate\".*</iq>";
  const std::string accept =
      "<description xmlns='http://www.google.com/session/phone'>"
      "<payload-type id='0' name='PCMU' clockrate='8000'/></description>";
  // The peer's candidate: the stand-in channel takes it as its path.
  const std::string candidate =
      "<candidate xmlns='http://www.google.com/session' name='rtp' address='192.0.2.40' "
      "port='5000' preference='1' username='abcd' protocol='udp' generation='0' password='pw'/>";
  struct Case {
    const char* name;
    bool peer_says;
    const char* why;
  } cases[] = {
      {"the peer's connection was lost", true, CallClient::kConnectionLost},
      {"the server connection is lost for good", false, CallClient::kServerConnectionLost},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    lost_.clear();
    const size_t mark = bob.lines().size();
    calls_->MakeCallTo(buzz::Jid(kBob));
    ASSERT_TRUE(alice_.RunUntil([&] { return bob.Find(initiate, mark) >= 0; }, 30000))
        << bob.Transcript();
    const int at = bob.Find(initiate, mark);
    const std::string sid = Group(&bob, at, "<session[^>]* id=\"([^\"]+)\"");
    bob.Send(Result(Group(&bob, at, "<iq[^>]* id=\"([^\"]+)\"")));
    bob.Send(SessionStanza("accept", sid, kAlice, std::string("accept-") + sid, accept));
    ASSERT_TRUE(RunUntil(&alice_, [&] { return SawState(kBob, Session::STATE_RECEIVEDACCEPT); }));
    // Up: the peer's candidate gives the call its path.
    bob.Send(SessionStanza("candidates", sid, kAlice, std::string("path-") + sid, candidate));
    ASSERT_TRUE(RunUntil(&alice_, [&] {
      cricket::Call* call = calls_->FindCall(buzz::Jid(kBob));
      return call && !call->sessions().empty() && call->sessions().front()->ever_writable();
    }));
    if (c.peer_says) {
      bob.Send(SessionStanza("terminate", sid, kAlice, std::string("end-") + sid,
                             "<connectivity-error xmlns='http://www.google.com/session'/>"));
    } else {
      calls_->EndCallsOnServerLoss({buzz::Jid("carol@localhost/else")});
      EXPECT_TRUE(lost_.empty()) << "a call with another peer ended";
      calls_->EndCallsOnServerLoss({buzz::Jid(kBob)});
    }
    ASSERT_TRUE(RunUntil(&alice_, [&] { return calls_->call_count() == 0; }));
    EXPECT_EQ(lost_, std::vector<std::string>{std::string(kBob) + ": " + c.why});
    EXPECT_TRUE(not_connected_.empty());
    states_.clear();
  }
}

// A call never taken is never told as a lost connection, whoever placed
// it: its link came up while it rang (the peer's candidate gives it its
// path), and the peer's word that the connection was lost then means it
// could not be connected.
TEST_F(CallClientTest, ACallNeverTakenIsNeverLost) {
  ScriptPeer bob;
  ASSERT_TRUE(StartSessionPeer(&bob, "bob")) << bob.Transcript();
  const std::string candidate =
      "<candidate xmlns='http://www.google.com/session' name='rtp' address='192.0.2.40' "
      "port='5000' preference='1' username='abcd' protocol='udp' generation='0' password='pw'/>";
  struct Row {
    const char* name;
    // Else bob calls alice, and it rings at hers.
    bool alice_calls;
  };
  const Row rows[] = {{"alice's call, ringing at bob's", true},
                      {"bob's call, ringing at alice's", false}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    lost_.clear();
    not_connected_.clear();
    std::string sid = std::string("rings-") + (row.alice_calls ? "out" : "in");
    std::string initiator = kBob;
    if (row.alice_calls) {
      const std::string initiate = "RECV <iq[^>]*>.*type=\"initiate\".*</iq>";
      const size_t mark = bob.lines().size();
      calls_->MakeCallTo(buzz::Jid(kBob));
      ASSERT_TRUE(alice_.RunUntil([&] { return bob.Find(initiate, mark) >= 0; }, 30000))
          << bob.Transcript();
      const int at = bob.Find(initiate, mark);
      sid = Group(&bob, at, "<session[^>]* id=\"([^\"]+)\"");
      initiator = kAlice;
      bob.Send(Result(Group(&bob, at, "<iq[^>]* id=\"([^\"]+)\"")));
    } else {
      bob.Send(
          SessionStanza("initiate", sid, kBob, sid, Offer("<payload-type id='0' name='PCMU'/>")));
      ASSERT_TRUE(
          RunUntil(&alice_, [&] { return SawState(kBob, Session::STATE_RECEIVEDINITIATE); }));
    }
    bob.Send(SessionStanza("candidates", sid, initiator, "path-" + sid, candidate));
    ASSERT_TRUE(RunUntil(&alice_, [&] {
      cricket::Call* call = calls_->FindCall(buzz::Jid(kBob));
      return call && !call->sessions().empty() && call->sessions().front()->ever_writable();
    })) << "the link never came up";
    bob.Send(SessionStanza("terminate", sid, initiator, "end-" + sid,
                           "<connectivity-error xmlns='http://www.google.com/session'/>"));
    ASSERT_TRUE(RunUntil(&alice_, [&] { return calls_->call_count() == 0; }));
    EXPECT_EQ(lost_, std::vector<std::string>{}) << "told as lost";
    EXPECT_EQ(not_connected_, std::vector<std::string>{kBob});
    states_.clear();
  }
}

// Only the call's peer speaks for its session: Carol's accept and
// terminate for Alice's call to Bob are refused and change nothing; Bob's
// accept is taken, and hanging up reaches him.
TEST_F(CallClientTest, OnlyTheCallsPeerIsHeard) {
  ScriptPeer bob;
  ScriptPeer carol;
  ASSERT_TRUE(StartSessionPeer(&bob, "bob")) << bob.Transcript();
  ASSERT_TRUE(StartSessionPeer(&carol, "carol")) << carol.Transcript();
  calls_->MakeCallTo(buzz::Jid(kBob));
  const std::string initiate = "RECV <iq[^>]*>.*type=\"initiate\".*</iq>";
  ASSERT_TRUE(RunUntilPeer(&alice_, &bob, initiate)) << bob.Transcript();
  const int at = bob.Find(initiate);
  bob.Send(Result(Group(&bob, at, "<iq[^>]* id=\"([^\"]+)\"")));
  const std::string sid = Group(&bob, at, "<session[^>]* id=\"([^\"]+)\"");
  ASSERT_FALSE(sid.empty()) << bob.lines()[at];

  const std::string answer = Offer("<payload-type id='0' name='PCMU'/>");
  carol.Send(SessionStanza("accept", sid, kAlice, "forged-1", answer));
  carol.Send(SessionStanza("terminate", sid, kAlice, "forged-2", ""));
  for (const char* id : {"forged-1", "forged-2"}) {
    SCOPED_TRACE(id);
    const std::string refusal = "RECV <iq[^>]*id=\"" + std::string(id) + "\"[^>]*>.*</iq>";
    ASSERT_TRUE(RunUntilPeer(&alice_, &carol, refusal)) << carol.Transcript();
    const std::string& line = carol.lines()[carol.Find(refusal)];
    EXPECT_NE(line.find("type=\"error\""), std::string::npos) << line;
    EXPECT_NE(line.find("<bad-request "), std::string::npos) << line;
    EXPECT_NE(line.find(">unknown session</text>"), std::string::npos) << line;
  }
  EXPECT_FALSE(SawState(kBob, Session::STATE_RECEIVEDACCEPT));
  EXPECT_FALSE(SawState(kBob, Session::STATE_RECEIVEDTERMINATE));
  ASSERT_NE(calls_->FindCall(buzz::Jid(kBob)), nullptr);

  bob.Send(SessionStanza("accept", sid, kAlice, "real-1", answer));
  ASSERT_TRUE(RunUntil(&alice_, [&] { return SawState(kBob, Session::STATE_RECEIVEDACCEPT); }));
  // Call actions find the call by the bare JID.
  calls_->TerminateCall(buzz::Jid("bob@localhost/other"));
  ASSERT_TRUE(RunUntilPeer(&alice_, &bob, "RECV <iq[^>]*>.*type=\"terminate\".*</iq>"))
      << bob.Transcript();
  ASSERT_TRUE(RunUntil(&alice_, [&] { return calls_->call_count() == 0; }));
}

// Hanging up and calling the same peer again at once places a new call: the
// first call, still being torn down, neither stands in for it nor, as it
// goes, reads as the new call's end.
TEST_F(CallClientTest, CallingAgainWhileTheLastCallEndsPlacesANewCall) {
  ScriptPeer bob;
  ASSERT_TRUE(StartSessionPeer(&bob, "bob")) << bob.Transcript();
  const std::string initiate = "RECV <iq[^>]*>.*type=\"initiate\".*</iq>";
  const std::string answer = Offer("<payload-type id='0' name='PCMU'/>");
  calls_->MakeCallTo(buzz::Jid(kBob));
  ASSERT_TRUE(RunUntilPeer(&alice_, &bob, initiate)) << bob.Transcript();
  int at = bob.Find(initiate);
  bob.Send(Result(Group(&bob, at, "<iq[^>]* id=\"([^\"]+)\"")));
  const std::string first_sid = Group(&bob, at, "<session[^>]* id=\"([^\"]+)\"");
  bob.Send(SessionStanza("accept", first_sid, kAlice, "accept-1", answer));
  ASSERT_TRUE(RunUntil(&alice_, [&] { return SawState(kBob, Session::STATE_RECEIVEDACCEPT); }));

  struct FocusLog : sigslot::has_slots {
    std::vector<std::string> seen;
    void On(const buzz::Jid* now, const buzz::Jid* before) {
      seen.push_back((now ? now->ToString() : "none") + "<-" +
                     (before ? before->ToString() : "none"));
    }
  } focus;
  calls_->SignalFocusChange.connect(&focus, &FocusLog::On);
  calls_->TerminateCall(buzz::Jid(kBob));
  states_.clear();
  calls_->MakeCallTo(buzz::Jid(kBob));
  EXPECT_EQ(calls_->call_count(), 2u);
  // The new call takes the focus; the one hung up is not put on hold.
  ASSERT_FALSE(focus.seen.empty());
  EXPECT_EQ(focus.seen.back(), kBob + std::string("<-none"));
  cricket::Call* second = calls_->FindCall(buzz::Jid(kBob));
  ASSERT_NE(second, nullptr);
  ASSERT_EQ(second->sessions().size(), 1u);
  EXPECT_EQ(second->sessions().front()->state(), Session::STATE_SENTINITIATE);

  const size_t after_first = static_cast<size_t>(at) + 1;
  ASSERT_TRUE(RunUntil(&alice_, [&] { return bob.Find(initiate, after_first) >= 0; }))
      << bob.Transcript();
  at = bob.Find(initiate, after_first);
  bob.Send(Result(Group(&bob, at, "<iq[^>]* id=\"([^\"]+)\"")));
  const std::string second_sid = Group(&bob, at, "<session[^>]* id=\"([^\"]+)\"");
  EXPECT_NE(second_sid, first_sid);
  ASSERT_TRUE(RunUntil(&alice_, [&] { return calls_->call_count() == 1; }));
  EXPECT_EQ(calls_->FindCall(buzz::Jid(kBob)), second);
  for (int ended :
       {Session::STATE_SENTTERMINATE, Session::STATE_RECEIVEDTERMINATE, Session::STATE_DEINIT}) {
    EXPECT_FALSE(SawState(kBob, ended)) << ended;
  }

  bob.Send(SessionStanza("accept", second_sid, kAlice, "accept-2", answer));
  ASSERT_TRUE(RunUntil(&alice_, [&] { return SawState(kBob, Session::STATE_RECEIVEDACCEPT); }));
  calls_->TerminateCall(buzz::Jid(kBob));
  EXPECT_TRUE(SawState(kBob, Session::STATE_SENTTERMINATE));
  ASSERT_TRUE(RunUntil(&alice_, [&] { return calls_->call_count() == 0; }));
  const std::string terminate = "RECV <iq[^>]*>.*type=\"terminate\".*</iq>";
  ASSERT_TRUE(RunUntil(&alice_, [&] { return bob.Find(terminate, static_cast<size_t>(at)) >= 0; }))
      << bob.Transcript();
  EXPECT_EQ(bob.Count(terminate), 2) << bob.Transcript();
}

// Placing a call finds an existing call by the full JID and only moves the
// focus; another resource of the same buddy gets a call of its own. The
// other actions find the first call whose JID is bare-equal; a rejected
// call leaves nothing behind.
TEST_F(CallClientTest, CallActionsFindTheirCall) {
  ScriptPeer bob;
  ASSERT_TRUE(StartSessionPeer(&bob, "bob")) << bob.Transcript();
  std::vector<std::string> focus;
  struct FocusLog : sigslot::has_slots {
    std::vector<std::string>* out;
    void On(const buzz::Jid* now, const buzz::Jid* before) {
      out->push_back((now ? now->ToString() : "none") + "<-" +
                     (before ? before->ToString() : "none"));
    }
  } focus_log;
  focus_log.out = &focus;
  calls_->SignalFocusChange.connect(&focus_log, &FocusLog::On);

  const std::string kBobOther = "bob@localhost/other";
  calls_->MakeCallTo(buzz::Jid(kBob));
  calls_->MakeCallTo(buzz::Jid(kBob));
  calls_->MakeCallTo(buzz::Jid(kBobOther));
  EXPECT_EQ(calls_->call_count(), 2u);
  EXPECT_EQ(focus, (std::vector<std::string>{kBob + std::string("<-none"),
                                             kBobOther + "<-" + kBob}));
  // Muting and hanging up by the bare JID act on the first call in JID
  // order, bob@localhost/other (checked before the loop runs: that
  // resource does not exist, and the server's error ends its call).
  calls_->MuteCall(buzz::Jid("bob@localhost"), true);
  EXPECT_TRUE(calls_->FindCall(buzz::Jid(kBobOther))->muted());
  EXPECT_FALSE(calls_->FindCall(buzz::Jid(kBob))->muted());
  calls_->TerminateCall(buzz::Jid("bob@localhost"));
  EXPECT_EQ(calls_->FindCall(buzz::Jid(kBobOther))->sessions().front()->state(),
            Session::STATE_SENTTERMINATE);
  EXPECT_EQ(calls_->FindCall(buzz::Jid(kBob))->sessions().front()->state(),
            Session::STATE_SENTINITIATE);
  const std::string initiate = "RECV <iq[^>]*>.*type=\"initiate\".*</iq>";
  ASSERT_TRUE(RunUntilPeer(&alice_, &bob, initiate)) << bob.Transcript();
  bob.Send(Result(Group(&bob, bob.Find(initiate), "<iq[^>]* id=\"([^\"]+)\"")));
  ASSERT_TRUE(RunUntil(&alice_, [&] { return calls_->call_count() == 1; }));
  EXPECT_NE(calls_->FindCall(buzz::Jid(kBob)), nullptr);
  calls_->TerminateCall(buzz::Jid(kBob));
  ASSERT_TRUE(RunUntil(&alice_, [&] { return calls_->call_count() == 0; }));

  // An incoming call rejected by the user is gone at once.
  bob.Send(SessionStanza("initiate", "in-1", kBob, "in-1",
                         Offer("<payload-type id='0' name='PCMU'/>")));
  ASSERT_TRUE(RunUntil(&alice_, [&] { return SawState(kBob, Session::STATE_RECEIVEDINITIATE); }));
  ASSERT_EQ(calls_->call_count(), 1u);
  calls_->RejectCall(buzz::Jid("bob@localhost/elsewhere"));
  EXPECT_EQ(calls_->call_count(), 0u);
  calls_->TerminateCall(buzz::Jid(kBob));
  calls_->AcceptCall(buzz::Jid(kBob));
  const std::string reject = "RECV <iq[^>]*>.*type=\"reject\".*</iq>";
  ASSERT_TRUE(RunUntilPeer(&alice_, &bob, reject)) << bob.Transcript();
  alice_.RunUntil([] { return false; }, 300);
  // Bob's own resource saw one terminate, for the first call, and no accept.
  EXPECT_EQ(bob.Count("RECV <iq[^>]*>.*type=\"terminate\".*</iq>"), 1) << bob.Transcript();
  EXPECT_EQ(bob.Count("RECV <iq[^>]*>.*type=\"accept\".*</iq>"), 0) << bob.Transcript();
  ASSERT_TRUE(RunUntil(&alice_, [&] { return manager_->session_count() == 0; }));
}

// Two processes of the test tool: Alice calls Bob's full JID; Bob sees the
// incoming call and accepts; Alice sees the answer; Alice hangs up.
TEST_F(XmppFeatureTest, TwoCallClientsCallAndHangUp) {
  if (testing_support::FirstNonLoopbackIp() == 0) {
    GTEST_SKIP() << "no network interface besides loopback for the stand-in candidates";
  }
  testing_support::PeerProcess answer;
  testing_support::PeerProcess call;
  int answer_code = -1;
  int call_code = -1;
  std::string bob_jid;
  ASSERT_TRUE(RunToolPair(testing_support::JinglePeerPath(), "voice-answer", "voice-call", &answer,
                          &call, &answer_code, &call_code, &bob_jid));
  ASSERT_EQ(call_code, 0) << call.out() << call.err();
  ASSERT_EQ(answer_code, 0) << answer.out() << answer.err();

  // The states each side reports, in order.
  auto states = [](const std::string& out) {
    std::vector<int> found;
    std::regex re("CALL-STATE ([0-9]+) ");
    for (auto it = std::sregex_iterator(out.begin(), out.end(), re); it != std::sregex_iterator();
         ++it) {
      found.push_back(std::stoi((*it)[1].str()));
    }
    return found;
  };
  EXPECT_EQ(states(call.out()), (std::vector<int>{1, 4, 12, 10})) << call.out();
  EXPECT_EQ(states(answer.out()), (std::vector<int>{2, 3, 12, 11})) << answer.out();
  EXPECT_NE(answer.out().find("INCOMING alice@localhost/test"), std::string::npos) << answer.out();
  EXPECT_NE(call.out().find("CALL-STATE 1 " + bob_jid), std::string::npos) << call.out();
  EXPECT_NE(call.out().find("FOCUS " + bob_jid + " none"), std::string::npos) << call.out();
  EXPECT_NE(answer.out().find("FOCUS alice@localhost/test none"), std::string::npos)
      << answer.out();
  for (const auto* process : {&call, &answer}) {
    EXPECT_NE(process->out().find("\nCALL-ENDED\n"), std::string::npos) << process->out();
    EXPECT_NE(process->out().find("\nDONE\n"), std::string::npos) << process->out();
  }
}

}  // namespace
}  // namespace xmpp_feature_test
