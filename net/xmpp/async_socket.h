// The connection as the XMPP client sees it: a byte stream that can switch
// to TLS in the middle and reports what happens through signals.
#ifndef QUORVANE_NET_XMPP_ASYNC_SOCKET_H_
#define QUORVANE_NET_XMPP_ASYNC_SOCKET_H_

#include <cstddef>
#include <string>

#include "net/base/sigslot.h"
#include "net/base/socket_address.h"

namespace buzz {

class AsyncSocket {
 public:
  enum State {
    STATE_CLOSED = 0,
    STATE_CLOSING = 1,
    STATE_CONNECTING = 2,
    STATE_OPEN = 3,
    STATE_TLS_CONNECTING = 4,
    STATE_TLS_OPEN = 5,
  };

  enum Error {
    ERROR_NONE = 0,
  };

  virtual ~AsyncSocket() = default;
  virtual State state() = 0;
  virtual Error error() = 0;
  // The socket error of the last close, 0 when there was none.
  virtual int GetError() = 0;

  // False when the connection could not even begin.
  virtual bool Connect(const talk_base::SocketAddress& address) = 0;
  // False when nothing could be read (nothing there, closed or failed).
  virtual bool Read(char* data, size_t capacity, size_t* count) = 0;
  virtual bool Write(const char* data, size_t length) = 0;
  // Bytes written that the network has not taken yet.
  virtual size_t unsent() = 0;
  virtual bool Close() = 0;
  // Begins TLS with |domain| as the name the certificate must carry.
  virtual bool StartTls(const std::string& domain) = 0;

  sigslot::signal0 SignalConnected;
  sigslot::signal0 SignalTlsConnected;
  sigslot::signal0 SignalClosed;
  sigslot::signal0 SignalRead;
  // Everything written has been taken by the network.
  sigslot::signal0 SignalDrained;
  sigslot::signal0 SignalError;
};

}  // namespace buzz

#endif  // QUORVANE_NET_XMPP_ASYNC_SOCKET_H_
