// One connection, reused while it leads to the same server.
#include "net/base/reuse_socket_pool.h"

#include <sys/socket.h>

#include <utility>

namespace talk_base {

ReuseSocketPool::ReuseSocketPool(SocketFactory* factory, std::unique_ptr<AsyncSocket> socket)
    : factory_(factory) {
  if (socket) stream_ = std::make_unique<SocketStream>(std::move(socket));
}

ReuseSocketPool::~ReuseSocketPool() = default;

StreamInterface* ReuseSocketPool::RequestStream(const SocketAddress& remote, int* error) {
  // Only the first request of a pool built without a socket gets here; later requests find stream_
  // set and reuse it, even when it is closed.
  if (!stream_) {
    std::unique_ptr<AsyncSocket> socket = factory_->CreateAsyncSocket(SOCK_STREAM);
    if (!socket) {
      *error = -1;
      return nullptr;
    }
    stream_ = std::make_unique<SocketStream>(std::move(socket));
  }
  AsyncSocket* socket = stream_->GetSocket();
  // The remote address must match as well as the open state, since the caller writes to whatever
  // server the stream leads to.
  if (stream_->GetState() == SS_OPEN && socket->GetRemoteAddress() == remote) {
    *error = 0;
    return stream_.get();
  }
  stream_->Close();
  // Would-block means the connection is under way, so the stream is returned while still opening.
  if (socket->Connect(remote) != 0 && !IsBlockingError(socket->GetError())) {
    *error = socket->GetError();
    return nullptr;
  }
  *error = 0;
  return stream_.get();
}

void ReuseSocketPool::ReturnStream(StreamInterface* /*stream*/) {}

}  // namespace talk_base
