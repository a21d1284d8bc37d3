// A thread's socket server: makes its sockets, waits for their events and
// can be woken from any thread.
#ifndef QUORVANE_NET_BASE_SOCKET_SERVER_H_
#define QUORVANE_NET_BASE_SOCKET_SERVER_H_

#include <mutex>

#include "net/base/socket_factory.h"

namespace talk_base {

// Held by the thread that waits on a socket server at all times but inside
// its outermost wait for events, where |idle| is set: whoever takes it then
// finds the thread parked with nothing of its own under way (see
// Thread::TryRunWhileIdle).
struct IdleLock {
  std::mutex mutex;
  bool idle = false;
};

class SocketServer : public SocketFactory {
 public:
  static constexpr int kForever = -1;

  // Waits up to |cms| milliseconds (kForever: no limit), delivering socket
  // events when |process_io| is set; returns early after a WakeUp. False
  // only when the platform's wait failed.
  virtual bool Wait(int cms, bool process_io) = 0;
  // Ends the running Wait, or the next one when none runs. Any thread.
  virtual void WakeUp() = 0;
  // WakeUp from the thread that runs this server's Wait, e.g. a handler of
  // one of its socket events: that Wait ends once the handler returns.
  virtual void WakeUpFromOwnThread() { WakeUp(); }
  // Has the outermost Wait give |lock| up while it waits for events (the
  // waiting thread holds it otherwise); null ends that. False when this
  // server cannot: |lock| is then never given up.
  virtual bool SetIdleLock(IdleLock* /*lock*/) { return false; }
};

}  // namespace talk_base

#endif  // QUORVANE_NET_BASE_SOCKET_SERVER_H_
