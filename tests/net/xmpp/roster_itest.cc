// The roster against Prosody: fetch, add, remove, the server's pushes, and
// pushes or answers forged by another user.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "net/xmpp/roster_out_task.h"
#include "net/xmpp/subscription_push_task.h"
#include "tests/net/xmpp/xmpp_feature_fixture.h"

namespace xmpp_feature_test {
namespace {

using buzz::Jid;
using testing_support::ScriptPeer;
using testing_support::XmppTestClient;

// Drives roster tasks over a live login and compares what their signals report, flattened to
// strings, with what the server should have sent. A RosterRecorder is connected to a task before
// anything can answer it, and Run then pumps the client until the recorder holds an answer. A
// second recorder stays on the push task throughout a test, so pushes and answers are kept apart.
// Recorders are never reset, which is why a new request needs a new one. The raw traffic is
// checked as well, to prove that a stanza really arrived or was acknowledged.
std::string ItemText(const Jid& jid, const std::string& name, const std::string& subscription,
                     const std::string& group) {
  // Empty fields keep their bars: bob without a name or group, not subscribed, reads
  // "bob@localhost||none|".
  return jid.ToString() + "|" + name + "|" + subscription + "|" + group;
}

int Count(const std::string& text, const std::string& part) {
  // The search resumes one character after a match, so overlapping matches count too: "aa" is
  // found twice in "aaa".
  int count = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
  return count;
}

// Turns signals into lists and counters that a test can compare. As a has_slots it drops its
// connections when destroyed, so it may go out of scope before the task it watched.
class RosterRecorder : public sigslot::has_slots {
 public:
  void Watch(buzz::RosterOutTask* task) {
    task->SignalRosterItem.connect(this, &RosterRecorder::OnItem);
    task->SignalRosterComplete.connect(this, &RosterRecorder::OnComplete);
    task->SignalItemUpdated.connect(this, &RosterRecorder::OnUpdated);
    task->SignalRequestFailed.connect(this, &RosterRecorder::OnFailed);
    task->SignalAddFailed.connect(this, &RosterRecorder::OnAddFailed);
  }
  // Pushed items land in the same list as fetched ones, while removals have their own. Neither
  // makes answered() true, so a test waits on the lists themselves for pushes.
  void Watch(buzz::SubscriptionPushTask* task) {
    task->SignalRosterItem.connect(this, &RosterRecorder::OnItem);
    task->SignalRosterItemRemoved.connect(this, &RosterRecorder::OnRemoved);
  }

  void OnRemoved(const Jid& jid) { removals.push_back(jid.ToString()); }
  void OnItem(const Jid& jid, const std::string& name, const std::string& subscription,
              const std::string& group) {
    items.push_back(ItemText(jid, name, subscription, group));
  }
  void OnComplete() { ++completes; }
  // The suffix tells an addition from a removal: "bob@localhost-" is a removal that succeeded.
  void OnUpdated(const Jid& jid, bool add) { updated.push_back(jid.ToString() + (add ? "+" : "-")); }
  void OnFailed() { ++failures; }
  void OnAddFailed() { ++add_failures; }
  // True once a request has ended in any way, success or failure. Items are left out because an
  // empty roster brings none; completion is what ends a fetch.
  bool answered() const { return completes + updated.size() + failures + add_failures > 0; }

  std::vector<std::string> items;
  std::vector<std::string> updated;
  std::vector<std::string> removals;
  int completes = 0;
  int failures = 0;
  int add_failures = 0;
};

class RosterTest : public XmppFeatureTest {
 protected:
  // Runs one roster task to its answer; the recorder holds what it said.
  void Run(XmppTestClient* client, buzz::RosterOutTask* task, RosterRecorder* recorder) {
    // Connected before the start, so that no signal can be missed. The recorder must be fresh: one
    // that already holds an answer would end the wait at once.
    recorder->Watch(task);
    task->Start();
    ASSERT_TRUE(RunUntil(client, [&] { return recorder->answered(); }));
  }
};

TEST_F(RosterTest, FetchAddRemoveAndPushes) {
  XmppTestClient alice;
  ASSERT_TRUE(Login(&alice, "alice"));
  RosterRecorder pushes;
  auto* push_task = new buzz::SubscriptionPushTask(alice.client());
  pushes.Watch(push_task);
  push_task->Start();

  RosterRecorder empty;
  // Servers push roster changes only to sessions that have asked for the roster, so this fetch has
  // to come before the changes below.
  auto* fetch = new buzz::RosterOutTask(alice.client());
  ASSERT_EQ(fetch->PrepareRosterRequest(), buzz::XMPP_RETURN_OK);
  Run(&alice, fetch, &empty);
  EXPECT_EQ(empty.completes, 1);
  EXPECT_TRUE(empty.items.empty());

  // An addition names the bare JID and reports the full one back; the push
  // that follows is answered and reported.
  RosterRecorder added;
  auto* add = new buzz::RosterOutTask(alice.client());
  add->PrepareItemUpdate(Jid("bob@localhost/phone"), true);
  Run(&alice, add, &added);
  EXPECT_EQ(added.updated, std::vector<std::string>{"bob@localhost/phone+"});
  // The push is a stanza of its own and may come after the answer to the request, so it needs its
  // own wait.
  ASSERT_TRUE(RunUntil(&alice, [&] { return !pushes.items.empty(); }));
  EXPECT_EQ(pushes.items, std::vector<std::string>{"bob@localhost||none|"});
  // Alice's own requests go out as get or set, so the single result in her output is the
  // acknowledgement of the push.
  EXPECT_EQ(Count(alice.output_log(), "<iq type=\"result\""), 1);

  // Fetching again shows that the server stored the item, under the bare JID, and did not merely
  // announce it.
  RosterRecorder listed;
  auto* again = new buzz::RosterOutTask(alice.client());
  again->PrepareRosterRequest();
  Run(&alice, again, &listed);
  EXPECT_EQ(listed.items, std::vector<std::string>{"bob@localhost||none|"});
  EXPECT_EQ(listed.completes, 1);

  // The removal's push is acknowledged and reported as a removal, not as an
  // item.
  RosterRecorder removed;
  auto* remove = new buzz::RosterOutTask(alice.client());
  remove->PrepareItemUpdate(Jid("bob@localhost"), false);
  Run(&alice, remove, &removed);
  EXPECT_EQ(removed.updated, std::vector<std::string>{"bob@localhost-"});
  ASSERT_TRUE(RunUntil(&alice, [&] { return Received("subscription=\"remove\""); }));
  // The count runs over the whole log: one acknowledgement for the addition's push and one for the
  // removal's.
  ASSERT_TRUE(RunUntil(&alice, [&] { return Count(alice.output_log(), "<iq type=\"result\"") == 2; }));
  // Still the one item from the addition.
  EXPECT_EQ(pushes.items.size(), 1u);
  EXPECT_EQ(pushes.removals, std::vector<std::string>{"bob@localhost"});

  // Removing what is not there is refused by the server.
  RosterRecorder refused;
  auto* unknown = new buzz::RosterOutTask(alice.client());
  unknown->PrepareItemUpdate(Jid("nobody@localhost"), false);
  Run(&alice, unknown, &refused);
  // A refused removal is reported as a failed request; the separate signal for failed additions
  // stays silent.
  EXPECT_EQ(refused.failures, 1);
  EXPECT_EQ(refused.add_failures, 0);
}

TEST_F(RosterTest, AnotherUsersForgedPushOrAnswerIsIgnored) {
  XmppTestClient alice;
  ASSERT_TRUE(Login(&alice, "alice"));
  ScriptPeer bob;
  ASSERT_TRUE(StartPeer(&bob, "bob")) << bob.Transcript();
  RosterRecorder pushes;
  auto* push_task = new buzz::SubscriptionPushTask(alice.client());
  pushes.Watch(push_task);
  push_task->Start();

  // A push from bob would put mallory on alice's roster; it is refused.
  bob.Send(
      "<iq type='set' to='alice@localhost/test' id='forged-push'>"
      "<query xmlns='jabber:iq:roster'><item jid='mallory@localhost' subscription='both'/>"
      "</query></iq>");
  // Waiting for the reply at bob's end proves that alice has handled the push, so the empty list
  // checked below is not just a matter of timing.
  ASSERT_TRUE(RunUntilPeer(&alice, &bob, "RECV <iq[^>]*id=\"forged-push\"")) << bob.Transcript();
  const std::string& reply = bob.lines()[bob.Find("RECV <iq[^>]*id=\"forged-push\"")];
  EXPECT_NE(reply.find("type=\"error\""), std::string::npos) << reply;
  EXPECT_TRUE(pushes.items.empty());

  // An answer from bob carrying the id of alice's pending request arrives
  // first; only the server's answer counts.
  RosterRecorder fetched;
  // The task has its id before it is started, which lets bob's answer be sent and received before
  // the request has gone out.
  auto* fetch = new buzz::RosterOutTask(alice.client());
  fetch->PrepareRosterRequest();
  fetched.Watch(fetch);
  bob.Send("<iq type='result' to='alice@localhost/test' id='" + fetch->request_id() +
           "'><query xmlns='jabber:iq:roster'><item jid='mallory@localhost' "
           "subscription='both'/></query></iq>");
  // Without this wait the next check would pass simply because the forged answer had not arrived
  // yet.
  ASSERT_TRUE(RunUntil(&alice, [&] { return Received("mallory@localhost"); }));
  EXPECT_FALSE(fetched.answered());
  fetch->Start();
  ASSERT_TRUE(RunUntil(&alice, [&] { return fetched.answered(); }));
  // One completion and no items: the server's empty roster was taken, and nothing of bob's answer
  // was kept for later.
  EXPECT_EQ(fetched.completes, 1);
  EXPECT_TRUE(fetched.items.empty());
}

}  // namespace
}  // namespace xmpp_feature_test
