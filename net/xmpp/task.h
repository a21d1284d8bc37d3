// Cooperative tasks: small state machines stepped by a TaskRunner on one
// thread until they block or finish. Tasks form a tree; stopping a task stops
// its whole subtree. The runner deletes finished tasks.
#ifndef QUORVANE_NET_XMPP_TASK_H_
#define QUORVANE_NET_XMPP_TASK_H_

#include <cstdint>
#include <set>
#include <string>

#include "net/base/sigslot.h"

namespace talk_base {

class TaskRunner;

class Task {
 public:
  enum {
    STATE_BLOCKED = -1,  // only ever returned by a step, never stored
    STATE_INIT = 0,
    STATE_START = 1,
    STATE_DONE = 2,
    STATE_ERROR = 3,
    STATE_RESPONSE = 4,
    STATE_NEXT = 5,  // first state number free for subclasses
  };

  // |parent| owns nothing but the link: the task joins its children. Only
  // the runner has no parent.
  explicit Task(Task* parent);
  virtual ~Task();
  Task(const Task&) = delete;
  Task& operator=(const Task&) = delete;

  // The nearest task up the tree that answers |code|; the base asks the
  // parent.
  virtual Task* GetParent(int32_t code);
  virtual std::string GetStateName(int32_t state) const;

  // Hands the task to the runner; only in STATE_INIT, otherwise nothing.
  void Start();
  // One step; called by the runner only.
  void Step();
  void Abort(bool nowake = false);
  void Wake();
  // Ends the task in STATE_ERROR at its next step.
  void Error();
  bool TimedOut();

  void set_timeout_seconds(int32_t seconds);
  void ResetTimeout();
  bool AllChildrenDone() const;
  void AbortAllChildren();

  int32_t GetState() const { return state_; }
  Task* parent() const { return parent_; }
  TaskRunner* GetRunner() const { return runner_; }
  bool IsBlocked() const { return blocked_; }
  bool IsDone() const { return done_; }
  bool HasError() const { return error_; }
  bool HasChildError() const { return child_error_; }
  int64_t get_start_time() const { return start_time_; }
  int64_t get_timeout_time() const { return timeout_time_; }
  int32_t get_timeout_seconds() const { return timeout_seconds_; }
  int32_t get_unique_id() const { return unique_id_; }

  sigslot::signal0 SignalTimeout;

 protected:
  // The state dispatch: time-out first, then INIT -> START, START ->
  // ProcessStart, RESPONSE -> ProcessResponse; unknown states are errors.
  virtual int32_t Process(int32_t state);
  // Aborts the children and leaves the parent; overrides call it last.
  virtual void Stop();
  virtual int32_t ProcessStart() = 0;
  virtual int32_t ProcessResponse() { return STATE_DONE; }
  // The state to take when the time-out expired.
  virtual int32_t OnTimeout() { return STATE_DONE; }

 private:
  friend class TaskRunner;

  // The runner itself is its own runner and is never in its own list.
  void set_runner(TaskRunner* runner) { runner_ = runner; }

  int32_t state_ = STATE_INIT;
  // Null once the parent died while this task was still its child.
  Task* parent_;
  // Whether |parent_|'s children set still holds this task; the parent may
  // already be deleted once the task has left it.
  bool in_parent_set_ = false;
  bool started_ = false;
  TaskRunner* runner_ = nullptr;
  bool blocked_ = false;
  bool done_ = false;
  bool aborted_ = false;
  bool busy_ = false;
  bool error_ = false;
  bool child_error_ = false;
  int64_t start_time_ = 0;
  int64_t timeout_time_ = 0;
  int32_t timeout_seconds_ = 0;
  int32_t unique_id_;
  std::set<Task*> children_;
  // The runner's bookkeeping: the task's place in start order (0 until
  // started), and the key it is filed under among the armed time-outs
  // (sequence 0: not filed).
  uint64_t start_sequence_ = 0;
  uint64_t timeout_sequence_ = 0;
  int64_t filed_timeout_time_ = 0;
};

}  // namespace talk_base

#endif  // QUORVANE_NET_XMPP_TASK_H_
