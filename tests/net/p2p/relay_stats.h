// The test relay's counters (tests/support/test_relay.py), asked on its
// control port.
#ifndef QUORVANE_TESTS_NET_P2P_RELAY_STATS_H_
#define QUORVANE_TESTS_NET_P2P_RELAY_STATS_H_

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <map>
#include <sstream>
#include <string>

#include "net/base/socket_address.h"

namespace cricket {

// The counters by name ("locks", "raw_in", "wrapped_out" ...); empty when
// the relay does not answer on |control|. Asked from the calling thread's
// network namespace.
inline std::map<std::string, int> AskRelayStats(const talk_base::SocketAddress& control) {
  std::map<std::string, int> stats;
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return stats;
  sockaddr_in sa{};
  control.ToSockAddr(&sa);
  if (connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof(sa)) == 0 &&
      write(fd, "stats\n", 6) == 6) {
    std::string text;
    char buf[512];
    ssize_t n;
    while ((n = read(fd, buf, sizeof(buf))) > 0) text.append(buf, static_cast<size_t>(n));
    std::istringstream in(text);
    std::string item;
    while (in >> item) {
      const size_t eq = item.find('=');
      if (eq == std::string::npos) continue;
      stats[item.substr(0, eq)] = std::stoi(item.substr(eq + 1));
    }
  }
  close(fd);
  return stats;
}

}  // namespace cricket

#endif  // QUORVANE_TESTS_NET_P2P_RELAY_STATS_H_
