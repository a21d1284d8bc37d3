// An IPv4 address and port, optionally with the host name it came from; host
// names are resolved synchronously through a process-wide cache.
#ifndef QUORVANE_NET_BASE_SOCKET_ADDRESS_H_
#define QUORVANE_NET_BASE_SOCKET_ADDRESS_H_

#include <cstdint>
#include <string>

struct sockaddr_in;

namespace talk_base {

class SocketAddress {
 public:
  SocketAddress();
  // |ip| in host byte order; the host name stays empty.
  SocketAddress(uint32_t ip, int port);
  // Stores the name and resolves it at once (a blocking lookup when
  // |use_dns| is set and the text is not a dotted address).
  SocketAddress(const std::string& hostname, int port, bool use_dns = true);
  SocketAddress(const SocketAddress&) = default;
  SocketAddress& operator=(const SocketAddress&) = default;

  void Clear();

  const std::string& hostname() const { return hostname_; }
  uint32_t GetIP() const { return ip_; }
  uint16_t GetPort() const { return port_; }
  void SetIP(uint32_t ip) { ip_ = ip; }
  void SetPort(int port) { port_ = static_cast<uint16_t>(port); }

  // Stores the name, forgets the address and resolves with force.
  bool SetHostname(const std::string& hostname, bool use_dns = true);
  // Without a name, or with an address already set and no |force|: true,
  // nothing changes. Otherwise the name's address; false (address kept)
  // when it has none.
  bool Resolve(bool force = false, bool use_dns = true);

  bool IsAnyIP() const { return ip_ == 0; }
  bool IsLoopbackIP() const { return (ip_ >> 24) == 127; }
  bool IsPrivateIP() const;
  bool IsUnresolved() const { return ip_ == 0 && !hostname_.empty(); }

  // Equal addresses; two empty addresses compare their host names.
  bool EqualIPs(const SocketAddress& other) const;
  bool operator==(const SocketAddress& other) const;
  bool operator!=(const SocketAddress& other) const { return !(*this == other); }
  bool operator<(const SocketAddress& other) const;

  static std::string IPToString(uint32_t ip);
  std::string PortAsString() const;
  std::string HostAsString() const;
  std::string ToString() const;

  void ToSockAddr(sockaddr_in* saddr) const;
  void FromSockAddr(const sockaddr_in& saddr);

  // Dotted text as the platform's inet_addr reads it; otherwise, with
  // |use_dns|, the cached or freshly looked-up address of the name. 0 when
  // nothing gave one. 255.255.255.255 reads as a name, as inet_addr cannot
  // tell it from its failure value.
  static uint32_t StringToIP(const std::string& text, bool use_dns = true);

  // How many names went to the platform resolver so far (the cache's
  // misses); lets tests see the cache at work.
  static uint32_t ResolverLookupCount();

 private:
  std::string hostname_;
  uint32_t ip_ = 0;
  uint16_t port_ = 0;
};

}  // namespace talk_base

#endif  // QUORVANE_NET_BASE_SOCKET_ADDRESS_H_
