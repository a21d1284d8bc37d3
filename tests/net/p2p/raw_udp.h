// A plain non-blocking UDP socket on 127.0.0.1 that tests answer from by
// hand: a stand-in server, or a stranger forging packets.
#ifndef QUORVANE_TESTS_NET_P2P_RAW_UDP_H_
#define QUORVANE_TESTS_NET_P2P_RAW_UDP_H_

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>

#include "net/base/socket_address.h"

namespace cricket {

class RawUdp {
 public:
  RawUdp() {
    fd_ = socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK, 0);
    sockaddr_in sa{};
    talk_base::SocketAddress(0x7F000001, 0).ToSockAddr(&sa);
    bind(fd_, reinterpret_cast<sockaddr*>(&sa), sizeof(sa));
    socklen_t len = sizeof(sa);
    getsockname(fd_, reinterpret_cast<sockaddr*>(&sa), &len);
    addr_.FromSockAddr(sa);
  }
  ~RawUdp() { close(fd_); }
  const talk_base::SocketAddress& address() const { return addr_; }
  // One waiting datagram, or "" when none is there.
  std::string Receive(talk_base::SocketAddress* from = nullptr) {
    char buf[2048];
    sockaddr_in sa{};
    socklen_t len = sizeof(sa);
    ssize_t n = recvfrom(fd_, buf, sizeof(buf), 0, reinterpret_cast<sockaddr*>(&sa), &len);
    if (n <= 0) return "";
    if (from) from->FromSockAddr(sa);
    return std::string(buf, static_cast<size_t>(n));
  }
  void SendTo(const std::string& bytes, const talk_base::SocketAddress& to) {
    sockaddr_in sa{};
    to.ToSockAddr(&sa);
    sendto(fd_, bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr*>(&sa), sizeof(sa));
  }

 private:
  int fd_;
  talk_base::SocketAddress addr_;
};

}  // namespace cricket

#endif  // QUORVANE_TESTS_NET_P2P_RAW_UDP_H_
