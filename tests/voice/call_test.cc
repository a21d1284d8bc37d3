// Calls and the phone session client on a session manager with stanzas as
// text: refused offers, disabled calls, the no-answer time-out on the
// shifted tick, the focus and the calls' own end.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <type_traits>
#include <vector>

#include "platform/tick.h"
#include "tests/net/p2p/session_fixture.h"
#include "voice/call.h"
#include "voice/phone_session_client.h"
#include "voice/voice_channel.h"

namespace voice_test {
namespace {

using cricket::Call;
using cricket::Session;

// What the phone client and its calls report, in order.
class CallLog : public sigslot::has_slots {
 public:
  // Client signals are connected here, those of a call only in OnCreate, so a log must be built
  // before the first call or it misses that call's reports.
  explicit CallLog(cricket::PhoneSessionClient* client) : client_(client) {
    client->SignalCallCreate.connect(this, &CallLog::OnCreate);
    client->SignalCallDestroy.connect(this, &CallLog::OnDestroy);
    client->SignalFocus.connect(this, &CallLog::OnFocus);
  }
  void OnCreate(Call* call) {
    calls.push_back(call);
    call->SignalSessionState.connect(this, &CallLog::OnState);
    call->SignalNoAnswer.connect(this, &CallLog::OnNoAnswer);
    call->SignalRemoveSession.connect(this, &CallLog::OnRemoveSession);
    events.push_back("create");
  }
  // The pointer leaves |calls| before its name is logged, so tests that read |calls| never find a
  // destroyed call there.
  void OnDestroy(Call* call) {
    std::erase(calls, call);
    events.push_back("destroy " + Name(call));
  }
  // The signal passes the new focus first and the old one second; gaining focus from nobody reads
  // "focus first<-none".
  void OnFocus(Call* now, Call* before) { events.push_back("focus " + Name(now) + "<-" + Name(before)); }
  // States of all calls go into one list in the order they are reported, with nothing to say which
  // call or session they came from.
  void OnState(Call*, Session*, Session::State state) { states.push_back(state); }
  void OnNoAnswer(Call*) { ++no_answer; }
  // Samples the client's call count while the session is being removed, which lets a test show
  // that the call itself was still there at that moment.
  void OnRemoveSession(Call*, Session*) { calls_at_removal = client_->call_count(); }
  // Compares addresses only and never looks into the call, so it also works while the call is
  // being destroyed. Until a test sets |first|, a non-null call is "other".
  std::string Name(Call* call) {
    if (call == nullptr) return "none";
    return call == first ? "first" : "other";
  }

  // Not owned: the client has to outlive the log, which is why the fixture drops the log first.
  cricket::PhoneSessionClient* client_;
  std::vector<Call*> calls;
  Call* first = nullptr;
  std::vector<std::string> events;
  std::vector<int> states;
  int no_answer = 0;
  size_t calls_at_removal = 0;
};

// Puts a phone client on the fixture's session manager and a log on its signals. Tests feed
// stanzas in with Deliver, move the clock with AtTick, and read the results from |log_| and
// |outbox_|.
class CallTest : public p2p_test::SessionFixture {
 protected:
  // The outbox is emptied so that Sent counts only what follows. Table tests call this again for
  // each row, which gives the row a new client and a log with empty lists and zero counters.
  void SetUp() override {
    SessionFixture::SetUp();
    outbox_.Clear();
    phone_ = std::make_unique<cricket::PhoneSessionClient>(buzz::Jid(p2p_test::kLocal),
                                                          manager_.get());
    log_ = std::make_unique<CallLog>(phone_.get());
  }
  // Reverse order of SetUp: the log points to the client, and the client was built on the base
  // fixture's manager. With the log gone first, calls that end during teardown are not recorded.
  void TearDown() override {
    log_.reset();
    phone_.reset();
    SessionFixture::TearDown();
  }

  // |payload_types| is pasted in as raw XML, so an empty string yields a description without a
  // payload type, a case the refusal table uses.
  static std::string PhoneDescription(const std::string& payload_types) {
    return "<description xmlns='http://www.google.com/session/phone'>" + payload_types +
           "</description>";
  }
  // Offers a call from the remote side. A later stanza for the same call must repeat |sid|, as the
  // caller's terminate does with "c1" in the ring test.
  void DeliverInitiate(const std::string& payload_types, const std::string& sid = "c1") {
    Deliver(SessionText("initiate", PhoneDescription(payload_types) + P2PTransport(), sid,
                        p2p_test::kRemote));
  }
  // Counts exact matches in the outbox summary since it was last cleared; a stanza already counted
  // is counted again by the next call.
  int Sent(const std::string& type) {
    std::vector<std::string> summary = outbox_.Summary();
    return static_cast<int>(std::count(summary.begin(), summary.end(), type));
  }
  // Moves the tick |ms| past the test's start and lets due messages run.
  void AtTick(uint32_t ms) {
    // The offset replaces the previous one and does not add to it: AtTick(19000) followed by
    // AtTick(25000) moves the clock on by 6 seconds, not 25.
    platform::SetTickOffsetForTesting(ms);
    Settle();
  }

  std::unique_ptr<cricket::PhoneSessionClient> phone_;
  // Declared after |phone_| so that it is also destroyed before it when the members go by
  // themselves.
  std::unique_ptr<CallLog> log_;
};

// The monitors' signals a listener connects to: a call's carries the call
// and its session, a channel's the channel.
TEST(CallMonitorSignalsTest, CallsAndChannelsOfferTheConnectionAndAudioMonitors) {
  using cricket::AudioInfo;
  using cricket::Call;
  using cricket::ConnectionInfo;
  using cricket::Session;
  using cricket::VoiceChannel;
  // These checks run at compile time: a changed signal signature stops the build before any
  // listener could be connected wrongly.
  static_assert(
      std::is_same_v<decltype(Call::SignalConnectionMonitor),
                     sigslot::signal3<Call*, Session*, const std::vector<ConnectionInfo>&>>);
  static_assert(std::is_same_v<decltype(Call::SignalAudioMonitor),
                               sigslot::signal3<Call*, Session*, const AudioInfo&>>);
  static_assert(
      std::is_same_v<decltype(VoiceChannel::SignalConnectionMonitor),
                     sigslot::signal2<VoiceChannel*, const std::vector<ConnectionInfo>&>>);
  static_assert(std::is_same_v<decltype(VoiceChannel::SignalAudioMonitor),
                               sigslot::signal2<VoiceChannel*, const AudioInfo&>>);
  // A const object without an initializer compiles only if its type has its own default
  // constructor or initializes its members, and the checks read what that leaves behind.
  const ConnectionInfo path;
  EXPECT_FALSE(path.best_connection || path.writable || path.readable);
  const AudioInfo levels;
  EXPECT_EQ(levels.input_level + levels.output_level, 0);
}

TEST_F(CallTest, IncomingOffersRefusedWithoutAsking) {
  struct Row {
    const char* name;
    std::string payload_types;
    bool calls_disabled;
    // When false, the offer must be left ringing: no reject is sent and the call stays.
    bool rejected;
  };
  const std::vector<Row> rows = {
      {"only a codec we do not have", "<payload-type id='103' name='ISAC' clockrate='16000'/>",
       false, true},
      {"only payload types without id", "<payload-type name='PCMU'/>", false, true},
      {"no payload type: the older dialect's ISAC and PCMU", "", false, false},
      {"a codec in common", "<payload-type id='103' name='ISAC'/><payload-type id='8' name='PCMA'/>",
       false, false},
      {"calls disabled", "<payload-type id='0' name='PCMU'/>", true, true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    SetUp();
    phone_->SetIncomingCallsDisabled(row.calls_disabled);
    DeliverInitiate(row.payload_types);
    Settle();
    if (row.rejected) {
      EXPECT_EQ(Sent("reject"), 1);
      // The refusal reaches the call inside the initiate's report.
      ASSERT_GE(log_->states.size(), 2u);
      // The order is reversed against what happened: the reject is sent while the initiate is
      // still being reported, so the log hears the inner report first.
      EXPECT_EQ(log_->states[0], Session::STATE_SENTREJECT);
      EXPECT_EQ(log_->states[1], Session::STATE_RECEIVEDINITIATE);
      // The refused call does not have to be gone after Settle, so its end is waited for before
      // the sessions are counted.
      ASSERT_TRUE(RunUntil([&] { return phone_->call_count() == 0; }));
      EXPECT_EQ(manager_->session_count(), 0u);
    } else {
      EXPECT_EQ(Sent("reject"), 0);
      // Comparing the whole list also shows that nothing further happened to the session while it
      // waits for the user.
      EXPECT_EQ(log_->states, std::vector<int>{Session::STATE_RECEIVEDINITIATE});
      EXPECT_EQ(phone_->call_count(), 1u);
    }
  }
}

TEST_F(CallTest, AcceptedIncomingCallAnswersWithTheCommonCodecs) {
  // The offer puts ISAC between two codecs we have. The answer must drop 103 and keep 8 before 0,
  // the order of the offer.
  DeliverInitiate("<payload-type id='8' name='PCMA'/><payload-type id='103' name='ISAC'/>"
                  "<payload-type id='0' name='PCMU'/>");
  ASSERT_EQ(log_->calls.size(), 1u);
  Call* call = log_->calls.front();
  ASSERT_EQ(call->sessions().size(), 1u);
  Session* session = call->sessions().front();
  // Another call's session is not this call's to accept.
  Call* other = phone_->CreateCall();
  other->AcceptSession(session);
  EXPECT_EQ(session->state(), Session::STATE_RECEIVEDINITIATE);
  call->AcceptSession(session);
  Settle();
  // Asserted before the loop, which would otherwise check nothing and still pass if no accept had
  // been sent.
  ASSERT_EQ(Sent("accept"), 1);
  for (const auto& stanza : outbox_.stanzas) {
    if (p2p_test::Outbox::Describe(*stanza) != "accept") continue;
    // One unbroken string from the opening to the closing tag: a leftover ISAC entry or a changed
    // order would break the match.
    EXPECT_NE(testing_support::WireText(*stanza).find(
                  "<description xmlns=\"http://www.google.com/session/phone\">"
                  "<payload-type xmlns=\"http://www.google.com/session/phone\" id=\"8\" "
                  "name=\"PCMA\"/><payload-type xmlns=\"http://www.google.com/session/phone\" "
                  "id=\"0\" name=\"PCMU\"/></description>"),
              std::string::npos)
        << testing_support::WireText(*stanza);
  }
  EXPECT_EQ(session->state(), Session::STATE_INPROGRESS);
}

TEST_F(CallTest, UnansweredCallEndsAfterTwentySeconds) {
  Call* call = phone_->CreateCall();
  call->InitiateSession(buzz::Jid(p2p_test::kRemote), nullptr);
  ASSERT_EQ(Sent("initiate"), 1);
  // Half a second either side of the bound: nothing may happen at the first tick, and both the
  // signal and the terminate must have come by the second.
  AtTick(Call::kNoAnswerTimeoutMs - 500);
  EXPECT_EQ(log_->no_answer, 0);
  EXPECT_EQ(Sent("terminate"), 0);
  AtTick(Call::kNoAnswerTimeoutMs + 500);
  EXPECT_EQ(log_->no_answer, 1);
  EXPECT_EQ(Sent("terminate"), 1);
  // The session goes, then the call, one message after it lost the session.
  ASSERT_TRUE(RunUntil([&] { return phone_->call_count() == 0; }));
  // One call was still counted when its session was removed, so the session went first.
  EXPECT_EQ(log_->calls_at_removal, 1u);
  EXPECT_EQ(log_->states.front(), Session::STATE_SENTINITIATE);
  // Searched for anywhere in the list, since other states may be reported after the terminate.
  EXPECT_NE(std::find(log_->states.begin(), log_->states.end(), Session::STATE_SENTTERMINATE),
            log_->states.end());
}

TEST_F(CallTest, AnswersBeforeTheTimeOutDisarmIt) {
  struct Row {
    const char* name;
    std::string type;
    std::string payload;
  };
  const std::vector<Row> rows = {
      {"accept", "accept", PhoneDescription("<payload-type id='0' name='PCMU'/>")},
      {"reject", "reject", ""},
      {"terminate", "terminate", ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    SetUp();
    Call* call = phone_->CreateCall();
    Session* session = call->InitiateSession(buzz::Jid(p2p_test::kRemote), nullptr);
    // Must stay below kNoAnswerTimeoutMs, or the time-out would fire before the answer is
    // delivered.
    AtTick(19000);
    // The session id comes from the session because this side created it, and the local address is
    // passed where DeliverInitiate passes the remote one, since this side placed the call.
    Deliver(SessionText(row.type, row.payload, session->id().id_str(), p2p_test::kLocal));
    AtTick(Call::kNoAnswerTimeoutMs + 5000);
    EXPECT_EQ(log_->no_answer, 0);
    // Had the time-out still been armed, the tick 5 seconds past it would have sent a terminate
    // and counted a no-answer.
    EXPECT_EQ(Sent("terminate"), 0);
  }
}

// An incoming call rings no longer than its caller's own no-answer bound
// and a margin: a caller cut off from us can no longer say it gave up, so
// the ring ends here by itself, as no answer. Taking the call, turning it
// down or the caller's own end before then leave nothing for the bound to
// do.
TEST_F(CallTest, AnIncomingCallRingsNoLongerThanItsCallersBoundAndAMargin) {
  constexpr uint32_t kRingBoundMs = Call::kNoAnswerTimeoutMs + Call::kRingMarginMs;
  enum class Before { kNothing, kAccepted, kDeclined, kCallerEnded };
  struct Row {
    const char* name;
    Before before;
    int no_answer;
    // Terminates sent by this side. Declining sends none, and the caller's own terminate is
    // received, not sent, so both rows expect 0.
    int terminates;
  };
  const std::vector<Row> rows = {
      {"left ringing: ends at the bound", Before::kNothing, 1, 1},
      {"taken", Before::kAccepted, 0, 0},
      {"turned down", Before::kDeclined, 0, 0},
      {"the caller gave up", Before::kCallerEnded, 0, 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    SetUp();
    DeliverInitiate("<payload-type id='0' name='PCMU'/>");
    ASSERT_EQ(log_->calls.size(), 1u);
    Call* call = log_->calls.front();
    ASSERT_EQ(call->sessions().size(), 1u);
    Session* session = call->sessions().front();
    // Past the caller's own bound: its word may still be on its way.
    AtTick(Call::kNoAnswerTimeoutMs + 500);
    EXPECT_EQ(log_->no_answer, 0);
    EXPECT_EQ(Sent("terminate"), 0);
    switch (row.before) {
      case Before::kNothing:
        break;
      case Before::kAccepted:
        call->AcceptSession(session);
        break;
      case Before::kDeclined:
        call->RejectSession(session);
        break;
      case Before::kCallerEnded:
        Deliver(SessionText("terminate", "", "c1", p2p_test::kRemote, p2p_test::kRemote, "in-2"));
        break;
    }
    // The ticks only move forward if the margin is over a second: the previous one was the
    // caller's bound plus 500 ms, this one is that bound plus the margin less 500 ms.
    AtTick(kRingBoundMs - 500);
    EXPECT_EQ(log_->no_answer, 0) << "before the bound";
    AtTick(kRingBoundMs + 500);
    EXPECT_EQ(log_->no_answer, row.no_answer);
    EXPECT_EQ(Sent("terminate"), row.terminates);
    // A taken call goes on past the bound, so only the other three rows wait for the client to run
    // out of calls.
    if (row.before != Before::kAccepted) {
      ASSERT_TRUE(RunUntil([&] { return phone_->call_count() == 0; }));
    }
  }
}

TEST_F(CallTest, FocusFollowsTheCallsAndLeavesBeforeTheCallGoes) {
  Call* first = phone_->CreateCall();
  // Set before the first SetFocus, because names are worked out when an event is logged. The
  // "create" events carry no name and are not affected.
  log_->first = first;
  Call* other = phone_->CreateCall();
  phone_->SetFocus(first);
  phone_->SetFocus(first);  // already there: nothing
  phone_->SetFocus(other);
  phone_->SetFocus(first);
  // Destroying the call that has the focus first reports the focus as moving to none, then the
  // destruction; the focus does not pass to the remaining call.
  phone_->DestroyCall(first);
  EXPECT_EQ(phone_->focus_call(), nullptr);
  EXPECT_EQ(log_->events,
            (std::vector<std::string>{"create", "create", "focus first<-none", "focus other<-first",
                                      "focus first<-other", "focus none<-first", "destroy first"}));
  // A call with no session ends nothing and never destroys itself.
  other->Terminate();
  Settle();
  // The one left is |other|, still held by the client after Terminate and a round of messages.
  EXPECT_EQ(phone_->call_count(), 1u);
}

}  // namespace
}  // namespace voice_test
