// Datagrams in, packets out.
#include "net/base/async_udp_socket.h"

#include <utility>

namespace talk_base {

AsyncUDPSocket::AsyncUDPSocket(std::unique_ptr<AsyncSocket> socket)
    : AsyncPacketSocket(std::move(socket)),
      buffer_(std::make_unique<char[]>(kBufferSize)) {
  this->socket()->SignalReadEvent.connect(this, &AsyncUDPSocket::OnReadEvent);
  // Split here, so every slot still sees one datagram per emission.
  this->socket()->EnableReceiveCoalescing();
}

AsyncUDPSocket::~AsyncUDPSocket() = default;

void AsyncUDPSocket::OnReadEvent(AsyncSocket* socket) {
  // What is queued is taken in one go, up to a bound that keeps a flood
  // from starving the thread's other work: each readiness report costs a
  // wait and a round of the dispatcher, a datagram after it only a read.
  // A handler that closes the socket ends the round (the read fails).
  for (int i = 0; i < kMaxReadsPerEvent; ++i) {
    SocketAddress sender;
    size_t segment_size = 0;
    int length = socket->RecvCoalescedFrom(buffer_.get(), kBufferSize, &sender, &segment_size);
    // Would-block and errors: the next read event tries again.
    if (length < 0) return;
    SplitCoalesced(buffer_.get(), static_cast<size_t>(length), segment_size,
                   [&](const char* data, size_t size) {
                     SignalReadPacket(data, size, sender, this);
                     return !closed();
                   });
  }
}

}  // namespace talk_base
