// Packets over UDP: every received datagram is one SignalReadPacket; one
// read event hands on what the socket holds, up to kMaxReadsPerEvent
// receives. Where the socket can, one receive takes several datagrams the
// kernel coalesced, which are handed on one by one as they were sent.
#ifndef QUORVANE_NET_BASE_ASYNC_UDP_SOCKET_H_
#define QUORVANE_NET_BASE_ASYNC_UDP_SOCKET_H_

#include <algorithm>
#include <cstddef>
#include <memory>

#include "net/base/async_packet_socket.h"

namespace talk_base {

// Calls |piece(data, size)| for each datagram of a coalesced receive of
// |length| bytes whose datagrams are |segment_size| bytes each (the last may
// be shorter; 0: one datagram), in order, until |piece| returns false.
template <typename Piece>
void SplitCoalesced(const char* data, size_t length, size_t segment_size, Piece&& piece) {
  if (segment_size == 0 || segment_size >= length) {
    piece(data, length);
    return;
  }
  for (size_t offset = 0; offset < length; offset += segment_size) {
    if (!piece(data + offset, std::min(segment_size, length - offset))) return;
  }
}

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
