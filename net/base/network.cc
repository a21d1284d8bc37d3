/*
 * Lists the host's IPv4 addresses with getifaddrs, one per interface, and ties each list position
 * to a Network object that later calls update in place.
 */
#include "net/base/network.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>

#include <algorithm>
#include <utility>

#include "net/base/time.h"

namespace talk_base {

Network::Network(const std::string& name, uint32_t ip) : name_(name), ip_(ip), created_(Time()) {}

std::vector<uint32_t> NetworkManager::EnumerateAddresses() {
  std::vector<uint32_t> result;
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) return result;
  // (interface index, position in the list, address): interfaces in index
  // order, which stays put while they exist.
  std::vector<std::pair<std::pair<unsigned, size_t>, uint32_t>> found;
  size_t position = 0;
  for (ifaddrs* it = list; it != nullptr; it = it->ifa_next, ++position) {
    if (it->ifa_addr == nullptr || it->ifa_addr->sa_family != AF_INET) continue;
    if ((it->ifa_flags & IFF_UP) == 0 || (it->ifa_flags & IFF_LOOPBACK) != 0) continue;
    // The AF_INET check above is what makes this cast valid.
    const uint32_t ip = ntohl(reinterpret_cast<const sockaddr_in*>(it->ifa_addr)->sin_addr.s_addr);
    if (ip == 0) continue;
    found.push_back({{if_nametoindex(it->ifa_name), position}, ip});
  }
  freeifaddrs(list);
  // Sorts by index, then position, so an interface's addresses become neighbours: (3,0), (2,1),
  // (2,4) becomes (2,1), (2,4), (3,0), and the loop keeps (2,1) and (3,0).
  std::sort(found.begin(), found.end());
  // One network per interface: its first address, as an adapter list has.
  for (size_t i = 0; i < found.size(); ++i) {
    if (i > 0 && found[i].first.first == found[i - 1].first.first) continue;
    result.push_back(found[i].second);
  }
  return result;
}

void NetworkManager::GetNetworks(std::vector<Network*>* networks) {
  const std::vector<uint32_t> addresses = EnumerateAddresses();
  for (size_t i = 0; i < addresses.size(); ++i) {
    const std::string name = std::to_string(i);
    // Names follow positions, not interfaces: when the first of two goes down, object "0" takes
    // the second's address and "1" stays in the map, unreturned.
    auto& slot = networks_[name];
    if (slot) {
      slot->set_ip(addresses[i]);
    } else {
      slot = std::make_unique<Network>(name, addresses[i]);
    }
    // Appends without clearing the caller's vector; the map keeps ownership.
    networks->push_back(slot.get());
  }
}

}  // namespace talk_base
