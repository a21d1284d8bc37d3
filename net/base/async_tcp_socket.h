// Packets over a TCP connection, each behind a 2-byte big-endian length.
// Sending behaves like a datagram socket: one frame is buffered at most, and
// a packet offered while it is still going out is dropped, never queued.
#ifndef QUORVANE_NET_BASE_ASYNC_TCP_SOCKET_H_
#define QUORVANE_NET_BASE_ASYNC_TCP_SOCKET_H_

#include <cstddef>
#include <memory>

#include "net/base/async_packet_socket.h"

namespace talk_base {

class AsyncTCPSocket : public AsyncPacketSocket {
 public:
  static constexpr size_t kMaxPacketSize = 65535;
  // One largest frame: the length prefix and its payload, with a byte to
  // spare.
  static constexpr size_t kBufferSize = 65538;

  // Takes a stream socket, connected or not.
  explicit AsyncTCPSocket(std::unique_ptr<AsyncSocket> socket);
  ~AsyncTCPSocket() override;

  // Above 65,535 bytes: -1 with 10040. While an earlier frame is still
  // going out the packet is dropped and its length returned.
  int Send(const void* data, size_t size) override;
  // Only to the connected peer; any other address: -1 with 10057.
  int SendTo(const void* data, size_t size, const SocketAddress& addr) override;

  sigslot::signal1<AsyncTCPSocket*> SignalConnect;
  sigslot::signal2<AsyncTCPSocket*, int> SignalClose;

 protected:
  // Delivers every complete frame at the front of |data| and moves the rest
  // down; |length| is what remains.
  virtual void ProcessInput(char* data, size_t& length);

 private:
  // Sends what is pending of the frame until it is out or the socket would
  // block: the count sent, or the socket's result when nothing went out.
  int Flush();

  void OnConnectEvent(AsyncSocket* socket);
  void OnReadEvent(AsyncSocket* socket);
  void OnWriteEvent(AsyncSocket* socket);
  void OnCloseEvent(AsyncSocket* socket, int error);

  std::unique_ptr<char[]> in_buffer_;
  size_t in_length_ = 0;
  std::unique_ptr<char[]> out_buffer_;
  size_t out_length_ = 0;  // 0: nothing pending
};

}  // namespace talk_base

#endif  // QUORVANE_NET_BASE_ASYNC_TCP_SOCKET_H_
