// The account's call client against a real Prosody: a peer's call reaches
// the hub as an incoming call and the account's requests accept it, place
// and end calls; with "Disable incoming call" on, a call is rejected before
// the hub hears of it; a sound setting changed between two connections
// reaches the calls; a session opened while another waits for bob's answer
// goes at once; a call or share that bob leaves unanswered ends as bob not
// responding.
#include <gtest/gtest.h>

#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "app/hub_event.h"
#include "app/jabber.h"
#include "fileshare/file_share_session.h"
#include "tests/support/account_log.h"
#include "tests/support/file_tree.h"
#include "tests/support/prosody_server.h"
#include "tests/support/scratch_folder.h"
#include "tests/support/script_peer.h"
#include "tests/support/test_ca.h"
#include "tests/support/wait_until.h"
#include "tests/support/xmpp_test_client.h"
#include "voice/call_client.h"

namespace {

using testing_support::ScriptPeer;
using testing_support::WaitUntil;

using testing_support::kPassword;
constexpr char kAlice[] = "alice@localhost/test";
constexpr char kBob[] = "bob@localhost/peer";

class CallSetupTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(testing_support::TestCa::Get().ok());
    testing_support::ProsodyOptions options;
    server_ = std::make_unique<testing_support::ProsodyServer>(std::move(options));
    for (const char* user : {"alice", "bob"}) ASSERT_TRUE(server_->AddUser(user, kPassword));
    ASSERT_TRUE(server_->Start()) << server_->log();
    settings_ = testing_support::XmppTestSettings("alice", kPassword, server_->port());
  }
  void TearDown() override {
    if (jabber_) jabber_->Stop();
    if (HasFailure()) {
      std::fprintf(stderr, "account:\n%s\nprosody log:\n%s\n",
                   log_ ? log_->Transcript().c_str() : "", server_->log().c_str());
    }
  }

  // Alice signed in, with her Jingle set-up made; Bob a session peer that
  // leaves every answer to the test.
  void Start(ScriptPeer* bob) {
    jabber_ = std::make_unique<CJabber>(&hub_, &hub_, &settings_);
    log_ = std::make_unique<testing_support::AccountLog>(jabber_.get(), &hub_);
    jabber_->Login(false);
    ASSERT_GE(log_->WaitFor("^logged in$|^logged out "), 0) << log_->Transcript();
    ASSERT_GE(log_->Find("^logged in$"), 0) << log_->Transcript();
    ASSERT_TRUE(WaitUntil([&] { return jabber_->GetPortAllocator() != nullptr; }));
    ASSERT_TRUE(bob->Start("session_stanza_peer.py",
                           {kBob, kPassword, "127.0.0.1", std::to_string(server_->port())}));
    ASSERT_TRUE(bob->WaitForLine("^READY ")) << bob->Transcript();
  }

  // The call events the hub got so far, as "<message> <peer>".
  std::vector<std::string> CallEvents() {
    for (HubEvent& event : hub_.TakeEvents()) {
      if (const auto* call = event.Get<CallStateEvent>()) {
        events_.push_back(std::to_string(event.message - kWmUser) + " " + call->peer.ToString());
      } else if (const auto* focus = event.Get<CallFocusEvent>()) {
        events_.push_back("focus " + (focus->current ? focus->current->ToString() : "none") + "<-" +
                          (focus->previous ? focus->previous->ToString() : "none"));
      } else if (const auto* end = event.Get<CallEndEvent>()) {
        events_.push_back("end " + CallEndText(end->end, end->peer.node()));
      } else if (const auto* trouble = event.Get<CallTroubleEvent>()) {
        events_.push_back(std::to_string(event.message - kWmUser) + " " + trouble->peer.ToString() +
                          " " + trouble->text.toStdString());
      } else if (const auto* share = event.Get<FileShareStateEvent>()) {
        if (share->end != 0) {
          events_.push_back(
              "share " + cricket::FileShareEndText(static_cast<cricket::FileShareEnd>(share->end),
                                                   share->peer.node(), share->end_detail));
        }
      }
    }
    return events_;
  }
  bool WaitForEvent(const std::string& event) {
    return WaitUntil([&] {
      for (const std::string& seen : CallEvents()) {
        if (seen == event) return true;
      }
      return false;
    });
  }

  // The first event so far that starts with |prefix|; empty when none.
  std::string FirstEvent(const std::string& prefix) {
    for (const std::string& seen : CallEvents()) {
      if (seen.rfind(prefix, 0) == 0) return seen;
    }
    return std::string();
  }

  // Bob answers alice's request of session type |type| as a peer does.
  static void AnswerRequest(ScriptPeer* bob, const std::string& type) {
    std::string id;
    ASSERT_TRUE(bob->WaitForLine(
        "RECV <iq[^>]* id=\"([^\"]+)\"[^>]*><session[^>]* type=\"" + type + "\"", &id))
        << bob->Transcript();
    bob->Send("<iq type='result' to='" + std::string(kAlice) + "' id='" + id + "'/>");
  }

  static std::string Initiate(const std::string& sid) {
    return "<iq type='set' to='" + std::string(kAlice) + "' id='" + sid +
           "'><session xmlns='http://www.google.com/session' type='initiate' id='" + sid +
           "' initiator='" + kBob +
           "'><description xmlns='http://www.google.com/session/phone'>"
           "<payload-type id='0' name='PCMU' clockrate='8000'/></description>"
           "<transport xmlns='http://www.google.com/transport/p2p'/></session></iq>";
  }

  std::unique_ptr<testing_support::ProsodyServer> server_;
  testing_support::RecordingHub hub_;
  buzz::XmppClientSettings settings_;
  std::unique_ptr<CJabber> jabber_;
  std::unique_ptr<testing_support::AccountLog> log_;
  std::vector<std::string> events_;
};

TEST_F(CallSetupTest, IncomingCallIsAskedAcceptedAndEndedByThePeer) {
  ScriptPeer bob;
  ASSERT_NO_FATAL_FAILURE(Start(&bob));
  bob.Send(Initiate("call-1"));
  ASSERT_TRUE(WaitForEvent("207 " + std::string(kBob))) << testing::PrintToString(events_);
  ASSERT_NO_FATAL_FAILURE(AnswerRequest(&bob, "transport-accept"));
  jabber_->AcceptCall(buzz::Jid("bob@localhost"));
  ASSERT_TRUE(bob.WaitForLine("RECV <iq[^>]*>.*type=\"accept\".*</iq>")) << bob.Transcript();
  ASSERT_TRUE(WaitForEvent("217 " + std::string(kBob))) << testing::PrintToString(events_);
  ASSERT_TRUE(WaitForEvent("focus " + std::string(kBob) + "<-none"))
      << testing::PrintToString(events_);
  bob.Send("<iq type='set' to='" + std::string(kAlice) +
           "' id='end-1'><session xmlns='http://www.google.com/session' type='terminate' "
           "id='call-1' initiator='" +
           kBob + "'/></iq>");
  ASSERT_TRUE(WaitForEvent("212 " + std::string(kBob))) << testing::PrintToString(events_);
}

TEST_F(CallSetupTest, PlacedCallIsEndedHere) {
  ScriptPeer bob;
  ASSERT_NO_FATAL_FAILURE(Start(&bob));
  jabber_->MakeCall(buzz::Jid(kBob));
  ASSERT_TRUE(bob.WaitForLine("RECV <iq[^>]*>.*type=\"initiate\".*</iq>")) << bob.Transcript();
  ASSERT_TRUE(WaitForEvent("216 " + std::string(kBob))) << testing::PrintToString(events_);
  jabber_->HangUp(buzz::Jid(kBob));
  ASSERT_TRUE(bob.WaitForLine("RECV <iq[^>]*>.*type=\"terminate\".*</iq>")) << bob.Transcript();
  ASSERT_TRUE(WaitForEvent("211 " + std::string(kBob))) << testing::PrintToString(events_);
}

TEST_F(CallSetupTest, DisabledIncomingCallIsRejectedUnasked) {
  hub_.call_disabled = true;
  ScriptPeer bob;
  ASSERT_NO_FATAL_FAILURE(Start(&bob));
  bob.Send(Initiate("call-2"));
  ASSERT_TRUE(bob.WaitForLine("RECV <iq[^>]*>.*type=\"reject\".*</iq>")) << bob.Transcript();
  for (const std::string& event : CallEvents()) {
    EXPECT_NE(event, "207 " + std::string(kBob));
  }
}

// A "high quality sound" change made while the account waits to sign in
// again (suspended, its calls kept) reaches its calls: the first offer after
// the reconnect puts Speex first, ahead of the 64 kbit/s codecs that follow
// it with high quality.
TEST_F(CallSetupTest, HighQualitySoundChosenWhileSuspendedReachesTheCallsAfterTheReconnect) {
  ScriptPeer bob;
  ASSERT_NO_FATAL_FAILURE(Start(&bob));
  jabber_->Suspend();
  jabber_->SetHighQualitySound(true);
  const size_t from = log_->size();
  jabber_->Login(false);
  ASSERT_GE(log_->WaitFor("^logged in$|^logged out ", from), 0) << log_->Transcript();
  ASSERT_GE(log_->Find("^logged in$", from), 0) << log_->Transcript();
  jabber_->MakeCall(buzz::Jid(kBob));
  std::string offer;
  ASSERT_TRUE(bob.WaitForLine("RECV (<iq[^>]*>.*type=\"initiate\".*</iq>)", &offer))
      << bob.Transcript();
  std::smatch first;
  ASSERT_TRUE(std::regex_search(offer, first, std::regex("<payload-type[^>]* id=\"([0-9]+)\"")))
      << offer;
  EXPECT_EQ(first[1].str(), "98") << offer;
}

// Bob's call rings and he leaves alice's transport-accept unanswered: a
// share alice offers him meanwhile is another session, and reaches him at
// once, while the call still rings, not once that request has timed out.
TEST_F(CallSetupTest, AShareOfferedWhileBobLeavesTheRingingCallsRequestUnansweredGoesAtOnce) {
  ScriptPeer bob;
  ASSERT_NO_FATAL_FAILURE(Start(&bob));
  testing_support::ScratchFolder scratch;
  testing_support::WriteWholeFile(scratch / "a.txt", "a");
  bob.Send(Initiate("call-3"));
  ASSERT_TRUE(WaitForEvent("207 " + std::string(kBob))) << testing::PrintToString(events_);
  ASSERT_TRUE(bob.WaitForLine("RECV <iq[^>]*><session[^>]* type=\"transport-accept\""))
      << bob.Transcript();
  jabber_->SendFiles(buzz::Jid(kBob), scratch.path(), {"a.txt"}, {});
  ASSERT_TRUE(bob.WaitForLine("RECV <iq[^>]*><session[^>]* type=\"initiate\"")) << bob.Transcript();
  // Still ringing: nothing of the call has ended yet.
  for (const char* end : {"211 ", "212 ", "250 ", "252 ", "end "}) {
    EXPECT_EQ(FirstEvent(end), "") << "the offer went only after the call's request failed";
  }
}

// Bob is online and leaves alice's requests unanswered (his call's
// transport-accept, her share's opening): once they time out (15 s, looked
// at every 5 s), the call and the share end as bob not responding, not as a
// call that could not be connected nor as bob gone offline.
TEST_F(CallSetupTest, ACallAndAShareBobLeavesUnansweredEndAsBobNotResponding) {
  ScriptPeer bob;
  ASSERT_NO_FATAL_FAILURE(Start(&bob));
  testing_support::ScratchFolder scratch;
  testing_support::WriteWholeFile(scratch / "a.txt", "a");
  bob.Send(Initiate("call-4"));
  ASSERT_TRUE(WaitForEvent("207 " + std::string(kBob))) << testing::PrintToString(events_);
  jabber_->SendFiles(buzz::Jid(kBob), scratch.path(), {"a.txt"}, {});
  struct Row {
    const char* name;
    // The events that end the session, and the one expected.
    std::vector<std::string> ends;
    std::string expected;
  } rows[] = {
      {"the call", {"end ", "250 ", "252 "}, "end bob did not respond"},
      {"the share", {"share "}, "share bob did not respond"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    std::string ended;
    EXPECT_TRUE(WaitUntil([&] {
      for (const std::string& end : row.ends) {
        if (ended.empty()) ended = FirstEvent(end);
      }
      return !ended.empty();
    })) << testing::PrintToString(events_);
    EXPECT_EQ(ended, row.expected);
  }
}

}  // namespace
