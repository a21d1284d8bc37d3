// The proxy settings record carried by the HTTP client, the proxy adapters,
// the XMPP client settings and the port allocators, and the process-wide
// proxy that peer-to-peer TCP connections go through.
#ifndef QUORVANE_NET_BASE_PROXY_INFO_H_
#define QUORVANE_NET_BASE_PROXY_INFO_H_

#include <cstdint>
#include <string>

#include "net/base/crypt_string.h"
#include "net/base/socket_address.h"

namespace talk_base {

enum class ProxyType : int32_t {
  None = 0,
  Https = 1,
  Socks5 = 2,
  // Not rejected anywhere: the socket factory and the asynchronous request
  // treat it as an HTTP proxy.
  Unknown = 3,
};

struct ProxyInfo {
  ProxyType type = ProxyType::None;
  SocketAddress address;
  std::string username;
  CryptString password;
};

// The proxy for peer-to-peer TCP and SSL-over-TCP connections. An allocation
// sequence that starts with a proxy configured records it here; nothing
// resets it, so once a proxy has been seen it stays in force. Written on the
// thread that starts a sequence and read on the threads that make port
// sockets, hence the accessors instead of bare globals.
void SetPortProxy(const std::string& agent, const ProxyInfo& info);
std::string PortProxyAgent();
ProxyInfo PortProxyInfo();

}  // namespace talk_base

#endif  // QUORVANE_NET_BASE_PROXY_INFO_H_
