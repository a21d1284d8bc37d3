// Readable and writable flags of a channel.
#include "net/p2p/transport_channel.h"

namespace cricket {

void TransportChannel::set_readable(bool readable) {
  if (readable_.exchange(readable, std::memory_order_acq_rel) == readable) return;
  SignalReadableState(this);
}

void TransportChannel::set_writable(bool writable) {
  if (writable_.exchange(writable, std::memory_order_acq_rel) == writable) return;
  SignalWritableState(this);
}

}  // namespace cricket
