// The data connection the accounts need. On the handheld the connection
// manager dials one and reports its state later; a desktop manages its own
// links, so the default manager reports the connection up at once. Tests
// use the scripted one to fail and recover.
#ifndef QUORVANE_PLATFORM_CONNECTION_MANAGER_H_
#define QUORVANE_PLATFORM_CONNECTION_MANAGER_H_

#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>

namespace platform {

class ConnectionManager {
 public:
  // Status flags.
  static constexpr uint32_t kConnected = 0x10;
  static constexpr uint32_t kDisconnected = 0x20;

  // 0 is no connection.
  using Handle = uint32_t;

  virtual ~ConnectionManager() = default;

  // |notify| runs (on any thread) whenever the status of a held connection
  // changes; the listener then queries it. An empty function unregisters.
  virtual void RegisterForStatus(std::function<void()> notify) = 0;
  // Asks for a connection; 0 when the request could not even be made.
  virtual Handle Establish() = 0;
  // Waits at most |timeout_ms| for the request to settle; true if it did.
  virtual bool WaitForSettled(Handle handle, int32_t timeout_ms) = 0;
  virtual bool QueryStatus(Handle handle, uint32_t* status) = 0;
  // Gives the connection back; |cache| lets the system keep the link.
  virtual void Release(Handle handle, bool cache) = 0;
};

// The desktop: every request settles at once as connected.
class DesktopConnectionManager : public ConnectionManager {
 public:
  void RegisterForStatus(std::function<void()> notify) override;
  Handle Establish() override;
  bool WaitForSettled(Handle handle, int32_t timeout_ms) override;
  bool QueryStatus(Handle handle, uint32_t* status) override;
  void Release(Handle handle, bool cache) override;

 private:
  Handle next_handle_ = 1;
};

// Requests settle as scripted: each Establish takes the next outcome from
// the script (connected when it is empty); a pending outcome settles only
// when the test reports a status. Thread-safe.
class ScriptedConnectionManager : public ConnectionManager {
 public:
  enum class Outcome { kConnected, kFailed, kPending };

  void Script(Outcome outcome);
  // Sets the status of the held connection and notifies the listener.
  void Report(uint32_t status);
  int32_t establish_count() const;
  int32_t release_count() const;

  void RegisterForStatus(std::function<void()> notify) override;
  Handle Establish() override;
  bool WaitForSettled(Handle handle, int32_t timeout_ms) override;
  bool QueryStatus(Handle handle, uint32_t* status) override;
  void Release(Handle handle, bool cache) override;

 private:
  mutable std::mutex mutex_;
  std::deque<Outcome> script_;
  std::function<void()> notify_;
  Handle handle_ = 0;
  Handle next_handle_ = 1;
  uint32_t status_ = 0;
  bool settled_ = false;
  int32_t establish_count_ = 0;
  int32_t release_count_ = 0;
};

}  // namespace platform

#endif  // QUORVANE_PLATFORM_CONNECTION_MANAGER_H_
