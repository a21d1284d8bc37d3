// Packet sockets forward everything to the socket they wrap.
#include "net/base/async_packet_socket.h"

#include <utility>

namespace talk_base {

// Hands each socket operation unchanged to the wrapped socket and returns its result. The
// constructor takes ownership, and as the forwarders use the pointer without a check, it must not
// be null. No signal is connected here, so a derived class has to listen to socket() and raise
// SignalReadPacket itself.
AsyncPacketSocket::AsyncPacketSocket(std::unique_ptr<AsyncSocket> socket)
    : socket_(std::move(socket)) {}

AsyncPacketSocket::~AsyncPacketSocket() = default;

SocketAddress AsyncPacketSocket::GetLocalAddress() const {
  return socket_->GetLocalAddress();
}

SocketAddress AsyncPacketSocket::GetRemoteAddress() const {
  return socket_->GetRemoteAddress();
}

int AsyncPacketSocket::Bind(const SocketAddress& addr) {
  return socket_->Bind(addr);
}

int AsyncPacketSocket::Connect(const SocketAddress& addr) {
  return socket_->Connect(addr);
}

int AsyncPacketSocket::Send(const void* data, size_t size) {
  return socket_->Send(data, size);
}

int AsyncPacketSocket::SendTo(const void* data, size_t size,
                              const SocketAddress& addr) {
  return socket_->SendTo(data, size, addr);
}

int AsyncPacketSocket::SendBurstTo(const char* data, const size_t* sizes, size_t count,
                                   const SocketAddress& addr) {
  return socket_->SendBurstTo(data, sizes, count, addr);
}

int AsyncPacketSocket::Close() {
  // Set before the wrapped socket closes, so anything that runs during that call already sees
  // closed() as true; it stays set whatever Close returns.
  closed_ = true;
  return socket_->Close();
}

int AsyncPacketSocket::SetOption(Socket::Option opt, int value) {
  return socket_->SetOption(opt, value);
}

int AsyncPacketSocket::GetError() const { return socket_->GetError(); }

void AsyncPacketSocket::SetError(int error) { socket_->SetError(error); }

}  // namespace talk_base
