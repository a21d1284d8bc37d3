// The root of a task tree: keeps every started task in start order, steps
// them until all are blocked, deletes the finished ones and tracks the task
// whose time-out expires first. How passes are scheduled is left to the
// concrete runner (WakeTasks).
// Work: what one task costs the runner does not grow with the tasks it
// holds (a peer's burst of requests starts one task for each answer). A
// pass steps only the tasks that are not blocked, found through their own
// index in start order; it deletes only the finished ones, which tell the
// runner when they finish; the armed time-outs are kept ordered, so that
// the first is at hand and one changes in place.
#ifndef QUORVANE_NET_XMPP_TASK_RUNNER_H_
#define QUORVANE_NET_XMPP_TASK_RUNNER_H_

#include <cstdint>
#include <map>

#include "net/base/sigslot.h"
#include "net/xmpp/task.h"

namespace talk_base {

class TaskRunner : public Task, public sigslot::has_slots {
 public:
  TaskRunner();
  ~TaskRunner() override;

  // Arranges for RunTasks to be called soon, never from inside the caller.
  virtual void WakeTasks() = 0;
  // Milliseconds on a clock that never wraps; tests override it with a fake.
  virtual int64_t CurrentTime();

  void StartTask(Task* task);
  // One pass: steps every task until all are blocked, then deletes the
  // finished ones. Re-entry from inside a step returns at once.
  void RunTasks();
  // Wakes the task whose time-out expired first; the owner calls it
  // periodically, it is the only way time-outs are noticed.
  void PollTimeouts();
  void UpdateTaskTimeout(Task* task);

  // The task whose time-out expires first (of equal ones, the one updated
  // last), or null.
  Task* next_timeout_task() const;
  size_t task_count() const { return tasks_.size(); }
  // The tasks looked at one by one so far (stepped, filed, deleted): the
  // runner's work, which tests and benchmarks hold against the tasks it ran.
  uint64_t tasks_visited() const { return visited_; }

 protected:
  int32_t ProcessStart() override { return STATE_DONE; }

 private:
  friend class Task;

  // An armed time-out: earliest first, and of equal ones the one filed
  // last.
  struct TimeoutKey {
    int64_t time;
    uint64_t sequence;
    bool operator<(const TimeoutKey& other) const {
      return time != other.time ? time < other.time : sequence > other.sequence;
    }
  };

  // WakeTasks unless the runner is being destroyed (its concrete part is gone
  // by then, and the pass in the destructor runs anyway).
  void RequestWake();
  // |task| is no longer blocked, or has finished: from Task.
  void TaskReady(Task* task);
  void TaskDone(Task* task);
  void Unfile(Task* task);

  // Every started task not deleted yet, by its start sequence.
  std::map<uint64_t, Task*> tasks_;
  // Of those, the ones not blocked, and the finished ones.
  std::map<uint64_t, Task*> ready_;
  std::map<uint64_t, Task*> finished_;
  std::map<TimeoutKey, Task*> timeouts_;
  uint64_t next_start_sequence_ = 1;
  uint64_t next_timeout_sequence_ = 1;
  uint64_t visited_ = 0;
  bool tasks_running_ = false;
  bool destroying_ = false;
};

}  // namespace talk_base

#endif  // QUORVANE_NET_XMPP_TASK_RUNNER_H_
