// The desktop connection manager and the scripted one of the tests.
#include "platform/connection_manager.h"

#include <utility>

namespace platform {

// Implements the connection interface twice: the desktop version answers at once from a counter
// and the handle it is given, while the scripted one plays back queued outcomes under a mutex.
// There, Establish sets the state of a new handle, Report changes it later and calls the listener,
// and WaitForSettled and QueryStatus read it. Only the handle of the latest Establish is current.
void DesktopConnectionManager::RegisterForStatus(std::function<void()>) {
  // The desktop never reports a change: the connection stays up.
}

ConnectionManager::Handle DesktopConnectionManager::Establish() {
  Handle handle = next_handle_++;
  // After 0xFFFFFFFF the counter wraps to 0, which means no connection, so it moves on to 1.
  if (next_handle_ == 0) next_handle_ = 1;
  return handle;
}

bool DesktopConnectionManager::WaitForSettled(Handle, int32_t) { return true; }

bool DesktopConnectionManager::QueryStatus(Handle handle, uint32_t* status) {
  if (handle == 0) return false;
  *status = kConnected;
  return true;
}

void DesktopConnectionManager::Release(Handle, bool) {}

void ScriptedConnectionManager::Script(Outcome outcome) {
  std::lock_guard<std::mutex> lock(mutex_);
  script_.push_back(outcome);
}

void ScriptedConnectionManager::Report(uint32_t status) {
  std::function<void()> notify;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    status_ = status;
    settled_ = true;
    notify = notify_;
  }
  // The copy is called with the mutex released, because a listener that calls QueryStatus would
  // otherwise lock the same non-recursive mutex again.
  if (notify) notify();
}

int32_t ScriptedConnectionManager::establish_count() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return establish_count_;
}

int32_t ScriptedConnectionManager::release_count() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return release_count_;
}

void ScriptedConnectionManager::RegisterForStatus(std::function<void()> notify) {
  std::lock_guard<std::mutex> lock(mutex_);
  notify_ = std::move(notify);
}

ConnectionManager::Handle ScriptedConnectionManager::Establish() {
  std::lock_guard<std::mutex> lock(mutex_);
  ++establish_count_;
  Outcome outcome = Outcome::kConnected;
  if (!script_.empty()) {
    outcome = script_.front();
    script_.pop_front();
  }
  handle_ = next_handle_++;
  settled_ = outcome != Outcome::kPending;
  // A pending request has neither flag; settled_ keeps QueryStatus from handing out that 0.
  status_ = outcome == Outcome::kConnected ? kConnected : outcome == Outcome::kFailed ? kDisconnected : 0;
  return handle_;
}

bool ScriptedConnectionManager::WaitForSettled(Handle handle, int32_t) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Never blocks: a pending request gives false at once, whatever the timeout, until Report
  // settles it.
  return handle == handle_ && settled_;
}

bool ScriptedConnectionManager::QueryStatus(Handle handle, uint32_t* status) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Report can set settled_ while handle_ is 0, so a zero handle needs its own test.
  if (handle == 0 || handle != handle_ || !settled_) return false;
  *status = status_;
  return true;
}

void ScriptedConnectionManager::Release(Handle handle, bool) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Counts every call, even one with an outdated handle, which leaves the current connection as it
  // is.
  ++release_count_;
  if (handle == handle_) {
    handle_ = 0;
    settled_ = false;
    status_ = 0;
  }
}

}  // namespace platform
