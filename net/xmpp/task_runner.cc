// Passes over the tasks that can go on, deletion of finished tasks, time-out
// tracking.
#include "net/xmpp/task_runner.h"

#include <vector>

#include "platform/tick.h"

namespace talk_base {

TaskRunner::TaskRunner() : Task(nullptr) { set_runner(this); }

TaskRunner::~TaskRunner() {
  destroying_ = true;
  AbortAllChildren();
  // Tasks cut off from the tree (their parent deleted before they finished)
  // are not reached through the children; abort them too.
  std::vector<Task*> live;
  live.reserve(tasks_.size());
  for (const auto& [sequence, task] : tasks_) live.push_back(task);
  for (Task* task : live) task->Abort(true);
  RunTasks();
}

int64_t TaskRunner::CurrentTime() { return static_cast<int64_t>(platform::MonotonicMillis()); }

void TaskRunner::RequestWake() {
  if (!destroying_) WakeTasks();
}

void TaskRunner::StartTask(Task* task) {
  const uint64_t sequence = next_start_sequence_++;
  task->start_sequence_ = sequence;
  tasks_.emplace(sequence, task);
  ++visited_;
  if (task->done_) {
    finished_.emplace(sequence, task);
  } else if (!task->blocked_) {
    ready_.emplace(sequence, task);
  }
  UpdateTaskTimeout(task);
  RequestWake();
}

void TaskRunner::TaskReady(Task* task) {
  if (task->start_sequence_ == 0 || task == this) return;
  ready_.emplace(task->start_sequence_, task);
}

void TaskRunner::TaskDone(Task* task) {
  Unfile(task);
  if (task->start_sequence_ == 0 || task == this) return;
  finished_.emplace(task->start_sequence_, task);
}

void TaskRunner::RunTasks() {
  if (tasks_running_) return;
  tasks_running_ = true;

  // Rounds in start order until nothing is left to step: a task woken
  // behind the one being stepped is stepped in this round, one woken before
  // it in the next. Tasks started during the pass are stepped in it too.
  uint64_t after = 0;
  while (!ready_.empty()) {
    auto it = ready_.upper_bound(after);
    if (it == ready_.end()) {
      after = 0;
      continue;
    }
    after = it->first;
    Task* task = it->second;
    while (!task->blocked_) {
      ++visited_;
      task->Step();
    }
    // Blocked now; a wake files it again.
    ready_.erase(after);
  }

  // Deleted in start order, with whatever finishes while they go.
  while (!finished_.empty()) {
    auto it = finished_.begin();
    Task* task = it->second;
    const uint64_t sequence = it->first;
    finished_.erase(it);
    tasks_.erase(sequence);
    ready_.erase(sequence);
    Unfile(task);
    ++visited_;
    delete task;
  }

  tasks_running_ = false;
}

Task* TaskRunner::next_timeout_task() const {
  return timeouts_.empty() ? nullptr : timeouts_.begin()->second;
}

void TaskRunner::PollTimeouts() {
  Task* next = next_timeout_task();
  if (next && next->TimedOut()) {
    next->Wake();
    RequestWake();
  }
}

void TaskRunner::UpdateTaskTimeout(Task* task) {
  ++visited_;
  Unfile(task);
  // Only a started task that can still time out is filed; on a tie the task
  // filed last comes first.
  if (task->timeout_time_ == 0 || task->done_ || task->start_sequence_ == 0) return;
  task->timeout_sequence_ = next_timeout_sequence_++;
  task->filed_timeout_time_ = task->timeout_time_;
  timeouts_.emplace(TimeoutKey{task->filed_timeout_time_, task->timeout_sequence_}, task);
}

void TaskRunner::Unfile(Task* task) {
  if (task->timeout_sequence_ == 0) return;
  timeouts_.erase(TimeoutKey{task->filed_timeout_time_, task->timeout_sequence_});
  task->timeout_sequence_ = 0;
  task->filed_timeout_time_ = 0;
}

}  // namespace talk_base
