// Makes the implementation channels of a P2P transport on the worker thread.
// Without one installed the transport makes peer-to-peer channels over the
// session manager's port allocator; tests install stand-ins.
#ifndef QUORVANE_NET_P2P_TRANSPORT_CHANNEL_FACTORY_H_
#define QUORVANE_NET_P2P_TRANSPORT_CHANNEL_FACTORY_H_

#include <string>

#include "net/p2p/transport_channel.h"

namespace cricket {

class P2PTransport;
class PortAllocator;

class TransportChannelFactory {
 public:
  virtual ~TransportChannelFactory() = default;
  // A new channel owned by |transport|; null when none can be made.
  virtual TransportChannelImpl* CreateChannel(const std::string& name,
                                              const std::string& session_type,
                                              P2PTransport* transport,
                                              PortAllocator* allocator) = 0;
};

}  // namespace cricket

#endif  // QUORVANE_NET_P2P_TRANSPORT_CHANNEL_FACTORY_H_
