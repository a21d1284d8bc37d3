// A stream pool of one connection: it lends the same socket stream again
// while it is still open to the server asked for, and otherwise reconnects
// it to the new server.
#ifndef QUORVANE_NET_BASE_REUSE_SOCKET_POOL_H_
#define QUORVANE_NET_BASE_REUSE_SOCKET_POOL_H_

#include <memory>

#include "net/base/async_socket.h"
#include "net/base/socket_factory.h"
#include "net/base/socket_stream.h"
#include "net/base/stream_pool.h"

namespace talk_base {

class ReuseSocketPool : public StreamPool {
 public:
  // |factory| is not owned. |socket|, when given, is the first connection's;
  // otherwise the factory makes one on the first request.
  explicit ReuseSocketPool(SocketFactory* factory, std::unique_ptr<AsyncSocket> socket = nullptr);
  ~ReuseSocketPool() override;

  // The kept stream, still opening when it had to (re)connect. Null with
  // -1 when no socket could be made, or with the socket's error when the
  // connection failed at once.
  StreamInterface* RequestStream(const SocketAddress& remote, int* error) override;
  // The stream stays in the pool, open or not.
  void ReturnStream(StreamInterface* stream) override;

 private:
  SocketFactory* factory_;
  std::unique_ptr<SocketStream> stream_;
};

}  // namespace talk_base

#endif  // QUORVANE_NET_BASE_REUSE_SOCKET_POOL_H_
