// The factory of TLS adapters.
#include "net/base/ssl_adapter.h"

#include "net/base/openssl_adapter.h"

namespace talk_base {

std::unique_ptr<SSLAdapter> SSLAdapter::Create(std::unique_ptr<AsyncSocket> socket) {
  if (!socket) return nullptr;
  return std::make_unique<OpenSSLAdapter>(std::move(socket));
}

}  // namespace talk_base
