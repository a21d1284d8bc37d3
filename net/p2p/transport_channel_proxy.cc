// Forwarding from a session's named channel to the transport's channel.
#include "net/p2p/transport_channel_proxy.h"

#include "net/p2p/transport.h"

namespace cricket {

TransportChannelProxy::TransportChannelProxy(const std::string& name,
                                             const std::string& session_type)
    : TransportChannel(name, session_type) {}

TransportChannelProxy::~TransportChannelProxy() {
  // Destroyed by name through the transport, which waits for the worker thread, so the channel is
  // gone before the rest of the proxy is taken down. An unbound proxy has nothing to destroy.
  if (TransportChannelImpl* impl = implementation()) impl->GetTransport()->DestroyChannel(name());
}

int TransportChannelProxy::SendPacket(const char* data, size_t length) {
  TransportChannelImpl* impl = implementation();
  if (impl == nullptr) return -1;
  return impl->SendPacket(data, length);
}

int TransportChannelProxy::SendPackets(const char* data, const size_t* sizes, size_t count) {
  TransportChannelImpl* impl = implementation();
  // The result is a count of datagrams sent, so unbound means 0 rather than -1; GetError then
  // gives the reason.
  if (impl == nullptr) return 0;
  return impl->SendPackets(data, sizes, count);
}

int TransportChannelProxy::SetOption(int option, int value) {
  if (TransportChannelImpl* impl = implementation()) return impl->SetOption(option, value);
  // The 0 returned before binding means the option was kept, not that a socket took it.
  pending_options_.emplace_back(option, value);
  return 0;
}

int TransportChannelProxy::GetError() {
  TransportChannelImpl* impl = implementation();
  if (impl == nullptr) return kErrorWouldBlock;
  return impl->GetError();
}

// |impl| must not be null, as it is used at once.
void TransportChannelProxy::SetImplementation(TransportChannelImpl* impl) {
  impl->SignalReadableState.connect(this, &TransportChannelProxy::OnReadableState);
  impl->SignalWritableState.connect(this, &TransportChannelProxy::OnWritableState);
  impl->SignalReadPacket.connect(this, &TransportChannelProxy::OnReadPacket);
  impl->SignalRouteChange.connect(this, &TransportChannelProxy::OnRouteChange);
  for (const auto& [option, value] : pending_options_) impl->SetOption(option, value);
  pending_options_.clear();
  // Published only after the kept options are applied, so a sender that sees the pointer finds a
  // channel already configured.
  impl_.store(impl, std::memory_order_release);
  // A channel may be readable and writable before its transport is chosen
  // (the peer's candidates came before its transport-accept): its states
  // change no more, so they are taken as they stand.
  set_readable(impl->readable());
  // Both flags of an unbound proxy are false and the setters signal only a change: a channel
  // already writable makes the proxy signal once here, one that is not makes it signal nothing.
  set_writable(impl->writable());
}

void TransportChannelProxy::OnReadableState(TransportChannel* channel) {
  set_readable(channel->readable());
}

void TransportChannelProxy::OnWritableState(TransportChannel* channel) {
  set_writable(channel->writable());
}

void TransportChannelProxy::OnReadPacket(TransportChannel*, const char* data, size_t length) {
  // Emitted again with the proxy as the sender, since the session's users know only the proxy.
  SignalReadPacket(this, data, length);
}

void TransportChannelProxy::OnRouteChange(TransportChannel*,
                                          const talk_base::SocketAddress& remote) {
  SignalRouteChange(this, remote);
}

}  // namespace cricket
