// Plain forwarding to the wrapped socket.
#include "net/base/async_socket_adapter.h"

#include <utility>

namespace talk_base {

// Lets a wrapper stand in for the socket it owns: calls go down to socket_ unchanged, and events
// come back up through the On handlers. The handlers are virtual and connected by member pointer,
// so a derived class's override receives the wrapped socket's event and can pass it on by calling
// the base version. The wrapped socket must not be null, since the constructor connects to its
// signals at once.
AsyncSocketAdapter::AsyncSocketAdapter(std::unique_ptr<AsyncSocket> socket)
    : socket_(std::move(socket)) {
  socket_->SignalConnectEvent.connect(this, &AsyncSocketAdapter::OnConnectEvent);
  socket_->SignalReadEvent.connect(this, &AsyncSocketAdapter::OnReadEvent);
  socket_->SignalWriteEvent.connect(this, &AsyncSocketAdapter::OnWriteEvent);
  socket_->SignalCloseEvent.connect(this, &AsyncSocketAdapter::OnCloseEvent);
}

AsyncSocketAdapter::~AsyncSocketAdapter() = default;

SocketAddress AsyncSocketAdapter::GetLocalAddress() const { return socket_->GetLocalAddress(); }

SocketAddress AsyncSocketAdapter::GetRemoteAddress() const {
  return socket_->GetRemoteAddress();
}

int AsyncSocketAdapter::Bind(const SocketAddress& addr) { return socket_->Bind(addr); }

int AsyncSocketAdapter::Connect(const SocketAddress& addr) { return socket_->Connect(addr); }

int AsyncSocketAdapter::Send(const void* data, size_t size) { return socket_->Send(data, size); }

int AsyncSocketAdapter::SendTo(const void* data, size_t size, const SocketAddress& addr) {
  return socket_->SendTo(data, size, addr);
}

int AsyncSocketAdapter::Recv(void* buffer, size_t size) { return socket_->Recv(buffer, size); }

int AsyncSocketAdapter::RecvFrom(void* buffer, size_t size, SocketAddress* addr) {
  return socket_->RecvFrom(buffer, size, addr);
}

int AsyncSocketAdapter::Listen(int backlog) { return socket_->Listen(backlog); }

// The accepted socket is returned as the wrapped socket made it, without an adapter around it; a
// derived class that wants one has to override this.
std::unique_ptr<AsyncSocket> AsyncSocketAdapter::Accept(SocketAddress* addr) {
  return socket_->Accept(addr);
}

int AsyncSocketAdapter::Close() { return socket_->Close(); }

int AsyncSocketAdapter::GetError() const { return socket_->GetError(); }

void AsyncSocketAdapter::SetError(int error) { socket_->SetError(error); }

Socket::ConnState AsyncSocketAdapter::GetState() const { return socket_->GetState(); }

int AsyncSocketAdapter::EstimateMTU(uint16_t* mtu) { return socket_->EstimateMTU(mtu); }

int AsyncSocketAdapter::SetOption(Option opt, int value) {
  return socket_->SetOption(opt, value);
}

// Emits this adapter instead of the wrapped socket, so that listeners make their follow-up calls
// through the adapter and any overrides in it.
void AsyncSocketAdapter::OnConnectEvent(AsyncSocket*) { SignalConnectEvent(this); }

void AsyncSocketAdapter::OnReadEvent(AsyncSocket*) { SignalReadEvent(this); }

void AsyncSocketAdapter::OnWriteEvent(AsyncSocket*) { SignalWriteEvent(this); }

void AsyncSocketAdapter::OnCloseEvent(AsyncSocket*, int error) { SignalCloseEvent(this, error); }

}  // namespace talk_base
