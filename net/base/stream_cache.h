// A stream pool in front of another that keeps returned, still open streams
// and lends them again for the same server.
#ifndef QUORVANE_NET_BASE_STREAM_CACHE_H_
#define QUORVANE_NET_BASE_STREAM_CACHE_H_

#include <list>
#include <utility>

#include "net/base/sigslot.h"
#include "net/base/socket_address.h"
#include "net/base/stream_pool.h"

namespace talk_base {

class StreamCache : public StreamPool, public sigslot::has_slots {
 public:
  // |pool| is not owned. The streams it lends count as the cache's own
  // while the cache holds them: those still held when it goes are deleted.
  explicit StreamCache(StreamPool* pool);
  ~StreamCache() override;

  StreamInterface* RequestStream(const SocketAddress& remote, int* error) override;
  // Keeps an open stream for reuse (handing it back to the underlying pool
  // once it closes); a closed one goes back at once. Streams the cache did
  // not lend are ignored.
  void ReturnStream(StreamInterface* stream) override;

 private:
  using ConnectedStream = std::pair<SocketAddress, StreamInterface*>;
  using ConnectedList = std::list<ConnectedStream>;

  void OnStreamEvent(StreamInterface* stream, int events, int error);

  StreamPool* pool_;
  ConnectedList active_;  // lent out, newest first
  ConnectedList cached_;  // kept for reuse, newest first
};

}  // namespace talk_base

#endif  // QUORVANE_NET_BASE_STREAM_CACHE_H_
