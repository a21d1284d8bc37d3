// A thread's socket server: makes its sockets, waits for their events and
// can be woken from any thread.
#ifndef QUORVANE_NET_BASE_SOCKET_SERVER_H_
#define QUORVANE_NET_BASE_SOCKET_SERVER_H_

#include "net/base/socket_factory.h"

namespace talk_base {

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
};

}  // namespace talk_base

#endif  // QUORVANE_NET_BASE_SOCKET_SERVER_H_
