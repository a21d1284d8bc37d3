// Where HTTP code gets connected streams from: a pool lends a stream for a
// server and takes it back when the exchange is over.
#ifndef QUORVANE_NET_BASE_STREAM_POOL_H_
#define QUORVANE_NET_BASE_STREAM_POOL_H_

#include "net/base/stream.h"

namespace talk_base {

class SocketAddress;

class StreamPool {
 public:
  virtual ~StreamPool() = default;

  // A connected stream for |remote|, lent until ReturnStream; null with
  // |error| set when none can be had.
  virtual StreamInterface* RequestStream(const SocketAddress& remote, int* error) = 0;
  // Gives a stream from RequestStream back to the pool, which decides
  // whether it is kept for reuse or deleted.
  virtual void ReturnStream(StreamInterface* stream) = 0;
};

}  // namespace talk_base

#endif  // QUORVANE_NET_BASE_STREAM_POOL_H_
