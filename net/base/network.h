// The device's network interfaces as the peer-to-peer allocator sees them:
// every up, non-loopback IPv4 interface, numbered in a stable order, each
// kept as the same object for as long as its manager lives.
#ifndef QUORVANE_NET_BASE_NETWORK_H_
#define QUORVANE_NET_BASE_NETWORK_H_

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace talk_base {

class Network {
 public:
  Network(const std::string& name, uint32_t ip);

  // The decimal position of the interface in the enumeration.
  const std::string& name() const { return name_; }
  // IPv4, host order.
  uint32_t ip() const { return ip_; }
  void set_ip(uint32_t ip) { ip_ = ip; }
  uint32_t creation_time() const { return created_; }

 private:
  std::string name_;
  uint32_t ip_;
  uint32_t created_;
};

class NetworkManager {
 public:
  virtual ~NetworkManager() = default;

  // The current interfaces, in enumeration order; a name seen before keeps
  // its object and takes the new address.
  void GetNetworks(std::vector<Network*>* networks);

 protected:
  // The IPv4 address of every usable interface, in a stable order.
  virtual std::vector<uint32_t> EnumerateAddresses();

 private:
  std::map<std::string, std::unique_ptr<Network>> networks_;
};

}  // namespace talk_base

#endif  // QUORVANE_NET_BASE_NETWORK_H_
