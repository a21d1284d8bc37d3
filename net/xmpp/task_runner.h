// The root of a task tree: keeps every started task in start order, steps
// them until all are blocked, deletes the finished ones and tracks the task
// whose time-out expires first. How passes are scheduled is left to the
// concrete runner (WakeTasks).
#ifndef QUORVANE_NET_XMPP_TASK_RUNNER_H_
#define QUORVANE_NET_XMPP_TASK_RUNNER_H_

#include <cstdint>
#include <vector>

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

  Task* next_timeout_task() const { return next_timeout_task_; }
  size_t task_count() const { return tasks_.size(); }

 protected:
  int32_t ProcessStart() override { return STATE_DONE; }

 private:
  friend class Task;

  // WakeTasks unless the runner is being destroyed (its concrete part is gone
  // by then, and the pass in the destructor runs anyway).
  void RequestWake();
  void RecalcNextTimeoutTask(const Task* exclude);

  std::vector<Task*> tasks_;
  Task* next_timeout_task_ = nullptr;
  bool tasks_running_ = false;
  bool destroying_ = false;
};

}  // namespace talk_base

#endif  // QUORVANE_NET_XMPP_TASK_RUNNER_H_
