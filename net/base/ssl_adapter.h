// The TLS client adapter's interface: it stacks on a socket, passes
// everything through until StartSSL, then secures what follows.
#ifndef QUORVANE_NET_BASE_SSL_ADAPTER_H_
#define QUORVANE_NET_BASE_SSL_ADAPTER_H_

#include <memory>
#include <string>
#include <utility>

#include "net/base/async_socket_adapter.h"

namespace talk_base {

class SSLAdapter : public AsyncSocketAdapter {
 public:
  // The only way TLS adapters are made: one around |socket|, in
  // pass-through and checking certificates. Null without a socket.
  static std::unique_ptr<SSLAdapter> Create(std::unique_ptr<AsyncSocket> socket);

  explicit SSLAdapter(std::unique_ptr<AsyncSocket> socket)
      : AsyncSocketAdapter(std::move(socket)) {}

  // Accept any server certificate: no chain, name or date check. Read when
  // the handshake begins.
  bool ignore_bad_cert() const { return ignore_bad_cert_; }
  void set_ignore_bad_cert(bool ignore) { ignore_bad_cert_ = ignore; }

  // Begins TLS with |hostname| as the server's name (for SNI and the
  // certificate check): at once on a connected socket, else on its connect
  // event. A |restartable| adapter begins again after Close and the next
  // connect. 0, ERROR_ALREADY_INITIALIZED (1247) when TLS was already
  // started, or the failure of the handshake's first step.
  virtual int StartSSL(const std::string& hostname, bool restartable) = 0;

  // Bytes taken by Send that the socket underneath has not taken yet.
  virtual size_t queued_output() const = 0;

 private:
  bool ignore_bad_cert_ = false;
};

}  // namespace talk_base

#endif  // QUORVANE_NET_BASE_SSL_ADAPTER_H_
