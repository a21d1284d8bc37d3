// The signalling tasks on a fake runner and clock, with a recording session
// manager: hand-over order of queued stanzas, ids of sent stanzas, the
// quiet end of a task whose connection is gone, and the outbox that keeps
// the manager's stanzas while there is no stream.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "net/base/thread.h"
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
  void OnAnsweredSend(const buzz::XmlElement* sent) override {
    answered.push_back(sent->GetAttr(buzz::QN_ID));
  }
  void OnSignalingReady() override { ++ready; }
  std::vector<std::string> incoming;
  std::vector<std::string> answered;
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

// Only a request waits for an answer, and only it is armed with the time-out:
// an answer of ours gives the runner no time-out to keep.
TEST(SessionTasksTest, OnlyARequestIsArmedWithTheTimeout) {
  struct Case {
    const char* type;
    int32_t seconds;
  };
  for (const Case& c : {Case{"set", SessionSendTask::kTimeoutSeconds}, Case{"result", 0},
                        Case{"error", 0}, Case{"get", 0}}) {
    SCOPED_TRACE(c.type);
    FakeRunner runner;
    RecordingManager manager;
    auto* task = new SessionSendTask(&runner, &manager);
    auto stanza = testing_support::ParseStanza(std::string("<iq type='") + c.type +
                                               "' to='bob@x/r' id='q1'/>");
    task->Send(stanza.get());
    task->Start();
    EXPECT_EQ(task->get_timeout_seconds(), c.seconds) << "type=" << c.type;
    runner.RunTasks();
    EXPECT_EQ(runner.task_count(), 0u) << "type=" << c.type;
  }
}

// Runs the checks the outbox posted to be run at once.
void RunPosted() { talk_base::Thread::Current()->ProcessMessages(0); }

// A way out that records what it was given, with each stanza's hook.
struct RecordingSender {
  SessionOutbox::Sender sender() {
    return [this](const buzz::XmlElement* stanza, SessionSendTask::FailureHook hook) {
      sent.push_back(stanza->GetAttr(buzz::QN_ID));
      hooks[stanza->GetAttr(buzz::QN_ID)] = std::move(hook);
    };
  }
  // The answer ends the task that sent |id|, and its hook with it.
  void Answer(const std::string& id) {
    hooks.erase(id);
    RunPosted();
  }
  // An error answer: the hook hears it, then the task ends.
  bool Refuse(const std::string& id, const buzz::XmlElement* error) {
    SessionSendTask::FailureHook hook = std::move(hooks.at(id));
    hooks.erase(id);
    const bool taken = hook(Set(id).get(), error);
    hook = nullptr;
    RunPosted();
    return taken;
  }
  static std::unique_ptr<buzz::XmlElement> Set(const std::string& id) {
    return testing_support::ParseStanza("<iq type='set' to='bob@x/r' id='" + id + "'/>");
  }
  std::vector<std::string> sent;
  std::map<std::string, SessionSendTask::FailureHook> hooks;
};

std::unique_ptr<buzz::XmlElement> Set(const std::string& id, const std::string& to = "bob@x/r") {
  return testing_support::ParseStanza("<iq type='set' to='" + to + "' id='" + id + "'/>");
}

// The server's answer to a request for a peer it cannot hand it to.
std::unique_ptr<buzz::XmlElement> Unavailable(const std::string& id) {
  return testing_support::ParseStanza("<iq type='error' id='" + id +
                                      "'><error type='cancel'><service-unavailable "
                                      "xmlns='urn:ietf:params:xml:ns:xmpp-stanzas'/></error></iq>");
}

void Emit(RecordingManager* manager, const std::string& id, const std::string& to = "bob@x/r") {
  manager->SignalOutgoingMessage(Set(id, to).get(), OutgoingStanza{});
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
  // One at a time to a peer: each goes once the one before is answered.
  out.Answer("terminate");
  out.Answer("candidates");
  EXPECT_EQ(out.sent, (std::vector<std::string>{"terminate", "candidates", "after"}));
  EXPECT_EQ(outbox.waiting(), 0u);
  out.Answer("after");

  // The peer has not signed in again yet: the server cannot hand the hang-up
  // over. It waits again, ahead of what came after it, and goes again a
  // little later.
  auto unavailable = Unavailable("terminate");
  out.sent.clear();
  Emit(&manager, "terminate");
  EXPECT_TRUE(out.Refuse("terminate", unavailable.get()));
  outbox.AttachSender(nullptr);
  Emit(&manager, "later");
  outbox.AttachSender(out.sender());
  EXPECT_EQ(out.sent, std::vector<std::string>{"terminate"}) << "sent again at once";
  now += SessionOutbox::kRetryMs;
  outbox.AttachSender(out.sender());
  out.Answer("terminate");
  EXPECT_EQ(out.sent, (std::vector<std::string>{"terminate", "terminate", "later"}));
  EXPECT_TRUE(manager.failures.empty());

  // Any other failure is the session manager's, as without the outbox.
  auto refused = testing_support::ParseStanza(
      "<iq type='error' id='later'><error type='cancel'><bad-request "
      "xmlns='urn:ietf:params:xml:ns:xmpp-stanzas'/></error></iq>");
  EXPECT_FALSE(out.Refuse("later", refused.get()));
  // So is an undeliverable stanza past the age bound.
  Emit(&manager, "old");
  now += SessionOutbox::kMaxWaitMs;
  EXPECT_FALSE(out.Refuse("old", unavailable.get()));
}

// The stream is up and the peer is between two sign-ins of its own: a
// hang-up sent at once is refused by the server, and waits for the peer as
// one kept during our own outage would, tried again every few seconds
// within the age bound. What follows it to that peer keeps its place behind
// it and goes right after each try; stanzas to another peer do not wait.
// Only a session's opening to a peer that is not there is the session
// manager's failure at once.
TEST(SessionOutboxTest, AStanzaSentAtOnceThatThePeerCannotTakeYetWaitsForThePeer) {
  RecordingManager manager;
  uint32_t now = 1000;
  SessionOutbox outbox(&manager, [&now] { return now; });
  RecordingSender out;
  outbox.AttachSender(out.sender());
  auto unavailable = Unavailable("terminate");
  Emit(&manager, "terminate");
  ASSERT_EQ(out.sent, std::vector<std::string>{"terminate"});
  ASSERT_TRUE(out.hooks["terminate"]) << "sent at once without a way back";
  const uint32_t sent_at = now;
  EXPECT_TRUE(out.Refuse("terminate", unavailable.get()));
  Emit(&manager, "candidates");
  Emit(&manager, "to-carol", "carol@x/r");
  EXPECT_EQ(out.sent, (std::vector<std::string>{"terminate", "to-carol"}));
  // Every few seconds, for longer than a few tries, until the age bound.
  int tries = 1;
  while (now - sent_at + SessionOutbox::kRetryMs < SessionOutbox::kMaxWaitMs) {
    now += SessionOutbox::kRetryMs;
    out.sent.clear();
    outbox.AttachSender(out.sender());
    // What waited behind it goes right after it, in order.
    ASSERT_EQ(out.sent, (std::vector<std::string>{"terminate", "candidates"})) << "try " << tries;
    ++tries;
    EXPECT_TRUE(out.Refuse("terminate", unavailable.get()));
    EXPECT_TRUE(out.Refuse("candidates", unavailable.get()));
  }
  EXPECT_GT(tries * SessionOutbox::kRetryMs, 60000);
  EXPECT_TRUE(manager.failures.empty());
  // Past the bound the refusal is the session manager's.
  now += SessionOutbox::kRetryMs;
  outbox.AttachSender(out.sender());
  EXPECT_FALSE(out.Refuse("terminate", unavailable.get()));

  // An opening to a peer that is not there fails at once.
  manager.SignalOutgoingMessage(Set("initiate", "dave@x/r").get(),
                                OutgoingStanza{OutgoingStanza::Kind::kOpening, "1", "me@x/r"});
  EXPECT_EQ(out.sent.back(), "initiate");
  EXPECT_FALSE(out.Refuse("initiate", unavailable.get())) << "an opening is not tried again";
  EXPECT_EQ(outbox.waiting(), 0u);
}

// The peer's own connection drops while our requests are on their way to
// it: the server may have handed them to that dead connection, and no
// answer will come. Told so, the outbox sends each again at once (an
// opening too, which the peer may have heard), and they wait for the peer
// as stanzas it cannot take yet do; what goes to another peer stays as it
// is, and a late answer to a first copy changes nothing.
TEST(SessionOutboxTest, RequestsOnTheirWayToAPeerWhoseStreamDroppedGoAgainAndWaitForIt) {
  RecordingManager manager;
  uint32_t now = 1000;
  SessionOutbox outbox(&manager, [&now] { return now; });
  RecordingSender out;
  outbox.AttachSender(out.sender());
  manager.SignalOutgoingMessage(Set("initiate").get(),
                                OutgoingStanza{OutgoingStanza::Kind::kOpening, "1", "me@x/r"});
  Emit(&manager, "to-carol", "carol@x/r");
  ASSERT_EQ(out.sent, (std::vector<std::string>{"initiate", "to-carol"}));
  outbox.PeerStreamLost(buzz::Jid("bob@x/r"));
  EXPECT_EQ(out.sent, (std::vector<std::string>{"initiate", "to-carol", "initiate"}))
      << "not sent again at once, or sent again to another peer";
  auto unavailable = Unavailable("initiate");
  EXPECT_TRUE(out.Refuse("initiate", unavailable.get())) << "the copy does not wait for the peer";
  now += SessionOutbox::kRetryMs;
  out.sent.clear();
  outbox.AttachSender(out.sender());
  EXPECT_EQ(out.sent, std::vector<std::string>{"initiate"}) << "not tried again";
  out.Answer("initiate");
  out.Answer("to-carol");
  EXPECT_EQ(outbox.unsettled(), 0u);
  EXPECT_TRUE(manager.failures.empty());
}

// A session ended while its peer was away: its last word waits for the
// peer, tried every few seconds. Seen available again, the peer has it at
// once, not at the next try (another peer's coming back sends nothing);
// and when the peer, back, says something of the session first, the word
// said again in answer goes at once in place of the one waiting, not as a
// second copy.
TEST(SessionOutboxTest, ALastWordWaitingForThePeerGoesAsSoonAsThePeerIsBack) {
  RecordingManager manager;
  uint32_t now = 1000;
  SessionOutbox outbox(&manager, [&now] { return now; });
  RecordingSender out;
  outbox.AttachSender(out.sender());
  auto unavailable = Unavailable("terminate");
  const OutgoingStanza last_word{OutgoingStanza::Kind::kLastWord, "1", "me@x/r"};
  manager.SignalOutgoingMessage(Set("terminate").get(), last_word);
  ASSERT_TRUE(out.Refuse("terminate", unavailable.get()));
  manager.SignalSessionEnded("1", "me@x/r");
  out.sent.clear();
  outbox.PeerAvailable(buzz::Jid("carol@x/r"));
  EXPECT_EQ(out.sent, std::vector<std::string>{}) << "sent when another peer came back";
  outbox.PeerAvailable(buzz::Jid("bob@x/r"));
  EXPECT_EQ(out.sent, std::vector<std::string>{"terminate"}) << "not sent once bob was back";

  // Refused again: bob was seen, but his server had not taken him back yet.
  ASSERT_TRUE(out.Refuse("terminate", unavailable.get()));
  out.sent.clear();
  manager.SignalOutgoingMessage(Set("terminate-again").get(), last_word);
  EXPECT_EQ(out.sent, std::vector<std::string>{"terminate"})
      << "the word said again did not go at once in place of the one waiting";
  EXPECT_EQ(outbox.waiting(), 0u);
  out.Answer("terminate");
  EXPECT_EQ(outbox.unsettled(), 0u);
  EXPECT_TRUE(manager.failures.empty());
}

// A server between the outbox and its peers: a stanza to a peer signed in
// reaches it, one to a peer that is away is refused as undeliverable; the
// answers come back when a row lets them.
class FakeServer {
 public:
  FakeServer(SessionManagerBase* manager, std::set<std::string> present)
      : manager_(manager), present_(std::move(present)) {}
  SessionOutbox::Sender sender() {
    return [this](const buzz::XmlElement* stanza, SessionSendTask::FailureHook hook) {
      const std::string id = stanza->GetAttr(buzz::QN_ID);
      const std::string peer = buzz::Jid(stanza->GetAttr(buzz::QN_TO)).node();
      const bool there = present_.count(peer) != 0;
      if (there) received += peer + ":" + id + " ";
      sent += id + " ";
      pending_.push_back(
          Pending{std::make_unique<buzz::XmlElement>(*stanza), std::move(hook), !there});
    };
  }
  // Every answer due comes back; each task ends after its answer. A peer
  // that |refuses| answers each of its requests with an error of its own.
  void AnswerAll(bool refuses = false) {
    auto unavailable = Error("service-unavailable");
    auto not_allowed = Error("not-allowed");
    std::vector<Pending> due = std::move(pending_);
    pending_.clear();
    for (Pending& answer : due) {
      const buzz::XmlElement* error = answer.refused             ? unavailable.get()
                                      : refuses && IsSet(answer) ? not_allowed.get()
                                                                 : nullptr;
      if (error != nullptr && !(answer.hook && answer.hook(answer.stanza.get(), error))) {
        manager_->OnFailedSend(answer.stanza.get(), error);
      }
      answer.hook = nullptr;
    }
    RunPosted();
  }
  // No answer comes: every task sent so far times out.
  void TimeOutAll() {
    std::vector<Pending> due = std::move(pending_);
    pending_.clear();
    for (Pending& silent : due) {
      if (IsSet(silent) && !(silent.hook && silent.hook(silent.stanza.get(), nullptr))) {
        manager_->OnFailedSend(silent.stanza.get(), nullptr);
      }
      silent.hook = nullptr;
    }
    RunPosted();
  }
  // Our stream is gone, and the tasks on it with their hooks.
  void DropAll() {
    pending_.clear();
    RunPosted();
  }
  void SignIn(const std::string& peer) { present_.insert(peer); }
  void SignOut(const std::string& peer) { present_.erase(peer); }
  bool Quiet() const { return pending_.empty(); }

  // "peer:id ..." in the order the peers received them.
  std::string received;
  // "id ..." in the order the outbox sent them.
  std::string sent;

 private:
  struct Pending {
    std::unique_ptr<buzz::XmlElement> stanza;
    SessionSendTask::FailureHook hook;
    bool refused;
  };
  static std::unique_ptr<buzz::XmlElement> Error(const std::string& condition) {
    return testing_support::ParseStanza(
        "<iq type='error'><error type='cancel'><" + condition +
        " xmlns='urn:ietf:params:xml:ns:xmpp-stanzas'/></error></iq>");
  }
  static bool IsSet(const Pending& pending) {
    return pending.stanza->GetAttr(buzz::QN_TYPE) == buzz::STR_SET;
  }
  SessionManagerBase* manager_;
  std::set<std::string> present_;
  std::vector<Pending> pending_;
};

// The order a peer receives its session stanzas in, what waits and for how
// long, and what a session that has ended still sends, over a server that
// refuses what it cannot hand over. Steps: "emit ID TYPE PEER SESSION" (a
// request of the session; TYPE names its kind: initiate is an opening,
// terminate and reject are last words), "burst COUNT PEER SESSION" (infos
// b1, b2, ...), "reply ID PEER" (an answer to the peer's own request),
// "answer" (the server's answers to everything sent so far come back),
// "refuse" (the same, but a present peer answers each request with an
// error), "drain" (answers come back until nothing is left unanswered),
// "silence" (nothing sent so far is ever answered: each task times out),
// "back PEER" (signs in again), "gone PEER" (its connection is lost), "later"
// (the retry pause passes), "age MS"
// (the clock moves on and the outbox looks again), "end SESSION",
// "down"/"up" (our stream; its tasks go with it).
TEST(SessionOutboxTest, APeerReceivesItsStanzasInOrderAndAnEndedSessionStopsSending) {
  struct Row {
    const char* name;
    std::set<std::string> present;
    std::vector<const char*> steps;
    std::string received;
    std::string sent;
    // Failures the session manager heard of, still waiting at the end, and
    // the peers given up ("bob carol ").
    size_t failures = 0;
    size_t waiting = 0;
    std::string given_up = "";
    // Where another order is as good: what the peer received then, and
    // what was sent.
    std::string or_received = "";
    std::string or_sent = "";
  };
  // What a burst of |count| to |peer| leaves: "peer:b1 ..." and "b1 ...".
  const auto burst = [](int count, const std::string& peer) {
    std::pair<std::string, std::string> seen;
    for (int n = 1; n <= count; ++n) {
      seen.first += peer + ":b" + std::to_string(n) + " ";
      seen.second += "b" + std::to_string(n) + " ";
    }
    return seen;
  };
  const auto [burst_received, burst_sent] = burst(150, "bob");
  const auto [silent_received, silent_sent] = burst(300, "bob");
  const auto [paced_received, paced_sent] = burst(20, "bob");
  const Row rows[] = {
      {"a stanza sent before the refusal of an earlier one of its session overtakes it (the "
       "accepted cost)",
       {},
       {"emit accept accept bob s1", "back bob", "emit info transport-info bob s1", "answer",
        "later", "answer", "answer"},
       "bob:info bob:accept ",
       "accept info accept ",
       0,
       0,
       "",
       "bob:accept bob:info ",
       "accept accept info "},
      {"a stanza emitted while an earlier one of its session waits for its retry goes after it",
       {},
       {"emit accept accept bob s1", "answer", "back bob", "emit info transport-info bob s1",
        "later", "answer"},
       "bob:accept bob:info ",
       "accept accept info "},
      {"an unanswered stanza to one peer holds up nothing for another",
       {"carol"},
       {"emit accept accept bob s1", "emit info info carol s2"},
       "carol:info ",
       "accept info "},
      {"an answer to the peer's own request goes at once",
       {"bob"},
       {"emit accept accept bob s1", "emit info transport-info bob s1", "reply ack bob"},
       "bob:accept bob:info bob:ack ",
       "accept info ack "},
      {"a call's opening goes past another session's unanswered request",
       {"bob"},
       {"emit tinfo transport-info bob s1", "emit open initiate bob s2"},
       "bob:tinfo bob:open ",
       "tinfo open "},
      {"a burst to a present peer is not paced by its answers",
       {"bob"},
       {"burst 20 bob s1"},
       paced_received,
       paced_sent},
      {"a peer that never answers: 300 requests go, another session's accept goes, each "
       "time-out is its session's",
       {"bob"},
       {"burst 300 bob s1", "emit acc accept bob s2", "silence"},
       silent_received + "bob:acc ",
       silent_sent + "acc ",
       301},
      {"an ended session's refused stanzas are not sent again, its terminate is",
       {},
       {"emit accept accept bob s1", "emit info transport-info bob s1", "emit bye terminate bob s1",
        "end s1", "answer", "back bob", "answer", "later", "answer"},
       "bob:bye ",
       "accept info bye bye "},
      {"an ended session's refused stanza is not sent again",
       {},
       {"emit info info bob s1", "end s1", "answer", "back bob", "later", "answer", "later"},
       "",
       "info "},
      {"an ended session's reject is kept",
       {},
       {"emit no reject bob s1", "end s1", "answer", "back bob", "later", "answer"},
       "bob:no ",
       "no no "},
      {"the terminate reaches a peer that comes back after several tries",
       {},
       {"emit bye terminate bob s1", "end s1", "answer", "later", "answer", "later", "answer",
        "back bob", "later", "answer"},
       "bob:bye ",
       "bye bye bye bye "},
      {"another session's stanzas to the peer stay when one ends",
       {},
       {"emit one info bob s1", "emit two info bob s2", "end s1", "answer", "back bob", "answer",
        "later", "answer"},
       "bob:two ",
       "one two two "},
      {"a stanza unanswered on a lost stream holds nothing on the next",
       {"bob"},
       {"emit one info bob s1", "down", "up", "emit two info bob s1"},
       "bob:one bob:one bob:two ",
       "one one two "},
      {"an accept in flight when our stream drops goes first on the next, in order",
       {"bob"},
       {"emit acc accept bob s1", "down", "emit info info bob s1", "up", "answer"},
       "bob:acc bob:acc bob:info ",
       "acc acc info "},
      {"an opening in flight when our stream drops goes again on the next",
       {"bob"},
       {"emit open initiate bob s1", "emit cand transport-info bob s1", "down", "up", "answer"},
       "bob:open bob:cand bob:open bob:cand ",
       "open cand open cand "},
      {"an info, a transport-info and a share's complete in flight at a drop go again",
       {"bob"},
       {"emit tinfo transport-info bob s1", "emit inf info bob s1", "emit done info bob s2", "down",
        "up", "answer"},
       "bob:tinfo bob:inf bob:done bob:tinfo bob:inf bob:done ",
       "tinfo inf done tinfo inf done "},
      {"an error answer to a copy sent again is not told, one to a first copy is",
       {"bob"},
       {"emit acc accept bob s1", "down", "up", "refuse", "emit inf info bob s1", "refuse"},
       "bob:acc bob:acc bob:inf ",
       "acc acc inf ",
       1},
      {"a request of an ended session in flight at a drop is not sent again",
       {"bob"},
       {"emit inf info bob s1", "end s1", "down", "up", "answer"},
       "bob:inf ",
       "inf "},
      {"an opening lost with its stream and ended before the next: only its terminate goes",
       {"bob"},
       {"emit open initiate bob s1", "down", "emit bye terminate bob s1", "end s1", "up", "answer"},
       "bob:open bob:bye ",
       "open bye "},
      {"a request lost with its stream that finds no stream within the age is given up",
       {"bob"},
       {"emit acc accept bob s1", "down", "age 90000"},
       "bob:acc ",
       "acc ",
       0,
       0,
       "bob "},
      {"a burst past the waiting bound to a peer that answers all goes out in order",
       {"bob"},
       {"burst 150 bob s1", "drain"},
       burst_received,
       burst_sent},
      {"a hang-up after an unanswered stanza of its session goes at once",
       {"bob"},
       {"emit info transport-info bob s1", "emit bye terminate bob s1", "end s1"},
       "bob:info bob:bye ",
       "info bye "},
      {"a new session's opening after the last one's unanswered hang-up goes at once",
       {"bob"},
       {"emit info transport-info bob s1", "emit bye terminate bob s1", "end s1",
        "emit open initiate bob s2", "emit cand transport-info bob s2"},
       "bob:info bob:bye bob:open bob:cand ",
       "info bye open cand "},
      {"a new opening waits for the peer's refused terminate of an earlier session",
       {},
       {"emit bye terminate bob s1", "end s1", "answer", "emit open initiate bob s2",
        "emit cand transport-info bob s2", "back bob", "later", "answer"},
       "bob:bye bob:open bob:cand ",
       "bye bye open cand "},
      {"a terminate for a session whose opening never left is not sent",
       {"bob"},
       {"down", "emit open initiate bob s1", "emit bye terminate bob s1", "end s1", "up"},
       "",
       ""},
      {"a terminate for a session whose opening was refused is not sent",
       {},
       {"emit open initiate bob s1", "answer", "emit bye terminate bob s1", "end s1", "back bob",
        "later", "answer"},
       "",
       "open ",
       1},
      {"a last word in flight when our stream drops goes again on the next",
       {"bob"},
       {"emit bye terminate bob s1", "end s1", "down", "up", "answer"},
       "bob:bye bob:bye ",
       "bye bye "},
      {"a hang-up in flight when our stream drops goes again before the session has ended",
       {"bob"},
       {"emit bye terminate bob s1", "down", "emit after info bob s2", "up", "end s1"},
       "bob:bye bob:bye bob:after ",
       "bye bye after "},
      {"an opening that waited for our stream and is refused fails at once",
       {},
       {"down", "emit open initiate bob s1", "up", "answer", "later", "answer"},
       "",
       "open ",
       1},
      // The server went while the peer's answer to our opening was on its
      // way, and we are back before the peer: the copy sent again is
      // refused as the peer not there, though the peer heard the first.
      {"an opening sent again after a drop and refused as the peer not there waits and goes again",
       {"bob"},
       {"emit open initiate bob s1", "emit cand transport-info bob s1", "down", "gone bob", "up",
        "answer", "later", "answer", "back bob", "later", "answer"},
       "bob:open bob:cand bob:open bob:cand ",
       "open cand open cand open cand open cand "},
      {"a resent opening given up while the peer stays away: its session's terminate still goes",
       {"bob"},
       {"emit open initiate bob s1", "down", "gone bob", "up", "answer", "age 90000",
        "emit bye terminate bob s1", "end s1", "answer", "back bob", "later", "answer"},
       "bob:open bob:bye ",
       "open open bye bye ",
       0,
       0,
       "bob "},
      {"a resent opening refused past the age bound: the refusal is its session's, the terminate "
       "still goes",
       {"bob"},
       {"emit open initiate bob s1", "down", "gone bob", "age 89000", "up", "age 1000", "answer",
        "emit bye terminate bob s1", "end s1", "answer", "back bob", "later", "answer"},
       "bob:open bob:bye ",
       "open open bye bye ",
       1},
      {"a resent opening waiting for its retry when its session ends: the terminate goes",
       {"bob"},
       {"emit open initiate bob s1", "down", "gone bob", "up", "answer",
        "emit bye terminate bob s1", "end s1", "answer", "back bob", "later", "answer"},
       "bob:open bob:bye ",
       "open open bye bye "},
      {"two away peers of different ages: only the overdue one is given up and named",
       {},
       {"emit one info bob s1", "answer", "age 88000", "emit two info carol s2", "answer",
        "age 2000"},
       "",
       "one one two ",
       0,
       1,
       "bob "},
  };
  struct Cut : sigslot::has_slots {
    void On(const std::vector<buzz::Jid>& peers) {
      for (const buzz::Jid& peer : peers) given_up += peer.node() + " ";
    }
    std::string given_up;
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    RecordingManager manager;
    uint32_t now = 1000;
    SessionOutbox outbox(&manager, [&now] { return now; });
    Cut cut;
    outbox.SignalGivenUp.connect(&cut, &Cut::On);
    FakeServer server(&manager, row.present);
    outbox.AttachSender(server.sender());
    for (const char* step : row.steps) {
      std::istringstream words(step);
      std::string op, a, b, c, d;
      words >> op >> a >> b >> c >> d;
      if (op == "emit") {
        const OutgoingStanza::Kind kind = b == "initiate" ? OutgoingStanza::Kind::kOpening
                                          : b == "terminate" || b == "reject"
                                              ? OutgoingStanza::Kind::kLastWord
                                              : OutgoingStanza::Kind::kOther;
        manager.SignalOutgoingMessage(Set(a, c + "@x/r").get(), OutgoingStanza{kind, d, "me@x/r"});
      } else if (op == "burst") {
        for (int n = 1; n <= std::stoi(a); ++n) {
          manager.SignalOutgoingMessage(Set("b" + std::to_string(n), b + "@x/r").get(),
                                        OutgoingStanza{OutgoingStanza::Kind::kOther, c, "me@x/r"});
        }
      } else if (op == "drain") {
        while (!server.Quiet()) server.AnswerAll();
      } else if (op == "silence") {
        server.TimeOutAll();
      } else if (op == "reply") {
        auto stanza =
            testing_support::ParseStanza("<iq type='result' to='" + b + "@x/r' id='" + a + "'/>");
        manager.SignalOutgoingMessage(stanza.get(), OutgoingStanza{});
      } else if (op == "answer") {
        server.AnswerAll();
      } else if (op == "refuse") {
        server.AnswerAll(true);
      } else if (op == "back") {
        server.SignIn(a);
      } else if (op == "gone") {
        server.SignOut(a);
      } else if (op == "later") {
        now += SessionOutbox::kRetryMs;
        outbox.AttachSender(server.sender());
      } else if (op == "age") {
        now += static_cast<uint32_t>(std::stoi(a));
        // The outbox's own check, as its timer would run it.
        talk_base::Message check;
        check.message_id = 1;
        outbox.OnMessage(&check);
      } else if (op == "end") {
        manager.SignalSessionEnded(a, "me@x/r");
        RunPosted();
      } else if (op == "down") {
        outbox.AttachSender(nullptr);
        server.DropAll();
      } else if (op == "up") {
        outbox.AttachSender(server.sender());
      } else {
        FAIL() << "unknown step " << step;
      }
    }
    if (row.or_received.empty() ||
        (server.received != row.or_received || server.sent != row.or_sent)) {
      EXPECT_EQ(server.received, row.received) << "received";
      EXPECT_EQ(server.sent, row.sent) << "sent";
    }
    EXPECT_EQ(manager.failures.size(), row.failures) << "failures heard by the session manager";
    EXPECT_EQ(outbox.waiting(), row.waiting) << "waiting";
    EXPECT_EQ(cut.given_up, row.given_up) << "given up";
  }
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
