// The task runner's stepping, time-out, abort and deletion rules, on a fake
// clock that tests move by hand.
#include "net/xmpp/task.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>

#include "net/xmpp/task_runner.h"

namespace talk_base {
namespace {

// Drives tasks through a runner whose time is a plain number and whose wake calls are only
// counted, so no step runs until a test calls RunTasks. Tests create ScriptTasks under the runner
// or another task and start them, and each script's return value picks what happens next. Outcomes
// are mostly read from the records, because a pass deletes the tasks that finish in it. The clock
// counts milliseconds while time-outs are set in seconds: 10 seconds set at 1000 expires at 11000.
class FakeRunner : public TaskRunner {
 public:
  void WakeTasks() override { ++wakes; }
  int64_t CurrentTime() override { return now; }
  int64_t now = 1000;
  int wakes = 0;
};

// A task whose start step is a script; it records what happens to it. The
// runner's destructor stops and deletes the tasks still live, and they write
// to their records then: every test declares its records before the runner.
class ScriptTask : public Task, public sigslot::has_slots {
 public:
  struct Record {
    int starts = 0;
    int stops = 0;
    int timeouts = 0;
    bool deleted = false;
  };

  ScriptTask(Task* parent, Record* record, std::function<int32_t(ScriptTask*)> start)
      : Task(parent), record_(record), start_(std::move(start)) {
    SignalTimeout.connect(this, &ScriptTask::OnSignalTimeout);
  }
  ~ScriptTask() override { record_->deleted = true; }

  int32_t ProcessStart() override {
    ++record_->starts;
    return start_(this);
  }

 protected:
  // Counts the call and passes it on, so the base class still does its own stopping.
  void Stop() override {
    ++record_->stops;
    Task::Stop();
  }

 private:
  void OnSignalTimeout() { ++record_->timeouts; }

  Record* record_;
  std::function<int32_t(ScriptTask*)> start_;
};

// Block leaves the task alive and waiting after the pass; Finish and Fail both get it deleted
// within the pass.
int32_t Block(ScriptTask*) { return Task::STATE_BLOCKED; }
int32_t Finish(ScriptTask*) { return Task::STATE_DONE; }
int32_t Fail(ScriptTask*) { return Task::STATE_ERROR; }

TEST(TaskTest, RunsToDoneAndIsDeletedInThatPass) {
  ScriptTask::Record record;
  FakeRunner runner;
  auto* task = new ScriptTask(&runner, &record, Finish);
  EXPECT_EQ(task->GetState(), Task::STATE_INIT);
  task->Start();
  EXPECT_EQ(task->get_start_time(), 1000);
  // Start only asks for a wake-up; the start step itself waits for RunTasks.
  EXPECT_EQ(runner.wakes, 1);
  runner.RunTasks();
  // The task pointer is dangling from here on, so only the record may be read.
  EXPECT_EQ(record.starts, 1);
  EXPECT_EQ(record.stops, 1);
  EXPECT_TRUE(record.deleted);
  EXPECT_EQ(runner.task_count(), 0u);
}

TEST(TaskTest, StartOnlyOnceFromInit) {
  ScriptTask::Record record;
  FakeRunner runner;
  auto* task = new ScriptTask(&runner, &record, Block);
  task->Start();
  task->Start();  // still in INIT: must not enter the list twice
  EXPECT_EQ(runner.task_count(), 1u);
  runner.RunTasks();
  // Blocking does not change the reported state: a waiting task still shows the state whose step
  // it ran.
  EXPECT_EQ(task->GetState(), Task::STATE_START);
  task->Start();
  EXPECT_EQ(runner.task_count(), 1u);
}

TEST(TaskTest, SameStateAgainIsSteppedAgainAndReArmsTheTimeout) {
  ScriptTask::Record record;
  FakeRunner runner;
  auto* task = new ScriptTask(&runner, &record, [&](ScriptTask*) {
    // ProcessStart counts before it calls the script, so starts is 1 on the first call. Calls 1 to
    // 3 return START at 1100, 1200 and 1300, and each re-arms the time-out. Call 4 blocks at 1400
    // and leaves it at 1300 + 5000 = 6300.
    runner.now += 100;
    return record.starts < 4 ? Task::STATE_START : Task::STATE_BLOCKED;
  });
  task->set_timeout_seconds(5);
  task->Start();
  runner.RunTasks();
  EXPECT_EQ(record.starts, 4);
  // Armed at the last change of state, after the third start step.
  EXPECT_EQ(task->get_timeout_time(), 1000 + 300 + 5000);
}

TEST(TaskTest, TasksStartedDuringAPassRunInIt) {
  ScriptTask::Record parent_record, child_record;
  FakeRunner runner;
  auto* parent = new ScriptTask(&runner, &parent_record, [&](ScriptTask* self) {
    (new ScriptTask(self, &child_record, Finish))->Start();
    return Task::STATE_BLOCKED;
  });
  parent->Start();
  // One call is enough: the pass goes on to the child that the parent's step has just added.
  runner.RunTasks();
  EXPECT_TRUE(child_record.deleted);
  EXPECT_FALSE(parent_record.deleted);
  EXPECT_FALSE(parent->HasChildError());
}

TEST(TaskTest, ChildErrorIsNotedByTheParent) {
  ScriptTask::Record parent_record, failing, erroring, other_record;
  FakeRunner runner;
  auto* parent = new ScriptTask(&runner, &parent_record, Block);
  parent->Start();
  (new ScriptTask(parent, &failing, Fail))->Start();
  runner.RunTasks();
  EXPECT_TRUE(failing.deleted);
  EXPECT_TRUE(parent->HasChildError());

  // An error from outside ends a waiting task in ERROR at its next step.
  auto* other_parent = new ScriptTask(&runner, &other_record, Block);
  // A fresh parent is needed, since the first one already reports a child error and would pass the
  // check regardless.
  other_parent->Start();
  auto* waiting = new ScriptTask(other_parent, &erroring, Block);
  waiting->Start();
  runner.RunTasks();
  EXPECT_TRUE(waiting->IsBlocked());
  // Only unblocks the task; it is deleted, and its parent told, in the next pass.
  waiting->Error();
  EXPECT_FALSE(waiting->IsBlocked());
  runner.RunTasks();
  EXPECT_TRUE(erroring.deleted);
  EXPECT_TRUE(other_parent->HasChildError());
}

TEST(TaskTest, AbortFromInsideItsOwnStepFinishesInThatPass) {
  ScriptTask::Record parent_record, child_record;
  FakeRunner runner;
  auto* parent = new ScriptTask(&runner, &parent_record, Block);
  parent->Start();
  runner.RunTasks();
  auto* child = new ScriptTask(parent, &child_record, [&](ScriptTask*) {
    parent->Abort(true);  // stops the parent, which aborts this busy child
    return Task::STATE_START;  // would spin if the abort were not completed
  });
  child->Start();
  runner.RunTasks();
  // A single start shows that the START returned after the abort was not acted on.
  EXPECT_EQ(child_record.starts, 1);
  EXPECT_EQ(child_record.stops, 1);
  EXPECT_EQ(parent_record.stops, 1);
  EXPECT_TRUE(child_record.deleted);
  EXPECT_TRUE(parent_record.deleted);
}

TEST(TaskTest, AbortWakesTheRunnerUnlessAskedNotTo) {
  ScriptTask::Record a_record, b_record;
  FakeRunner runner;
  auto* a = new ScriptTask(&runner, &a_record, Block);
  auto* b = new ScriptTask(&runner, &b_record, Block);
  a->Start();
  b->Start();
  runner.RunTasks();
  // Baseline taken after the starts, which wake the runner too.
  int wakes = runner.wakes;
  a->Abort(true);
  EXPECT_EQ(runner.wakes, wakes);
  b->Abort();
  EXPECT_EQ(runner.wakes, wakes + 1);
  // An aborted task counts as done and failed at once, but it stays valid to query until the next
  // pass deletes it.
  EXPECT_TRUE(a->IsDone() && a->HasError());
  runner.RunTasks();
  EXPECT_TRUE(a_record.deleted && b_record.deleted);
}

TEST(TaskTest, EqualTimeoutsWakeTheLastUpdatedFirst) {
  ScriptTask::Record a_record, b_record;
  FakeRunner runner;
  auto* a = new ScriptTask(&runner, &a_record, Block);
  auto* b = new ScriptTask(&runner, &b_record, Block);
  a->set_timeout_seconds(10);
  b->set_timeout_seconds(10);
  a->Start();
  b->Start();
  runner.RunTasks();
  // Both expire at 11000, and b was updated last.
  EXPECT_EQ(runner.next_timeout_task(), b);

  runner.now += 10000;
  runner.PollTimeouts();  // not later than the time-out yet
  EXPECT_TRUE(b->IsBlocked());
  runner.now += 1;
  // One poll wakes one task. At 11001 both are overdue, yet a stays blocked until b is out of the
  // way and a second poll is made.
  runner.PollTimeouts();
  EXPECT_FALSE(b->IsBlocked());
  EXPECT_TRUE(a->IsBlocked());
  runner.RunTasks();
  EXPECT_EQ(b_record.timeouts, 1);
  EXPECT_TRUE(b_record.deleted);
  EXPECT_FALSE(a_record.deleted);

  EXPECT_EQ(runner.next_timeout_task(), a);
  runner.PollTimeouts();
  runner.RunTasks();
  EXPECT_EQ(a_record.timeouts, 1);
  EXPECT_TRUE(a_record.deleted);
  EXPECT_EQ(runner.next_timeout_task(), nullptr);
}

TEST(TaskTest, NoTimeoutWithoutSeconds) {
  ScriptTask::Record record;
  FakeRunner runner;
  auto* task = new ScriptTask(&runner, &record, Block);
  task->Start();
  runner.RunTasks();
  // Zero stands for no time-out, so even a jump of 2^40 ms, about 35 years, must not wake the
  // task.
  EXPECT_EQ(task->get_timeout_time(), 0);
  runner.now += int64_t{1} << 40;
  runner.PollTimeouts();
  runner.RunTasks();
  EXPECT_EQ(record.timeouts, 0);
  EXPECT_FALSE(record.deleted);
}

TEST(TaskTest, TimeoutsKeepWorkingAcrossThe32BitWrap) {
  ScriptTask::Record record;
  FakeRunner runner;
  runner.now = (int64_t{1} << 32) - 5000;
  auto* task = new ScriptTask(&runner, &record, Block);
  task->set_timeout_seconds(10);
  task->Start();
  runner.RunTasks();
  // Cut to 32 bits this would be 5000, which is below the starting clock and would look long
  // overdue. The poll at 2^32 + 4000 checks that the task still waits.
  EXPECT_EQ(task->get_timeout_time(), (int64_t{1} << 32) + 5000);
  runner.now = (int64_t{1} << 32) + 4000;
  runner.PollTimeouts();
  EXPECT_TRUE(task->IsBlocked());
  runner.now = (int64_t{1} << 32) + 5001;
  runner.PollTimeouts();
  runner.RunTasks();
  EXPECT_EQ(record.timeouts, 1);
  EXPECT_TRUE(record.deleted);
}

TEST(TaskTest, ATimeoutMovedLaterDoesNotHideAnEarlierOne) {
  ScriptTask::Record first_record, second_record;
  FakeRunner runner;
  auto* first = new ScriptTask(&runner, &first_record, Block);
  auto* second = new ScriptTask(&runner, &second_record, Block);
  first->set_timeout_seconds(10);
  second->set_timeout_seconds(12);
  first->Start();
  second->Start();
  runner.RunTasks();  // first expires at 11000, second at 13000
  EXPECT_EQ(runner.next_timeout_task(), first);

  runner.now += 9000;
  first->ResetTimeout();  // what every change of state does: now 20000
  // The runner has to search again when its next task moves later. If it kept first, the poll at
  // 13001 would compare against 20000 and second would sleep past its 13000.
  EXPECT_EQ(runner.next_timeout_task(), second);
  runner.now = 13001;
  runner.PollTimeouts();
  runner.RunTasks();
  EXPECT_EQ(second_record.timeouts, 1);
  EXPECT_EQ(first_record.timeouts, 0);
}

TEST(TaskTest, ATaskDeletedBeforeItStartedLeavesItsParent) {
  ScriptTask::Record parent_record, unstarted_record;
  FakeRunner runner;
  auto* parent = new ScriptTask(&runner, &parent_record, Block);
  parent->Start();
  runner.RunTasks();
  // Never started, so the runner does not delete it; its destructor has to take it off the
  // parent's list of children.
  delete new ScriptTask(parent, &unstarted_record, Block);
  EXPECT_TRUE(parent->AllChildrenDone());
  parent->Abort(true);  // must not reach the deleted child
  runner.RunTasks();
  EXPECT_TRUE(parent_record.deleted);
}

TEST(TaskTest, DestroyingTheRunnerStopsAndDeletesLiveTasks) {
  ScriptTask::Record parent_record, child_record;
  {
    FakeRunner runner;
    auto* parent = new ScriptTask(&runner, &parent_record, Block);
    parent->Start();
    (new ScriptTask(parent, &child_record, Block))->Start();
    runner.RunTasks();
    EXPECT_FALSE(parent->AllChildrenDone());
  }
  // The records sit outside the block, so they can be read after the runner is gone. One stop each
  // means that the child is not stopped a second time through its parent.
  EXPECT_EQ(parent_record.stops, 1);
  EXPECT_EQ(child_record.stops, 1);
  EXPECT_TRUE(parent_record.deleted);
  EXPECT_TRUE(child_record.deleted);
}

TEST(TaskTest, UnknownStatesAreErrorsAndStatesHaveNames) {
  ScriptTask::Record record;
  FakeRunner runner;
  // ScriptTask has no step for STATE_NEXT, so the task is stopped and deleted in the same pass
  // instead of being left waiting.
  auto* task = new ScriptTask(&runner, &record, [](ScriptTask*) { return Task::STATE_NEXT; });
  task->Start();
  runner.RunTasks();
  EXPECT_TRUE(record.deleted);
  EXPECT_EQ(record.stops, 1);

  const struct {
    int32_t state;
    const char* name;
  } names[] = {{-1, "BLOCKED"}, {0, "INIT"}, {1, "START"},    {2, "DONE"},
               {3, "ERROR"},    {4, "RESPONSE"}, {5, "??"}, {-7, "??"}};
  for (const auto& n : names) EXPECT_EQ(runner.GetStateName(n.state), n.name);
}

TEST(TaskTest, GetParentWalksUpTheTree) {
  class Finder : public ScriptTask {
   public:
    using ScriptTask::ScriptTask;
    Task* GetParent(int32_t code) override {
      // Answers for one code and passes others to the base, which asks the parent. The child's
      // query for that code therefore climbs one level and stops here, while code 1 matches nobody
      // and ends in null.
      return code == 0x366c1e47 ? this : ScriptTask::GetParent(code);
    }
  };
  ScriptTask::Record finder_record, child_record;
  FakeRunner runner;
  auto* finder = new Finder(&runner, &finder_record, Block);
  auto* child = new ScriptTask(finder, &child_record, Block);
  EXPECT_EQ(child->GetParent(0x366c1e47), finder);
  EXPECT_EQ(child->GetParent(1), nullptr);
  EXPECT_EQ(child->GetRunner(), &runner);
  // Neither task was started, so the test deletes them itself, the child first while its parent
  // still exists.
  delete child;
  delete finder;
}

}  // namespace
}  // namespace talk_base
