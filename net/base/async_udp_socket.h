// Packets over UDP: every received datagram is one SignalReadPacket; one
// read event hands on what the socket holds, up to kMaxReadsPerEvent.
#ifndef QUORVANE_NET_BASE_ASYNC_UDP_SOCKET_H_
#define QUORVANE_NET_BASE_ASYNC_UDP_SOCKET_H_

#include <cstddef>
#include <memory>

#include "net/base/async_packet_socket.h"

namespace talk_base {

class AsyncUDPSocket : public AsyncPacketSocket {
 public:
  // The largest datagram that can arrive.
  static constexpr size_t kBufferSize = 65536;
  static constexpr int kMaxReadsPerEvent = 32;

  // Takes a datagram socket.
  explicit AsyncUDPSocket(std::unique_ptr<AsyncSocket> socket);
  ~AsyncUDPSocket() override;

 private:
  void OnReadEvent(AsyncSocket* socket);

  std::unique_ptr<char[]> buffer_;
};

}  // namespace talk_base

#endif  // QUORVANE_NET_BASE_ASYNC_UDP_SOCKET_H_
