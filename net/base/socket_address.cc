// Socket addresses, their text forms and the process-wide resolved-name cache.
#include "net/base/socket_address.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <atomic>
#include <cstring>
#include <utility>
#include <vector>

#include "net/base/critical_section.h"
#include "platform/name_lookup.h"

namespace talk_base {
namespace {

// Names resolved once stay for the life of the process, in insertion order;
// a name whose lookup failed is not kept, so it is tried again next time.
class ResolvedNameCache {
 public:
  // Returns 0 for a miss, which cannot be mistaken for an entry because StringToIP adds only
  // nonzero addresses.
  uint32_t Find(const std::string& name) {
    CritScope cs(&crit_);
    for (const auto& [cached, ip] : entries_) {
      if (cached == name) return ip;
    }
    return 0;
  }

  // The lock is not held between Find and Add, so two threads can miss on the same name and both
  // look it up. The second Add then finds the entry and leaves the first address in place.
  void Add(const std::string& name, uint32_t ip) {
    CritScope cs(&crit_);
    for (const auto& entry : entries_) {
      if (entry.first == name) return;
    }
    entries_.emplace_back(name, ip);
  }

 private:
  CriticalSection crit_;
  std::vector<std::pair<std::string, uint32_t>> entries_;
};

ResolvedNameCache& Cache() {
  // Never destroyed: threads may still resolve while the process exits.
  static ResolvedNameCache* cache = new ResolvedNameCache;
  return *cache;
}

std::atomic<uint32_t> g_lookups{0};

// The first IPv4 address of |name| in host order, 0 when it has none.
uint32_t LookUpName(const std::string& name) {
  // Relaxed order is enough, as the count guards no other data.
  g_lookups.fetch_add(1, std::memory_order_relaxed);
  return platform::LookUpIPv4(name, SOCK_STREAM);
}

}  // namespace

SocketAddress::SocketAddress() = default;

// The cast keeps the low 16 bits of |port|, so 65537 is stored as 1.
SocketAddress::SocketAddress(uint32_t ip, int port)
    : ip_(ip), port_(static_cast<uint16_t>(port)) {}

SocketAddress::SocketAddress(const std::string& hostname, int port, bool use_dns)
    : hostname_(hostname), port_(static_cast<uint16_t>(port)) {
  // The result is dropped here; after a failed lookup |ip_| is still 0 and IsUnresolved() tells
  // the caller.
  Resolve(true, use_dns);
}

void SocketAddress::Clear() {
  hostname_.clear();
  ip_ = 0;
  port_ = 0;
}

bool SocketAddress::SetHostname(const std::string& hostname, bool use_dns) {
  hostname_ = hostname;
  // Resolve leaves |ip_| alone on failure, so without this the new name would keep the old name's
  // address.
  ip_ = 0;
  return Resolve(true, use_dns);
}

bool SocketAddress::Resolve(bool force, bool use_dns) {
  if (hostname_.empty()) return true;
  if (ip_ != 0 && !force) return true;
  uint32_t ip = StringToIP(hostname_, use_dns);
  if (ip == 0) return false;
  ip_ = ip;
  return true;
}

bool SocketAddress::IsPrivateIP() const {
  return (ip_ >> 24) == 127 || (ip_ >> 24) == 10 || (ip_ >> 20) == ((172 << 4) | 1) ||
         (ip_ >> 16) == ((192 << 8) | 168);
}

bool SocketAddress::EqualIPs(const SocketAddress& other) const {
  return ip_ == other.ip_ && (ip_ != 0 || hostname_ == other.hostname_);
}

bool SocketAddress::operator==(const SocketAddress& other) const {
  return EqualIPs(other) && port_ == other.port_;
}

bool SocketAddress::operator<(const SocketAddress& other) const {
  if (ip_ != other.ip_) return ip_ < other.ip_;
  // Names are compared only when both addresses are 0, as in EqualIPs; otherwise two addresses
  // that are equal under operator== could still be ordered by name.
  if (ip_ == 0 && hostname_ != other.hostname_) return hostname_ < other.hostname_;
  return port_ < other.port_;
}

std::string SocketAddress::IPToString(uint32_t ip) {
  return std::to_string((ip >> 24) & 0xff) + "." + std::to_string((ip >> 16) & 0xff) + "." +
         std::to_string((ip >> 8) & 0xff) + "." + std::to_string(ip & 0xff);
}

std::string SocketAddress::PortAsString() const { return std::to_string(port_); }

std::string SocketAddress::HostAsString() const {
  return hostname_.empty() ? IPToString(ip_) : hostname_;
}

std::string SocketAddress::ToString() const { return HostAsString() + ":" + PortAsString(); }

void SocketAddress::ToSockAddr(sockaddr_in* saddr) const {
  std::memset(saddr, 0, sizeof(*saddr));
  saddr->sin_family = AF_INET;
  saddr->sin_port = htons(port_);
  saddr->sin_addr.s_addr = htonl(ip_);
}

void SocketAddress::FromSockAddr(const sockaddr_in& saddr) {
  // A sockaddr_in carries no name, and a stale one would show up in HostAsString and be looked up
  // by a forced Resolve.
  hostname_.clear();
  ip_ = ntohl(saddr.sin_addr.s_addr);
  port_ = ntohs(saddr.sin_port);
}

uint32_t SocketAddress::StringToIP(const std::string& text, bool use_dns) {
  // Dotted text is settled here, before the cache, so it takes no lock and adds nothing to the
  // lookup count. inet_addr answers in network order, hence the ntohl.
  in_addr_t parsed = inet_addr(text.c_str());
  if (parsed != INADDR_NONE) return ntohl(parsed);
  if (!use_dns) return 0;
  if (uint32_t cached = Cache().Find(text)) return cached;
  uint32_t ip = LookUpName(text);
  if (ip != 0) Cache().Add(text, ip);
  return ip;
}

uint32_t SocketAddress::ResolverLookupCount() {
  return g_lookups.load(std::memory_order_relaxed);
}

}  // namespace talk_base
