// A non-blocking socket that tells its owner, through signals, when it
// becomes readable, writable, connected or closed.
#ifndef QUORVANE_NET_BASE_ASYNC_SOCKET_H_
#define QUORVANE_NET_BASE_ASYNC_SOCKET_H_

#include "net/base/sigslot.h"
#include "net/base/socket.h"

namespace talk_base {

class AsyncSocket : public Socket, public sigslot::has_slots {
 public:
  sigslot::signal1<AsyncSocket*> SignalReadEvent;
  sigslot::signal1<AsyncSocket*> SignalWriteEvent;
  sigslot::signal1<AsyncSocket*> SignalConnectEvent;
  // The error is 0 for an orderly close by the peer.
  sigslot::signal2<AsyncSocket*, int> SignalCloseEvent;

  // True when a read event follows any Recv (not only one that would have
  // blocked) once data waits.
  virtual bool ReadEventFollowsAnyRecv() const { return false; }
};

}  // namespace talk_base

#endif  // QUORVANE_NET_BASE_ASYNC_SOCKET_H_
