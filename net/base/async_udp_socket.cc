// Datagrams in, packets out.
#include "net/base/async_udp_socket.h"

#include <utility>

namespace talk_base {

AsyncUDPSocket::AsyncUDPSocket(std::unique_ptr<AsyncSocket> socket)
    : AsyncPacketSocket(std::move(socket)),
      buffer_(std::make_unique<char[]>(kBufferSize)) {
  this->socket()->SignalReadEvent.connect(this, &AsyncUDPSocket::OnReadEvent);
}

AsyncUDPSocket::~AsyncUDPSocket() = default;

void AsyncUDPSocket::OnReadEvent(AsyncSocket* socket) {
  SocketAddress sender;
  int length = socket->RecvFrom(buffer_.get(), kBufferSize, &sender);
  // Would-block and errors: the next read event tries again.
  if (length < 0) return;
  SignalReadPacket(buffer_.get(), static_cast<size_t>(length), sender, this);
}

}  // namespace talk_base
