// The task state machine.
#include "net/xmpp/task.h"

#include <atomic>
#include <vector>

#include "net/xmpp/task_runner.h"

namespace talk_base {

namespace {

// Process-wide: every account's XMPP thread constructs tasks.
std::atomic<int32_t> g_next_task_id{0};

}  // namespace

Task::Task(Task* parent)
    : parent_(parent),
      runner_(parent ? parent->runner_ : nullptr),
      unique_id_(g_next_task_id.fetch_add(1, std::memory_order_relaxed)) {
  if (parent_) {
    parent_->children_.insert(this);
    in_parent_set_ = true;
  }
}

Task::~Task() {
  // A task its owner deletes without ever starting it is still its parent's
  // child; leaving the set keeps a later abort of the parent off freed
  // memory. Children that outlive this task lose their parent for the same
  // reason.
  if (in_parent_set_) parent_->children_.erase(this);
  for (Task* child : children_) {
    child->in_parent_set_ = false;
    child->parent_ = nullptr;
  }
}

Task* Task::GetParent(int32_t code) { return parent_ ? parent_->GetParent(code) : nullptr; }

std::string Task::GetStateName(int32_t state) const {
  static const std::string kBlocked("BLOCKED");
  static const std::string kInit("INIT");
  static const std::string kStart("START");
  static const std::string kDone("DONE");
  static const std::string kError("ERROR");
  static const std::string kResponse("RESPONSE");
  static const std::string kUnknown("??");
  switch (state) {
    case STATE_BLOCKED: return kBlocked;
    case STATE_INIT: return kInit;
    case STATE_START: return kStart;
    case STATE_DONE: return kDone;
    case STATE_ERROR: return kError;
    case STATE_RESPONSE: return kResponse;
    default: return kUnknown;
  }
}

void Task::Start() {
  // A second Start before the first step would put the task in the runner's
  // list twice, and it would be deleted twice.
  if (state_ != STATE_INIT || started_) return;
  started_ = true;
  start_time_ = runner_->CurrentTime();
  runner_->StartTask(this);
}

void Task::Step() {
  if (done_) {
    blocked_ = true;
    return;
  }
  if (error_) {
    state_ = STATE_ERROR;
    done_ = true;
    blocked_ = true;
    runner_->TaskDone(this);
    Stop();
    return;
  }

  busy_ = true;
  int32_t new_state = Process(state_);
  busy_ = false;

  if (aborted_) {
    done_ = true;
    blocked_ = true;
    error_ = true;
    runner_->TaskDone(this);
    Stop();
    return;
  }
  if (new_state == STATE_BLOCKED) {
    blocked_ = true;
    return;
  }
  state_ = new_state;
  blocked_ = false;
  ResetTimeout();
  if (new_state == STATE_DONE) {
    done_ = true;
  } else if (new_state == STATE_ERROR) {
    done_ = true;
    error_ = true;
  }
  if (done_) {
    runner_->TaskDone(this);
    Stop();
    blocked_ = true;
  }
}

int32_t Task::Process(int32_t state) {
  if (TimedOut()) {
    timeout_time_ = 0;
    runner_->UpdateTaskTimeout(this);
    int32_t next = OnTimeout();
    SignalTimeout();
    return next;
  }
  switch (state) {
    case STATE_INIT: return STATE_START;
    case STATE_START: return ProcessStart();
    case STATE_RESPONSE: return ProcessResponse();
    case STATE_DONE:
    case STATE_ERROR: return STATE_BLOCKED;
    default: return STATE_ERROR;
  }
}

void Task::Abort(bool nowake) {
  if (aborted_ || done_) return;
  aborted_ = true;
  // From inside the task's own step: Step finishes the abort on return.
  if (busy_) return;
  done_ = true;
  blocked_ = true;
  error_ = true;
  runner_->TaskDone(this);
  Stop();
  // Wake would do nothing now that done is set; the runner must still run
  // to delete the task.
  if (!nowake) runner_->RequestWake();
}

void Task::Wake() {
  if (done_) return;
  if (blocked_) {
    blocked_ = false;
    runner_->TaskReady(this);
    runner_->RequestWake();
  }
}

void Task::Error() {
  if (error_ || done_) return;
  error_ = true;
  Wake();
}

bool Task::TimedOut() {
  return timeout_seconds_ != 0 && timeout_time_ != 0 && runner_->CurrentTime() > timeout_time_;
}

void Task::set_timeout_seconds(int32_t seconds) {
  timeout_seconds_ = seconds;
  ResetTimeout();
}

void Task::ResetTimeout() {
  bool armed = timeout_seconds_ != 0 && state_ != STATE_INIT && state_ != STATE_DONE &&
               state_ != STATE_ERROR;
  timeout_time_ = armed ? runner_->CurrentTime() + int64_t{timeout_seconds_} * 1000 : 0;
  runner_->UpdateTaskTimeout(this);
}

bool Task::AllChildrenDone() const {
  for (const Task* child : children_) {
    if (!child->done_) return false;
  }
  return true;
}

void Task::AbortAllChildren() {
  if (children_.empty()) return;
  // Each abort removes the child from the set.
  std::vector<Task*> children(children_.begin(), children_.end());
  for (Task* child : children) child->Abort(true);
}

void Task::Stop() {
  AbortAllChildren();
  if (!in_parent_set_) return;
  if (state_ == STATE_ERROR) parent_->child_error_ = true;
  parent_->children_.erase(this);
  in_parent_set_ = false;
}

}  // namespace talk_base
