// Session signalling through a real Prosody: hand-made session stanzas from
// slixmpp peers with the exact error answers they draw, the send task's
// handling of answers, and two processes of the test tool completing a
// whole session with candidates exchanged between their worker threads.
#include <gtest/gtest.h>

#include <memory>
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

namespace xmpp_feature_test {
namespace {

using cricket::Session;
using testing_support::ScriptPeer;
using testing_support::XmppTestClient;

// Two kinds of test share these names. In the first two, Alice's client and session stack live in
// the test process while scripted peers send raw stanza text. Her answers are then checked as RECV
// lines in the peers' transcripts, and her state directly through the manager and the test client.
// Waits are given alice_ so that her side keeps working while the transcript is searched. The last
// test holds no client of its own: it starts two processes and judges them by exit code and
// printed lines.
constexpr char kAlice[] = "alice@localhost/test";
constexpr char kBob[] = "bob@localhost/peer";

// Alice's account with its session stack, built as the program builds it,
// and the test session client.
class SessionSignallingTest : public XmppFeatureTest {
 protected:
  // The stack needs a logged-in client, so login and presence come before Build. The channel
  // factory and the session client are set up between Build and Start, so both are in place before
  // the stack begins its work.
  void SetUp() override {
    XmppFeatureTest::SetUp();
    // A failed ASSERT in the base SetUp returns only from that function, so the failure has to be
    // checked here before going on.
    if (HasFatalFailure()) return;
    ASSERT_TRUE(Login(&alice_, "alice"));
    ASSERT_TRUE(GoOnline(&alice_));
    stack_.Build(alice_.client(), &allocator_);
    manager_ = stack_.manager();
    manager_->set_channel_factory(&factory_);
    client_ = std::make_unique<testing_support::TestSessionClient>(manager_);
    stack_.Start();
  }

  // Also runs when SetUp stopped early, which is why alice_'s client and client_ are tested before
  // use. A non-null client_ implies that manager_ was set.
  void TearDown() override {
    if (alice_.client()) {
      alice_.pump()->Disconnect();
      alice_.WaitForClosed();
    }
    // Destroying a session has to take it out of client_->sessions, because the loop fetches the
    // front again each time and ends only when the list is empty.
    if (client_) {
      while (!client_->sessions.empty()) manager_->DestroySession(client_->sessions.front());
    }
    // The client was built on the manager, and the manager comes from stack_, so the client goes
    // first, then the borrowed pointer, then the stack.
    client_.reset();
    manager_ = nullptr;
    stack_.Stop();
    XmppFeatureTest::TearDown();
  }

  // No "from" is written: the server stamps the real sender, so |initiator| can be made to
  // disagree with it. An empty |description| gives an initiate that carries only a transport.
  static std::string Initiate(const std::string& sid, const std::string& initiator,
                              const std::string& iq_id, const std::string& description) {
    return "<iq type='set' to='" + std::string(kAlice) + "' id='" + iq_id +
           "'><session xmlns='http://www.google.com/session' type='initiate' id='" + sid +
           "' initiator='" + initiator + "'>" + description +
           "<transport xmlns='http://www.google.com/transport/p2p'/></session></iq>";
  }
  // |sid| and |initiator| together pick the session, whoever sends the stanza. |payload| goes in
  // unescaped and may be empty, as for a terminate.
  static std::string Message(const std::string& type, const std::string& sid,
                             const std::string& initiator, const std::string& iq_id,
                             const std::string& payload) {
    return "<iq type='set' to='" + std::string(kAlice) + "' id='" + iq_id +
           "'><session xmlns='http://www.google.com/session' type='" + type + "' id='" + sid +
           "' initiator='" + initiator + "'>" + payload + "</session></iq>";
  }
  static std::string TestDescription() {
    return "<description xmlns='quorvane:test:session' text='offer'/>";
  }

  XmppTestClient alice_;
  testing_support::NoPortAllocator allocator_;
  // Candidates of these tests name made-up addresses: no greeting.
  testing_support::StandInChannelFactory factory_{0xC000020A, false};
  // Declared after the allocator and factory it is given, so it is destroyed before them.
  cricket::SessionStack stack_;
  // Borrowed from stack_; null before SetUp has built the stack and again once TearDown lets go of
  // it.
  cricket::SessionManager* manager_ = nullptr;
  std::unique_ptr<testing_support::TestSessionClient> client_;
};

TEST_F(SessionSignallingTest, BadStanzasDrawTheirErrorAnswers) {
  ScriptPeer bob;
  ScriptPeer carol;
  ASSERT_TRUE(StartSessionPeer(&bob, "bob")) << bob.Transcript();
  ASSERT_TRUE(StartSessionPeer(&carol, "carol")) << carol.Transcript();

  // Bob's session, answered with a result and a transport-accept.
  bob.Send(Initiate("s1", kBob, "init-1", TestDescription()));
  // Waiting for the result makes sure the session exists before the test reads client_->incoming
  // and before any row refers to "s1".
  ASSERT_TRUE(RunUntilPeer(&alice_, &bob, "RECV <iq[^>]*type=\"result\"[^>]*id=\"init-1\"|"
                                          "RECV <iq[^>]*id=\"init-1\"[^>]*type=\"result\""))
      << bob.Transcript();
  ASSERT_EQ(client_->incoming.size(), 1u);
  Session* first = client_->incoming.front();
  // The candidate below names "rtp", so with this channel present its loopback address is what the
  // answer complains about.
  first->CreateChannel("rtp");

  const std::string candidate =
      "<transport xmlns='http://www.google.com/transport/p2p'><candidate name='rtp' "
      "address='127.0.0.1' port='5000' preference='1' username='abcd' protocol='udp' "
      "generation='0'/></transport>";
  // |condition| is the name of the error's child element and |text| its readable message; |id|
  // must be unique, as it ties an answer to its row.
  struct Row {
    const char* name;
    ScriptPeer* sender;
    std::string stanza;
    std::string id;
    std::string condition;
    std::string text;
  };
  // Some rows are wrong in two ways and so pin the order of checks. In "bad-4" Carol is not the
  // initiator she names, yet the existing s1 gives "conflict"; "bad-6" does the same with the new
  // id s9 and gets as far as the initiator check. "bad-1" carries the loopback candidate but fails
  // on the session first. A wrong sender gets the same text as an unknown session.
  const std::vector<Row> rows = {
      {"unknown session", &bob, Message("transport-info", "nope", kBob, "bad-1", candidate),
       "bad-1", "bad-request", "unknown session"},
      {"wrong sender", &carol, Message("terminate", "s1", kBob, "bad-2", ""), "bad-2",
       "bad-request", "unknown session"},
      {"bad candidate", &bob, Message("transport-info", "s1", kBob, "bad-3", candidate), "bad-3",
       "bad-request", "candidate has local IP address"},
      {"duplicate initiate from another sender", &carol,
       Initiate("s1", kBob, "bad-4", TestDescription()), "bad-4", "conflict",
       "session already exists"},
      {"forged initiator", &carol, Initiate("s9", kBob, "bad-6", TestDescription()), "bad-6",
       "bad-request", "initiator is not the sender"},
      {"description of no registered type", &bob,
       Initiate("s2", kBob, "bad-7", "<description xmlns='q:nobody' text='x'/>"), "bad-7",
       "bad-request", "unknown session description type"},
      {"initiate without description", &bob, Initiate("s3", kBob, "bad-8", ""), "bad-8",
       "bad-request", "unknown session description type"},
      {"accept without description", &bob, Message("accept", "s1", kBob, "bad-9", ""), "bad-9",
       "not-allowed", "message not allowed in current state"},
      {"unknown message type", &bob, Message("dance", "s1", kBob, "bad-10", ""), "bad-10",
       "bad-request", "unknown session message type"},
  };
  // Everything is sent before any answer is awaited, so one bad stanza must not keep the next from
  // being answered.
  for (const Row& row : rows) row.sender->Send(row.stanza);
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // slixmpp writes attributes in its own order; the answer is found by id.
    const std::string answer = "RECV <iq[^>]*id=\"" + row.id + "\"[^>]*>.*</iq>";
    ASSERT_TRUE(RunUntilPeer(&alice_, row.sender, answer)) << row.sender->Transcript();
    // Find gives an index that is usable here because the ASSERT above has already seen the
    // pattern match.
    const std::string& line = row.sender->lines()[row.sender->Find(answer)];
    EXPECT_NE(line.find("type=\"error\""), std::string::npos) << line;
    // The trailing space matches a start tag with attributes and keeps a longer element name from
    // passing.
    EXPECT_NE(line.find("<" + row.condition + " "), std::string::npos) << line;
    EXPECT_NE(line.find(">" + row.text + "</text>"), std::string::npos) << line;
    EXPECT_NE(line.find("<session "), std::string::npos) << "the answer echoes the session: " << line;
  }
  // Nothing replaced or changed the first session.
  EXPECT_EQ(manager_->session_count(), 1u);
  // The lookup key is id plus initiator. Neither Carol's terminate nor Bob's early accept moved
  // this session out of its received-initiate state, and s2, s3 and s9 left no session behind.
  EXPECT_EQ(manager_->GetSession(cricket::SessionID("s1", kBob)), first);
  EXPECT_EQ(first->remote_name(), kBob);
  EXPECT_EQ(first->state(), Session::STATE_RECEIVEDINITIATE);
  EXPECT_EQ(client_->incoming.size(), 1u);
}

// Our own stanzas: a "set" gets the send task's id, a result ends the task
// quietly, an error answer reaches the session, which ends.
TEST_F(SessionSignallingTest, SendTaskMatchesAnswersById) {
  ScriptPeer bob;
  ASSERT_TRUE(StartSessionPeer(&bob, "bob")) << bob.Transcript();
  Session* session = manager_->CreateSession(kAlice, testing_support::kTestSessionNs);
  session->Initiate(kBob, nullptr, new testing_support::TestDescription("offer"));
  const std::string initiate = "RECV <iq[^>]*>.*type=\"initiate\".*</iq>";
  ASSERT_TRUE(RunUntilPeer(&alice_, &bob, initiate)) << bob.Transcript();
  // Copied rather than referenced, because the match results in |id| point into this string and
  // are still used after more stanzas have arrived.
  std::string line = bob.lines()[bob.Find(initiate)];
  std::smatch id;
  // The leading space keeps attributes that merely end in "id" from matching. The search takes the
  // leftmost hit, which is the iq's own id, since the session element with its id comes later in
  // the line.
  ASSERT_TRUE(std::regex_search(line, id, std::regex(" id=\"([^\"]+)\"")));
  ASSERT_FALSE(id[1].str().empty());
  // A result from someone else with that id is not the answer.
  ScriptPeer carol;
  ASSERT_TRUE(StartSessionPeer(&carol, "carol")) << carol.Transcript();
  // Carol's stanza has the same type, id and error as Bob's below, so the sender is the only
  // difference that can decide the outcome.
  carol.Send("<iq type='error' to='" + std::string(kAlice) + "' id='" + id[1].str() +
             "'><error type='cancel'><item-not-found "
             "xmlns='urn:ietf:params:xml:ns:xmpp-stanzas'/></error></iq>");
  // The condition is never true, so this runs for the full 500 ms and gives a wrongly accepted
  // answer time to show.
  alice_.RunUntil([] { return false; }, 500);
  EXPECT_EQ(session->error(), Session::ERROR_NONE);
  // Bob's error answer is.
  bob.Send("<iq type='error' to='" + std::string(kAlice) + "' id='" + id[1].str() +
           "'><error type='cancel'><item-not-found "
           "xmlns='urn:ietf:params:xml:ns:xmpp-stanzas'/></error></iq>");
  // From here on |session| has been destroyed and must not be used.
  ASSERT_TRUE(RunUntil(&alice_, [&] { return client_->destroyed == 1; }));
  // Ending on an error still tells the other side: Bob gets a terminate although he was the one
  // who refused.
  EXPECT_TRUE(RunUntilPeer(&alice_, &bob, "RECV <iq[^>]*>.*type=\"terminate\".*</iq>"))
      << bob.Transcript();
}

// Two processes of the test tool: Bob answers, Alice calls; both reach the
// accepted state, each worker thread receives the other's datagram, the
// caller terminates and both sessions and channels are gone.
TEST_F(XmppFeatureTest, TwoClientsCompleteASession) {
  // Loopback candidates are refused, as the "bad candidate" row shows, so the two processes need
  // another address to exchange.
  if (testing_support::FirstNonLoopbackIp() == 0) {
    GTEST_SKIP() << "no network interface besides loopback for the stand-in candidates";
  }
  testing_support::PeerProcess answer;
  testing_support::PeerProcess call;
  // Both codes start at a value that cannot pass the checks for 0 below.
  int answer_code = -1;
  int call_code = -1;
  ASSERT_TRUE(RunToolPair(testing_support::JinglePeerPath(), "answer", "call", &answer, &call,
                          &answer_code, &call_code));
  EXPECT_EQ(call_code, 0) << call.out() << call.err();
  EXPECT_EQ(answer_code, 0) << answer.out() << answer.err();
  for (const auto* process : {&call, &answer}) {
    const std::string& out = process->out();
    // The newlines on both sides demand a whole line; without them the caller's
    // "TRANSPORT-ACCEPTED" would also count as "ACCEPTED".
    EXPECT_NE(out.find("\nACCEPTED\n"), std::string::npos) << out;
    // ON-WORKER must follow the address directly, so a candidate reported without that mark does
    // not match.
    EXPECT_TRUE(std::regex_search(out, std::regex("CANDIDATE [0-9.]+:[0-9]+ ON-WORKER"))) << out;
    EXPECT_NE(out.find("RECEIVED hello over rtp ON-WORKER"), std::string::npos) << out;
    EXPECT_NE(out.find("\nDESTROYED\n"), std::string::npos) << out;
    EXPECT_NE(out.find("CHANNELS-LEFT 0"), std::string::npos) << out;
  }
  // These lines are expected from one side only: the caller sees its transport accepted and learns
  // that the peer received its data, while the answerer names the full address that called it.
  EXPECT_NE(call.out().find("TRANSPORT-ACCEPTED"), std::string::npos) << call.out();
  EXPECT_NE(call.out().find("PEER-RECEIVED"), std::string::npos) << call.out();
  EXPECT_NE(answer.out().find("INCOMING alice@localhost/test"), std::string::npos) << answer.out();
}

}  // namespace
}  // namespace xmpp_feature_test
