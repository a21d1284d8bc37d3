// A socket that sends and receives whole packets: one SignalReadPacket per
// received packet instead of byte-level read events. The base forwards every
// operation to the asynchronous socket it wraps and owns.
#ifndef QUORVANE_NET_BASE_ASYNC_PACKET_SOCKET_H_
#define QUORVANE_NET_BASE_ASYNC_PACKET_SOCKET_H_

#include <cstddef>
#include <memory>

#include "net/base/async_socket.h"
#include "net/base/sigslot.h"
#include "net/base/socket.h"
#include "net/base/socket_address.h"

namespace talk_base {

class AsyncPacketSocket : public sigslot::has_slots {
 public:
  explicit AsyncPacketSocket(std::unique_ptr<AsyncSocket> socket);
  AsyncPacketSocket(const AsyncPacketSocket&) = delete;
  AsyncPacketSocket& operator=(const AsyncPacketSocket&) = delete;
  ~AsyncPacketSocket() override;

  virtual SocketAddress GetLocalAddress() const;
  virtual SocketAddress GetRemoteAddress() const;
  virtual int Bind(const SocketAddress& addr);
  virtual int Connect(const SocketAddress& addr);
  virtual int Send(const void* data, size_t size);
  virtual int SendTo(const void* data, size_t size, const SocketAddress& addr);
  // |count| datagrams back to back in |data|, in order; how many went (see
  // Socket::SendBurstTo).
  virtual int SendBurstTo(const char* data, const size_t* sizes, size_t count,
                          const SocketAddress& addr);
  virtual int Close();
  virtual int SetOption(Socket::Option opt, int value);
  virtual int GetError() const;
  virtual void SetError(int error);

  // (payload, length, sender, this socket). The payload lives only during
  // the emission. Delete the socket from a slot only through
  // MessageQueue::Dispose.
  sigslot::signal4<const char*, size_t, const SocketAddress&,
                   AsyncPacketSocket*>
      SignalReadPacket;

 protected:
  AsyncSocket* socket() const { return socket_.get(); }
  // Whether Close was called: a slot that closes the socket ends the
  // delivery of what was already received.
  bool closed() const { return closed_; }

 private:
  std::unique_ptr<AsyncSocket> socket_;
  bool closed_ = false;
};

}  // namespace talk_base

#endif  // QUORVANE_NET_BASE_ASYNC_PACKET_SOCKET_H_
