// The channel a session hands out by name before it knows which transport
// carries it; bound later to the chosen transport's channel of that name.
#ifndef QUORVANE_NET_P2P_TRANSPORT_CHANNEL_PROXY_H_
#define QUORVANE_NET_P2P_TRANSPORT_CHANNEL_PROXY_H_

#include <atomic>
#include <utility>
#include <vector>

#include "net/p2p/transport_channel.h"

namespace cricket {

class TransportChannelProxy : public TransportChannel {
 public:
  TransportChannelProxy(const std::string& name, const std::string& session_type);
  // Has the bound channel's transport destroy it.
  ~TransportChannelProxy() override;

  // Before binding: -1 with a would-block error.
  int SendPacket(const char* data, size_t length) override;
  int SendPackets(const char* data, const size_t* sizes, size_t count) override;
  // Before binding the option is kept and applied, in order, at binding.
  int SetOption(int option, int value) override;
  int GetError() override;

  // Binds the proxy. Runs on the thread that emits the implementation's
  // signals (the worker thread), so that connecting races no emission.
  void SetImplementation(TransportChannelImpl* impl);
  TransportChannelImpl* implementation() const { return impl_.load(std::memory_order_acquire); }

 private:
  void OnReadableState(TransportChannel* channel);
  void OnWritableState(TransportChannel* channel);
  void OnReadPacket(TransportChannel* channel, const char* data, size_t length);
  void OnRouteChange(TransportChannel* channel, const talk_base::SocketAddress& remote);

  // Bound on the worker thread, read by senders on theirs.
  std::atomic<TransportChannelImpl*> impl_{nullptr};
  std::vector<std::pair<int, int>> pending_options_;
};

}  // namespace cricket

#endif  // QUORVANE_NET_P2P_TRANSPORT_CHANNEL_PROXY_H_
