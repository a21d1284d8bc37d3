// Presence against Prosody with slixmpp users: the subscription round trip,
// a request that claims an existing subscription, and presence with show,
// status, priority and capabilities arriving intact both ways.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "net/xmpp/presence_out_task.h"
#include "net/xmpp/presence_push_task.h"
#include "tests/net/xmpp/xmpp_feature_fixture.h"

namespace xmpp_feature_test {
namespace {

using buzz::Jid;
using buzz::Status;
using testing_support::ScriptPeer;
using testing_support::XmppTestClient;

// Copies each signalled value into a vector, so a RunUntil predicate can poll for it while the
// client runs. Senders are stored as text and compare directly with string literals.
class PresenceRecorder : public sigslot::has_slots {
 public:
  // Connects without starting the task. The tests build the recorder before push->Start(), so a
  // presence that arrives early is not missed.
  explicit PresenceRecorder(buzz::PresencePushTask* task) {
    task->SignalPresence.connect(this, &PresenceRecorder::OnPresence);
    task->SignalSubscriptionRequest.connect(this, &PresenceRecorder::OnRequest);
    task->SignalSubscriptionRequestKnown.connect(this, &PresenceRecorder::OnKnownRequest);
  }
  void OnPresence(const Status& status) { presences.push_back(status); }
  void OnRequest(const Jid& from) { requests.push_back(from.ToString()); }
  void OnKnownRequest(const Jid& from) { known_requests.push_back(from.ToString()); }

  // The last presence of |jid| with show |show|, or null.
  const Status* Find(const std::string& jid, int show) const {
    // Scans from the newest entry, so a repeated show yields its latest presence. The pointer
    // refers into the vector, and a later push_back may invalidate it.
    for (auto it = presences.rbegin(); it != presences.rend(); ++it) {
      if (it->jid.ToString() == jid && it->show == show) return &*it;
    }
    return nullptr;
  }

  std::vector<Status> presences;
  std::vector<std::string> requests;
  std::vector<std::string> known_requests;
};

void Send(buzz::PresenceOutTask* task) { task->Start(); }

class PresenceTest : public XmppFeatureTest {};

TEST_F(PresenceTest, SubscriptionRoundTripAndPresenceBothWays) {
  XmppTestClient alice;
  ASSERT_TRUE(Login(&alice, "alice"));
  // The push task is connected and started before GoOnline, because the server may deliver
  // presences as soon as the client is available.
  auto* push = new buzz::PresencePushTask(alice.client());
  PresenceRecorder seen(push);
  push->Start();
  ASSERT_TRUE(GoOnline(&alice));
  ScriptPeer bob;
  ASSERT_TRUE(StartPeer(&bob, "bob")) << bob.Transcript();

  auto* subscribe = new buzz::PresenceOutTask(alice.client());
  subscribe->PrepareSubscription(Jid("bob@localhost"), true);
  Send(subscribe);
  // The two alternatives accept the attributes in either order. The quote right after localhost
  // means that a sender with a resource would not match.
  ASSERT_TRUE(RunUntilPeer(&alice, &bob,
                           "RECV <presence[^>]*(type=\"subscribe\"[^>]*from=\"alice@localhost\"|"
                           "from=\"alice@localhost\"[^>]*type=\"subscribe\")"))
      << bob.Transcript();
  // Bob accepts alice's request and then makes his own. Presence needs a subscription in each
  // direction, and the exchanges below test both.
  bob.Send("<presence to='alice@localhost' type='subscribed'/>");
  bob.Send("<presence to='alice@localhost' type='subscribe'/>");
  ASSERT_TRUE(RunUntil(&alice, [&] { return !seen.requests.empty(); }));
  EXPECT_EQ(seen.requests, std::vector<std::string>{"bob@localhost"});
  EXPECT_TRUE(seen.known_requests.empty());

  // The answer goes to the bare JID whatever resource it names.
  auto* answer = new buzz::PresenceOutTask(alice.client());
  answer->PrepareSubscriptionAnswer(Jid("bob@localhost/peer"), true);
  Send(answer);
  ASSERT_TRUE(RunUntilPeer(&alice, &bob, "RECV <presence[^>]*type=\"subscribed\""))
      << bob.Transcript();
  // Looks at what alice wrote rather than at what bob received, so the bare address is shown to
  // come from the client and not from the server's routing.
  EXPECT_NE(alice.output_log().find("to=\"bob@localhost\" type=\"subscribed\""), std::string::npos);

  // bob -> alice: every field a slixmpp client sends arrives.
  bob.Send(
      "<presence><show>dnd</show><status>In a meeting</status><priority>5</priority>"
      "<c xmlns='http://jabber.org/protocol/caps' node='http://www.google.com/xmpp/client/caps'"
      " ver='1.0.0.66' ext='voice-v1 share-v1'/></presence>");
  // Waits for the dnd show and not for just any presence from bob, since one with another show may
  // already have been recorded.
  ASSERT_TRUE(RunUntil(&alice, [&] { return seen.Find("bob@localhost/peer", Status::SHOW_DND); }));
  const Status* busy = seen.Find("bob@localhost/peer", Status::SHOW_DND);
  EXPECT_TRUE(busy->available);
  EXPECT_EQ(busy->status, "In a meeting");
  EXPECT_EQ(busy->priority, 5);
  EXPECT_TRUE(busy->caps_present);
  EXPECT_TRUE(busy->service_caps_node);
  EXPECT_TRUE(busy->voice_capable);
  EXPECT_TRUE(busy->share_capable);
  EXPECT_EQ(busy->caps_version, "1.0.0.66");
  EXPECT_EQ(busy->GetShowText(), "Busy");

  // alice -> bob.
  Status mine;
  mine.available = true;
  mine.show = Status::SHOW_XA;
  mine.status = "Out to lunch";
  mine.priority = -1;
  mine.caps_present = true;
  mine.service_caps_node = true;
  mine.voice_capable = true;
  mine.share_capable = true;
  mine.caps_version = "0.9";
  auto* own = new buzz::PresenceOutTask(alice.client());
  own->PrepareStatus(mine);
  Send(own);
  // Asking for xa keeps an earlier presence of alice's from matching. The same pattern then finds
  // the line again, so the index is valid once the wait has succeeded.
  const std::string from_alice = "RECV <presence[^>]*from=\"alice@localhost/test\"[^>]*>.*<show>xa";
  ASSERT_TRUE(RunUntilPeer(&alice, &bob, from_alice)) << bob.Transcript();
  const std::string& line = bob.lines()[bob.Find(from_alice)];
  // The ext list has share before voice whatever order the flags were set in. The delay element is
  // checked by its namespace alone, because its stamp depends on the time of sending.
  for (const char* part : {"<status>Out to lunch</status>", "<priority>-1</priority>",
                           "node=\"http://www.google.com/xmpp/client/caps\"",
                           "ext=\"share-v1 voice-v1\"", "ver=\"0.9\"", "jabber:x:delay"}) {
    EXPECT_NE(line.find(part), std::string::npos) << part << " in " << line;
  }

  bob.Send("<presence type='unavailable'/>");
  // An unavailable presence is recorded with SHOW_NONE, which tells it from the dnd one still in
  // the list.
  ASSERT_TRUE(RunUntil(&alice, [&] { return seen.Find("bob@localhost/peer", Status::SHOW_NONE); }));
  EXPECT_FALSE(seen.Find("bob@localhost/peer", Status::SHOW_NONE)->available);
}

TEST_F(PresenceTest, RequestClaimingAnExistingSubscriptionIsReportedApart) {
  XmppTestClient alice;
  ASSERT_TRUE(Login(&alice, "alice"));
  auto* push = new buzz::PresencePushTask(alice.client());
  PresenceRecorder seen(push);
  push->Start();
  ASSERT_TRUE(GoOnline(&alice));
  ScriptPeer carol;
  ASSERT_TRUE(StartPeer(&carol, "carol")) << carol.Transcript();

  // The roster-subsync item is what moves this request to the known list. Bob's plain request in
  // the test above has none and lands in requests.
  carol.Send(
      "<presence to='alice@localhost' type='subscribe'>"
      "<x xmlns='http://jabber.org/protocol/roster-subsync'><item subscription='both'/></x>"
      "</presence>");
  // Either list ends the wait, so a request reported through the wrong signal fails in the checks
  // below instead of running into the timeout.
  ASSERT_TRUE(RunUntil(&alice, [&] { return !seen.known_requests.empty() || !seen.requests.empty(); }));
  EXPECT_EQ(seen.known_requests, std::vector<std::string>{"carol@localhost"});
  EXPECT_TRUE(seen.requests.empty());
}

}  // namespace
}  // namespace xmpp_feature_test
