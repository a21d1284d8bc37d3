// Forwarding from a session's named channel to the transport's channel.
#include "net/p2p/transport_channel_proxy.h"

#include "net/p2p/transport.h"

namespace cricket {

TransportChannelProxy::TransportChannelProxy(const std::string& name,
                                             const std::string& session_type)
    : TransportChannel(name, session_type) {}

TransportChannelProxy::~TransportChannelProxy() {
  if (impl_ != nullptr) impl_->GetTransport()->DestroyChannel(name());
}

int TransportChannelProxy::SendPacket(const char* data, size_t length) {
  if (impl_ == nullptr) return -1;
  return impl_->SendPacket(data, length);
}

int TransportChannelProxy::SetOption(int option, int value) {
  if (impl_ != nullptr) return impl_->SetOption(option, value);
  pending_options_.emplace_back(option, value);
  return 0;
}

int TransportChannelProxy::GetError() {
  if (impl_ == nullptr) return kErrorWouldBlock;
  return impl_->GetError();
}

void TransportChannelProxy::SetImplementation(TransportChannelImpl* impl) {
  impl_ = impl;
  impl_->SignalReadableState.connect(this, &TransportChannelProxy::OnReadableState);
  impl_->SignalWritableState.connect(this, &TransportChannelProxy::OnWritableState);
  impl_->SignalReadPacket.connect(this, &TransportChannelProxy::OnReadPacket);
  impl_->SignalRouteChange.connect(this, &TransportChannelProxy::OnRouteChange);
  for (const auto& [option, value] : pending_options_) impl_->SetOption(option, value);
  pending_options_.clear();
}

void TransportChannelProxy::OnReadableState(TransportChannel* channel) {
  set_readable(channel->readable());
}

void TransportChannelProxy::OnWritableState(TransportChannel* channel) {
  set_writable(channel->writable());
}

void TransportChannelProxy::OnReadPacket(TransportChannel*, const char* data, size_t length) {
  SignalReadPacket(this, data, length);
}

void TransportChannelProxy::OnRouteChange(TransportChannel*,
                                          const talk_base::SocketAddress& remote) {
  SignalRouteChange(this, remote);
}

}  // namespace cricket
