// The adapter stack of an HTTP connection, innermost first.
#include "net/base/ssl_socket_factory.h"

#include <utility>

#include "net/base/socket_adapters.h"
#include "net/base/ssl_adapter.h"

namespace talk_base {

// CreateAsyncSocket takes a socket from the wrapped factory and moves it into one adapter after
// another, each becoming the owner of the stack so far, so the order of the steps decides what
// each layer sees. The settings are read when a socket is made and do not reach sockets made
// earlier. CreateSocket applies none of them.
SslSocketFactory::SslSocketFactory(SocketFactory* factory, const std::string& user_agent)
    : factory_(factory), agent_(user_agent) {}

std::unique_ptr<Socket> SslSocketFactory::CreateSocket(int type) {
  return factory_->CreateSocket(type);
}

std::unique_ptr<AsyncSocket> SslSocketFactory::CreateAsyncSocket(int type) {
  std::unique_ptr<AsyncSocket> socket = factory_->CreateAsyncSocket(type);
  if (!socket) return nullptr;

  if (!logging_label_.empty() && binary_mode_) {
    socket = std::make_unique<LoggingSocketAdapter>(std::move(socket), logging_level_,
                                                    logging_label_.c_str(), binary_mode_);
  }
  if (proxy_.type == ProxyType::Socks5) {
    socket = std::make_unique<AsyncSocksProxySocket>(std::move(socket), proxy_.address,
                                                     proxy_.username, proxy_.password);
  } else if (proxy_.type != ProxyType::None) {
    socket = std::make_unique<AsyncHttpsProxySocket>(std::move(socket), agent_, proxy_.address,
                                                     proxy_.username, proxy_.password);
  }
  if (!hostname_.empty()) {
    // |socket| already contains the proxy adapter, so the TLS bytes travel through the proxy.
    std::unique_ptr<SSLAdapter> ssl = SSLAdapter::Create(std::move(socket));
    if (!ssl) return nullptr;
    // Has to precede StartSSL, which on a connected socket begins the handshake at once and reads
    // this flag.
    ssl->set_ignore_bad_cert(ignore_bad_cert_);
    ssl->StartSSL(hostname_, true);
    socket = std::move(ssl);
  }
  if (!logging_label_.empty() && !binary_mode_) {
    socket = std::make_unique<LoggingSocketAdapter>(std::move(socket), logging_level_,
                                                    logging_label_.c_str(), binary_mode_);
  }
  return socket;
}

}  // namespace talk_base
