// The echo peer's thread: plain blocking POSIX calls, nothing of ours.
#include "tests/support/tcp_echo_peer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

namespace testing_support {

// Binds with port 0, so the kernel picks a free port, which getsockname reads back for port(). The
// thread starts last, when the listener is ready for Serve; a failed setup ends the program.
TcpEchoPeer::TcpEchoPeer(int receive_buffer, bool paused) : paused_(paused) {
  listen_fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (receive_buffer > 0) {
    // Inherited by the accepted connection.
    setsockopt(listen_fd_, SOL_SOCKET, SO_RCVBUF, &receive_buffer, sizeof(receive_buffer));
  }
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof(sa);
  if (listen_fd_ < 0 || bind(listen_fd_, reinterpret_cast<sockaddr*>(&sa), sizeof(sa)) != 0 ||
      listen(listen_fd_, 4) != 0 ||
      getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&sa), &len) != 0) {
    std::perror("echo peer");
    std::abort();
  }
  port_ = ntohs(sa.sin_port);
  thread_ = std::thread([this] { Serve(); });
}

// Resume comes first, or a paused Serve would never return and join would hang. The listener is
// closed only after the join, while no thread uses it. An accepted connection is not ended here:
// join waits until the client closes its side.
TcpEchoPeer::~TcpEchoPeer() {
  Resume();
  // Wakes a blocked accept when no client ever came.
  shutdown(listen_fd_, SHUT_RDWR);
  thread_.join();
  close(listen_fd_);
}

void TcpEchoPeer::Resume() {
  std::lock_guard<std::mutex> lock(mutex_);
  paused_ = false;
  resumed_cv_.notify_all();
}

void TcpEchoPeer::WaitUntilResumed() {
  std::unique_lock<std::mutex> lock(mutex_);
  resumed_cv_.wait(lock, [this] { return !paused_; });
}

void TcpEchoPeer::Serve() {
  int fd;
  do {
    fd = accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return;
  WaitUntilResumed();
  char buffer[16384];
  while (true) {
    ssize_t got = read(fd, buffer, sizeof(buffer));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    // send may take less than was read: 10000 of 16384 bytes leaves 6384 to send from offset
    // 10000.
    for (ssize_t done = 0; done < got;) {
      // Without MSG_NOSIGNAL a client that has gone would raise SIGPIPE and end the whole test
      // program.
      ssize_t put = send(fd, buffer + done, static_cast<size_t>(got - done), MSG_NOSIGNAL);
      if (put < 0 && errno == EINTR) continue;
      if (put <= 0) {
        close(fd);
        return;
      }
      done += put;
    }
  }
  close(fd);
}

}  // namespace testing_support
