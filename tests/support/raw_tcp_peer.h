// The far end of a loopback TCP connection driven by plain POSIX calls, for
// tests that must control exactly what arrives and when: it listens on
// 127.0.0.1, accepts one connection, sends bytes, reads without blocking,
// and can close gracefully or with a reset.
#ifndef QUORVANE_TESTS_SUPPORT_RAW_TCP_PEER_H_
#define QUORVANE_TESTS_SUPPORT_RAW_TCP_PEER_H_

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <string>

namespace testing_support {

class RawTcpPeer {
 public:
  RawTcpPeer() {
    // Non-blocking, so that TryAccept with nothing pending returns at once.
    listen_fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof(addr);
    if (bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0 ||
        listen(listen_fd_, 4) != 0 ||
        getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&addr), &length) != 0) {
      return;
    }
    port_ = ntohs(addr.sin_port);
  }
  ~RawTcpPeer() {
    CloseFd(&fd_);
    CloseFd(&listen_fd_);
  }
  RawTcpPeer(const RawTcpPeer&) = delete;
  RawTcpPeer& operator=(const RawTcpPeer&) = delete;

  int port() const { return port_; }

  // Takes the pending connection without waiting; false when none is there
  // yet (call again after pumping the other side).
  bool TryAccept() {
    if (fd_ >= 0) return true;
    fd_ = accept4(listen_fd_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    return fd_ >= 0;
  }

  // Sends everything, waiting for room when the connection is full.
  bool Send(const std::string& bytes) {
    size_t sent = 0;
    while (sent < bytes.size()) {
      ssize_t n = send(fd_, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
      if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
      if (n <= 0) return false;
      sent += static_cast<size_t>(n);
    }
    return true;
  }

  // Sends what the connection takes now, without waiting: the count sent
  // (0 while it is full), or -1 once it is gone.
  ssize_t SendSome(const std::string& bytes) {
    ssize_t n;
    do {
      n = send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    } while (n < 0 && errno == EINTR);
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return 0;
    return n;
  }

  // Appends what has arrived to |into|. 0 at the end of the connection
  // (orderly or reset), -1 when nothing is there now, else the count read.
  ssize_t ReadAvailable(std::string* into) {
    char buffer[65536];
    ssize_t n;
    do {
      n = recv(fd_, buffer, sizeof(buffer), 0);
    } while (n < 0 && errno == EINTR);
    if (n > 0) into->append(buffer, static_cast<size_t>(n));
    if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) return 0;
    return n;
  }

  void Close() { CloseFd(&fd_); }

  // Ends the connection with a reset instead of an orderly close.
  void Reset() {
    linger hard{1, 0};
    setsockopt(fd_, SOL_SOCKET, SO_LINGER, &hard, sizeof(hard));
    CloseFd(&fd_);
  }

 private:
  static void CloseFd(int* fd) {
    if (*fd >= 0) close(*fd);
    *fd = -1;
  }

  int listen_fd_ = -1;
  int fd_ = -1;
  int port_ = 0;
};

}  // namespace testing_support

#endif  // QUORVANE_TESTS_SUPPORT_RAW_TCP_PEER_H_
