// The signalling tasks on a fake runner and clock, with a recording session
// manager: hand-over order of queued stanzas, ids of sent stanzas, the
// quiet end of a task whose connection is gone, and the outbox that keeps
// the manager's stanzas while there is no stream.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "net/xmpp/constants.h"
#include "net/xmpp/session_manager_task.h"
#include "net/xmpp/session_outbox.h"
#include "net/xmpp/session_send_task.h"
#include "net/xmpp/task_runner.h"
#include "tests/support/stanza_text.h"

namespace cricket {
namespace {

class FakeRunner : public talk_base::TaskRunner {
 public:
  void WakeTasks() override { ++wakes; }
  int64_t CurrentTime() override { return now; }
  int64_t now = 1000;
  int wakes = 0;
};

class RecordingManager : public SessionManagerBase {
 public:
  bool IsSessionMessage(const buzz::XmlElement* stanza) override {
    return stanza->GetAttr(buzz::QN_TYPE) == buzz::STR_SET;
  }
  void OnIncomingMessage(const buzz::XmlElement* stanza) override {
    incoming.push_back(stanza->GetAttr(buzz::QN_ID));
  }
  void OnFailedSend(const buzz::XmlElement* sent, const buzz::XmlElement* error) override {
    failures.push_back(sent->GetAttr(buzz::QN_ID) + (error ? "/error" : "/none"));
  }
  void OnSignalingReady() override { ++ready; }
  std::vector<std::string> incoming;
  std::vector<std::string> failures;
  int ready = 0;
};

TEST(SessionTasksTest, QueuedStanzasReachTheManagerInArrivalOrderInOnePass) {
  FakeRunner runner;
  RecordingManager manager;
  auto* task = new SessionManagerTask(&runner, &manager);
  task->AttachToSessionManager();
  task->Start();
  runner.RunTasks();
  for (const char* id : {"a", "b", "c"}) {
    auto stanza = testing_support::ParseStanza(std::string("<iq type='set' id='") + id + "'/>");
    EXPECT_TRUE(task->HandleStanza(stanza.get()));
  }
  auto answer = testing_support::ParseStanza("<iq type='result' id='d'/>");
  EXPECT_FALSE(task->HandleStanza(answer.get()));
  runner.RunTasks();
  EXPECT_EQ(manager.incoming, (std::vector<std::string>{"a", "b", "c"}));
  // A request for signalling is answered at once.
  manager.SignalRequestSignaling();
  EXPECT_EQ(manager.ready, 1);
  task->Abort();
  runner.RunTasks();
}

// (A stanza without an id takes the task's, which comes from the client:
// see the integration tests.)
TEST(SessionTasksTest, SentStanzasKeepTheirId) {
  FakeRunner runner;
  RecordingManager manager;
  SessionSendTask task(&runner, &manager);
  auto named = testing_support::ParseStanza("<iq type='error' to='bob@x/r' id='given'/>");
  task.Send(named.get());
  EXPECT_EQ(task.task_id(), "given");
  EXPECT_EQ(task.stanza()->GetAttr(buzz::QN_ID), "given");
}

// Without a client (the connection is gone) nothing is reported.
TEST(SessionTasksTest, NoReportWithoutAConnection) {
  FakeRunner runner;
  RecordingManager manager;
  auto* task = new SessionSendTask(&runner, &manager);
  auto stanza = testing_support::ParseStanza("<iq type='set' to='bob@x/r' id='s1'/>");
  task->Send(stanza.get());
  task->Start();
  runner.RunTasks();
  runner.now += 60000;
  runner.PollTimeouts();
  runner.RunTasks();
  EXPECT_TRUE(manager.failures.empty());
  EXPECT_EQ(runner.task_count(), 0u);
}

TEST(SessionTasksTest, AnAnswerEndsAtOnce) {
  FakeRunner runner;
  RecordingManager manager;
  bool done = false;
  struct DoneWatch : sigslot::has_slots {
    bool* done;
    void On(SessionSendTask*) { *done = true; }
  } watch;
  watch.done = &done;
  auto* task = new SessionSendTask(&runner, &manager);
  task->SignalDone.connect(&watch, &DoneWatch::On);
  auto stanza = testing_support::ParseStanza("<iq type='result' to='bob@x/r' id='r1'/>");
  task->Send(stanza.get());
  task->Start();
  runner.RunTasks();
  EXPECT_TRUE(done);
  EXPECT_TRUE(manager.failures.empty());
}

// A way out that records what it was given, with each stanza's hook.
struct RecordingSender {
  SessionOutbox::Sender sender() {
    return [this](const buzz::XmlElement* stanza, SessionSendTask::FailureHook hook) {
      sent.push_back(stanza->GetAttr(buzz::QN_ID));
      hooks[stanza->GetAttr(buzz::QN_ID)] = std::move(hook);
    };
  }
  std::vector<std::string> sent;
  std::map<std::string, SessionSendTask::FailureHook> hooks;
};

std::unique_ptr<buzz::XmlElement> Set(const std::string& id, const std::string& to = "bob@x/r") {
  return testing_support::ParseStanza("<iq type='set' to='" + to + "' id='" + id + "'/>");
}

void Emit(RecordingManager* manager, const std::string& id, const std::string& to = "bob@x/r") {
  manager->SignalOutgoingMessage(Set(id, to).get());
}

TEST(SessionOutboxTest, StanzasWithoutAStreamGoOutInOrderOnceOneOpens) {
  RecordingManager manager;
  uint32_t now = 1000;
  SessionOutbox outbox(&manager, [&now] { return now; });
  RecordingSender out;
  // The stream is down: a hang-up and a candidate wait.
  Emit(&manager, "terminate");
  Emit(&manager, "candidates");
  EXPECT_EQ(outbox.waiting(), 2u);
  outbox.AttachSender(out.sender());
  Emit(&manager, "after");
  EXPECT_EQ(out.sent, (std::vector<std::string>{"terminate", "candidates", "after"}));
  EXPECT_EQ(outbox.waiting(), 0u);

  // The peer has not signed in again yet: the server cannot hand the hang-up
  // over. It waits again, ahead of what came after it, and goes again a
  // little later.
  auto unavailable = testing_support::ParseStanza(
      "<iq type='error' id='terminate'><error type='cancel'><service-unavailable "
      "xmlns='urn:ietf:params:xml:ns:xmpp-stanzas'/></error></iq>");
  out.sent.clear();
  outbox.AttachSender(nullptr);
  Emit(&manager, "later");
  EXPECT_TRUE(out.hooks["terminate"](Set("terminate").get(), unavailable.get()));
  outbox.AttachSender(out.sender());
  EXPECT_TRUE(out.sent.empty()) << "sent again at once";
  now += SessionOutbox::kRetryMs;
  outbox.AttachSender(out.sender());
  EXPECT_EQ(out.sent, (std::vector<std::string>{"terminate", "later"}));
  EXPECT_TRUE(manager.failures.empty());

  // Any other failure is the session manager's, as without the outbox.
  auto refused = testing_support::ParseStanza(
      "<iq type='error' id='later'><error type='cancel'><bad-request "
      "xmlns='urn:ietf:params:xml:ns:xmpp-stanzas'/></error></iq>");
  EXPECT_FALSE(out.hooks["later"](Set("later").get(), refused.get()));
  // So is an undeliverable stanza past the age bound.
  now += SessionOutbox::kMaxWaitMs;
  EXPECT_FALSE(out.hooks["terminate"](Set("terminate").get(), unavailable.get()));
}

// The stream is up and the peer is between two sign-ins of its own: a
// hang-up sent at once is refused by the server, and waits for the peer as
// one kept during our own outage would, tried again every few seconds
// within the age bound. What follows it to that peer keeps its place behind
// it; stanzas to another peer do not wait. Only a session's opening to a
// peer that is not there is the session manager's failure at once.
TEST(SessionOutboxTest, AStanzaSentAtOnceThatThePeerCannotTakeYetWaitsForThePeer) {
  RecordingManager manager;
  uint32_t now = 1000;
  SessionOutbox outbox(&manager, [&now] { return now; });
  RecordingSender out;
  outbox.AttachSender(out.sender());
  auto unavailable = testing_support::ParseStanza(
      "<iq type='error' id='terminate'><error type='cancel'><service-unavailable "
      "xmlns='urn:ietf:params:xml:ns:xmpp-stanzas'/></error></iq>");
  Emit(&manager, "terminate");
  ASSERT_EQ(out.sent, std::vector<std::string>{"terminate"});
  ASSERT_TRUE(out.hooks["terminate"]) << "sent at once without a way back";
  const uint32_t sent_at = now;
  EXPECT_TRUE(out.hooks["terminate"](Set("terminate").get(), unavailable.get()));
  Emit(&manager, "candidates");
  Emit(&manager, "to-carol", "carol@x/r");
  EXPECT_EQ(out.sent, (std::vector<std::string>{"terminate", "to-carol"}));
  // Every few seconds, for longer than a few tries, until the age bound.
  int tries = 1;
  while (now - sent_at + SessionOutbox::kRetryMs < SessionOutbox::kMaxWaitMs) {
    now += SessionOutbox::kRetryMs;
    out.sent.clear();
    outbox.AttachSender(out.sender());
    ASSERT_EQ(out.sent, (std::vector<std::string>{"terminate", "candidates"})) << "try " << tries;
    ++tries;
    EXPECT_TRUE(out.hooks["terminate"](Set("terminate").get(), unavailable.get()));
    EXPECT_TRUE(out.hooks["candidates"](Set("candidates").get(), unavailable.get()));
  }
  EXPECT_GT(tries * SessionOutbox::kRetryMs, 60000);
  EXPECT_TRUE(manager.failures.empty());
  // Past the bound the refusal is the session manager's.
  now += SessionOutbox::kRetryMs;
  outbox.AttachSender(out.sender());
  EXPECT_FALSE(out.hooks["terminate"](Set("terminate").get(), unavailable.get()));

  // An opening to a peer that is not there fails at once.
  auto initiate = testing_support::ParseStanza(
      "<iq type='set' to='dave@x/r' id='initiate'><session xmlns='" + buzz::NS_GOOGLE_SESSION +
      "' type='initiate' id='1' initiator='me@x/r'/></iq>");
  manager.SignalOutgoingMessage(initiate.get());
  EXPECT_EQ(out.sent.back(), "initiate");
  EXPECT_FALSE(out.hooks["initiate"]);
}

TEST(SessionOutboxTest, PastTheBoundsTheWaitingStanzasAreGivenUpAndTheirPeersNamed) {
  struct Cut : sigslot::has_slots {
    void On(const std::vector<buzz::Jid>& peers) { given_up.push_back(peers); }
    std::vector<std::vector<buzz::Jid>> given_up;
  };
  const buzz::Jid bob("bob@x/r"), carol("carol@x/r");
  struct Case {
    const char* name;
    bool by_age;
  } cases[] = {{"more than the count", false}, {"older than the age", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RecordingManager manager;
    uint32_t now = 1000;
    SessionOutbox outbox(&manager, [&now] { return now; });
    Cut cut;
    outbox.SignalGivenUp.connect(&cut, &Cut::On);
    Emit(&manager, "1", bob.ToString());
    Emit(&manager, "2", carol.ToString());
    if (c.by_age) {
      now += SessionOutbox::kMaxWaitMs;
      Emit(&manager, "fresh", carol.ToString());
    } else {
      for (size_t n = 2; n <= SessionOutbox::kMaxWaiting; ++n)
        Emit(&manager, std::to_string(n), bob.ToString());
    }
    ASSERT_EQ(cut.given_up.size(), 1u);
    EXPECT_EQ(cut.given_up[0], (std::vector<buzz::Jid>{bob, carol}));
    // What came after the cut waits on its own.
    EXPECT_EQ(outbox.waiting(), c.by_age ? 1u : 0u);
  }
}

}  // namespace
}  // namespace cricket
