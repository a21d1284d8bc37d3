// Makes sockets of the socket types SOCK_STREAM (1) and SOCK_DGRAM (2).
#ifndef QUORVANE_NET_BASE_SOCKET_FACTORY_H_
#define QUORVANE_NET_BASE_SOCKET_FACTORY_H_

#include <memory>

#include "net/base/async_socket.h"
#include "net/base/socket.h"

namespace talk_base {

class SocketFactory {
 public:
  virtual ~SocketFactory() = default;
  // A blocking socket; null when none could be made.
  virtual std::unique_ptr<Socket> CreateSocket(int type) = 0;
  // A non-blocking socket whose events the factory's server delivers.
  virtual std::unique_ptr<AsyncSocket> CreateAsyncSocket(int type) = 0;
};

}  // namespace talk_base

#endif  // QUORVANE_NET_BASE_SOCKET_FACTORY_H_
