// The socket interface shared by the physical sockets and every adapter that
// stacks on one. Failures return -1 (false, null) and leave the system's
// socket error number (platform/socket_error.h) in the socket.
#ifndef QUORVANE_NET_BASE_SOCKET_H_
#define QUORVANE_NET_BASE_SOCKET_H_

#include <sys/socket.h>

#include <cstddef>
#include <cstdint>
#include <memory>

#include "net/base/socket_address.h"
#include "platform/socket_error.h"

namespace talk_base {

class AsyncSocket;

// Would-block (10035, 10036 or 11) is no failure: the owner tries again on
// the socket's next read or write event.
inline bool IsBlockingError(int error) { return platform::IsBlockingError(error); }

class Socket {
 public:
  enum ConnState { CS_CLOSED = 0, CS_CONNECTING = 1, CS_CONNECTED = 2 };
  // The IP don't-fragment flag; and for TCP, 1 for OPT_NODELAY sends small
  // writes at once rather than after Nagle's wait.
  enum Option { OPT_DONTFRAGMENT = 0, OPT_NODELAY = 1 };

  virtual ~Socket() = default;

  virtual SocketAddress GetLocalAddress() const = 0;
  virtual SocketAddress GetRemoteAddress() const = 0;
  virtual int Bind(const SocketAddress& addr) = 0;
  virtual int Connect(const SocketAddress& addr) = 0;
  virtual int Send(const void* data, size_t size) = 0;
  virtual int SendTo(const void* data, size_t size, const SocketAddress& addr) = 0;
  virtual int Recv(void* buffer, size_t size) = 0;
  virtual int RecvFrom(void* buffer, size_t size, SocketAddress* addr) = 0;
  virtual int Listen(int backlog) = 0;
  // The accepted connection is always an asynchronous socket of the server.
  virtual std::unique_ptr<AsyncSocket> Accept(SocketAddress* addr) = 0;
  virtual int Close() = 0;
  virtual int GetError() const = 0;
  virtual void SetError(int error) = 0;
  virtual ConnState GetState() const = 0;
  virtual int EstimateMTU(uint16_t* mtu) = 0;
  virtual int SetOption(Option opt, int value) = 0;

  // Sends |count| datagrams that lie back to back in |data|, of |sizes|
  // bytes each, to |addr|, in order. Returns how many went; when fewer than
  // |count|, the error of the first that did not is kept. A socket of the
  // system may have the kernel carry a run of equal sizes as one.
  virtual int SendBurstTo(const char* data, const size_t* sizes, size_t count,
                          const SocketAddress& addr) {
    for (size_t i = 0; i < count; ++i) {
      if (SendTo(data, sizes[i], addr) < 0) return static_cast<int>(i);
      data += sizes[i];
    }
    return static_cast<int>(count);
  }
  // Asks that one receive may return several datagrams of one sender
  // (see RecvCoalescedFrom); false when this socket cannot.
  virtual bool EnableReceiveCoalescing() { return false; }
  // Like RecvFrom; after EnableReceiveCoalescing, the buffer may hold
  // several datagrams from |addr| of |*segment_size| bytes each (the last
  // may be shorter). |*segment_size| is 0 when it holds one datagram.
  virtual int RecvCoalescedFrom(void* buffer, size_t size, SocketAddress* addr,
                                size_t* segment_size) {
    *segment_size = 0;
    return RecvFrom(buffer, size, addr);
  }
};

}  // namespace talk_base

#endif  // QUORVANE_NET_BASE_SOCKET_H_
