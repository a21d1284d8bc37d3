// Makes the sockets of an HTTP client's pool: plain ones from another
// factory, wrapped as configured in a proxy adapter, a TLS adapter (started
// at once, restartable) and logging adapters.
#ifndef QUORVANE_NET_BASE_SSL_SOCKET_FACTORY_H_
#define QUORVANE_NET_BASE_SSL_SOCKET_FACTORY_H_

#include <memory>
#include <string>

#include "net/base/proxy_info.h"
#include "net/base/socket_factory.h"

namespace talk_base {

class SslSocketFactory : public SocketFactory {
 public:
  // |factory| is not owned.
  SslSocketFactory(SocketFactory* factory, const std::string& user_agent);

  void SetProxy(const ProxyInfo& proxy) { proxy_ = proxy; }
  const ProxyInfo& proxy() const { return proxy_; }
  // A non-empty name switches TLS on, checked against that name.
  void UseSSL(const std::string& hostname) { hostname_ = hostname; }
  void SetIgnoreBadCert(bool ignore) { ignore_bad_cert_ = ignore; }
  // Byte-wise logging sits under the proxy and TLS adapters, the other
  // kind on top of them.
  void SetLogging(int level, const std::string& label, bool binary_mode = false) {
    logging_level_ = level;
    logging_label_ = label;
    binary_mode_ = binary_mode;
  }

  std::unique_ptr<Socket> CreateSocket(int type) override;
  std::unique_ptr<AsyncSocket> CreateAsyncSocket(int type) override;

 private:
  SocketFactory* factory_;
  ProxyInfo proxy_;
  std::string hostname_;
  std::string logging_label_;
  int logging_level_ = 1;
  bool binary_mode_ = false;
  std::string agent_;
  bool ignore_bad_cert_ = false;
};

}  // namespace talk_base

#endif  // QUORVANE_NET_BASE_SSL_SOCKET_FACTORY_H_
