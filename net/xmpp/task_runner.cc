// Passes over the task list, deletion of finished tasks, time-out tracking.
#include "net/xmpp/task_runner.h"

#include <algorithm>

#include "platform/tick.h"

namespace talk_base {

TaskRunner::TaskRunner() : Task(nullptr) { set_runner(this); }

TaskRunner::~TaskRunner() {
  destroying_ = true;
  AbortAllChildren();
  // Tasks cut off from the tree (their parent deleted before they finished)
  // are not reached through the children; abort them too.
  for (size_t i = 0; i < tasks_.size(); ++i) tasks_[i]->Abort(true);
  RunTasks();
}

int64_t TaskRunner::CurrentTime() { return static_cast<int64_t>(platform::MonotonicMillis()); }

void TaskRunner::RequestWake() {
  if (!destroying_) WakeTasks();
}

void TaskRunner::StartTask(Task* task) {
  tasks_.push_back(task);
  UpdateTaskTimeout(task);
  RequestWake();
}

void TaskRunner::RunTasks() {
  if (tasks_running_) return;
  tasks_running_ = true;

  // Tasks started during the pass are appended and stepped in it too.
  bool stepped;
  do {
    stepped = false;
    for (size_t i = 0; i < tasks_.size(); ++i) {
      while (!tasks_[i]->blocked_) {
        tasks_[i]->Step();
        stepped = true;
      }
    }
  } while (stepped);

  bool recalc = false;
  for (size_t i = 0; i < tasks_.size(); ++i) {
    Task* task = tasks_[i];
    if (!task || !task->done_) continue;
    if (next_timeout_task_ && next_timeout_task_->unique_id_ == task->unique_id_) {
      next_timeout_task_ = nullptr;
      recalc = true;
    }
    // Cleared first: a destructor that reaches the runner sees no dangling
    // entry.
    tasks_[i] = nullptr;
    delete task;
  }
  tasks_.erase(std::remove(tasks_.begin(), tasks_.end(), nullptr), tasks_.end());
  if (recalc) RecalcNextTimeoutTask(nullptr);

  tasks_running_ = false;
}

void TaskRunner::PollTimeouts() {
  if (next_timeout_task_ && next_timeout_task_->TimedOut()) {
    next_timeout_task_->Wake();
    RequestWake();
  }
}

void TaskRunner::UpdateTaskTimeout(Task* task) {
  bool is_next = next_timeout_task_ && next_timeout_task_->unique_id_ == task->unique_id_;
  if (task->timeout_time_ == 0) {
    if (is_next) RecalcNextTimeoutTask(task);
    return;
  }
  if (is_next) {
    // The first time-out may have moved later, past another task's: look
    // again, or that task would wait for this one's (perhaps forever, if
    // this one keeps re-arming). On a tie this task stays first.
    RecalcNextTimeoutTask(nullptr);
    if (!next_timeout_task_ || task->timeout_time_ <= next_timeout_task_->timeout_time_) {
      next_timeout_task_ = task;
    }
    return;
  }
  if (!next_timeout_task_ || task->timeout_time_ <= next_timeout_task_->timeout_time_) {
    next_timeout_task_ = task;
  }
}

void TaskRunner::RecalcNextTimeoutTask(const Task* exclude) {
  next_timeout_task_ = nullptr;
  for (Task* task : tasks_) {
    if (!task || task->done_ || task->timeout_time_ <= 0) continue;
    if (exclude && task->unique_id_ == exclude->unique_id_) continue;
    if (!next_timeout_task_ || task->timeout_time_ <= next_timeout_task_->timeout_time_) {
      next_timeout_task_ = task;
    }
  }
}

}  // namespace talk_base
