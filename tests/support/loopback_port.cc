// Free loopback ports and waiting for a peer to listen on one.
#include "tests/support/loopback_port.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>

#include "tests/support/wait_until.h"

namespace testing_support {
namespace {

// Finds a port by binding a short-lived TCP socket and reading back the kernel's choice, and
// detects a listener by connecting again and again until one attempt succeeds.
sockaddr_in Loopback(int port) {
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(static_cast<uint16_t>(port));
  return addr;
}

}  // namespace

int PickFreePort() {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return 0;
  sockaddr_in addr = Loopback(0);
  socklen_t length = sizeof(addr);
  int port = 0;
  // The address goes in with port 0 and getsockname overwrites it with the port chosen; if either
  // call fails, the result stays 0.
  if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) == 0 &&
      getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &length) == 0) {
    port = ntohs(addr.sin_port);
  }
  close(fd);
  return port;
}

bool WaitForListener(int port, int timeout_ms) {
  bool failed = false;
  const bool connected = WaitUntil(
      [&] {
        int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0) {
          // Returning true ends the wait at once instead of using up the timeout; the flag then
          // turns the result into false.
          failed = true;
          return true;
        }
        sockaddr_in addr = Loopback(port);
        bool done = connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) == 0;
        close(fd);
        return done;
      },
      std::chrono::milliseconds(timeout_ms));
  return connected && !failed;
}

}  // namespace testing_support
