// The signalling tasks on a fake runner and clock, with a recording session
// manager: hand-over order of queued stanzas, ids of sent stanzas, and the
// quiet end of a task whose connection is gone.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "net/xmpp/constants.h"
#include "net/xmpp/session_manager_task.h"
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

}  // namespace
}  // namespace cricket
