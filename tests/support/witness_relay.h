// Client connections relayed to a server on loopback, one after the other,
// keeping every byte the server sent on each: the witness of what reached
// the wire, against which the client's reading is judged.
#ifndef QUORVANE_TESTS_SUPPORT_WITNESS_RELAY_H_
#define QUORVANE_TESTS_SUPPORT_WITNESS_RELAY_H_

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstddef>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace testing_support {

class WitnessRelay {
 public:
  explicit WitnessRelay(int server_port) : server_port_(server_port) {
    listen_fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr = Loopback(0);
    socklen_t length = sizeof(addr);
    if (listen_fd_ < 0 || bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), length) != 0 ||
        listen(listen_fd_, 4) != 0 ||
        getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&addr), &length) != 0) {
      return;
    }
    port_ = ntohs(addr.sin_port);
    thread_ = std::thread([this] { Run(); });
  }
  ~WitnessRelay() {
    // Wakes the relay's poll (or its accept) and ends it.
    shutdown(listen_fd_, SHUT_RDWR);
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stopping_ = true;
      if (client_fd_ >= 0) shutdown(client_fd_, SHUT_RDWR);
      if (server_fd_ >= 0) shutdown(server_fd_, SHUT_RDWR);
    }
    if (thread_.joinable()) thread_.join();
    close(listen_fd_);
  }
  WitnessRelay(const WitnessRelay&) = delete;
  WitnessRelay& operator=(const WitnessRelay&) = delete;

  int port() const { return port_; }
  // What the server sent on the |connection|th connection (from 0).
  std::string from_server(size_t connection = 0) const {
    std::lock_guard<std::mutex> lock(mutex_);
    return connection < connections_.size() ? connections_[connection].from_server : std::string();
  }
  // The server has ended its side of that connection (closed or reset) and
  // all it sent has been passed on.
  bool server_ended(size_t connection = 0) const {
    std::lock_guard<std::mutex> lock(mutex_);
    return connection < connections_.size() && connections_[connection].server_ended;
  }

 private:
  struct Connection {
    std::string from_server;
    bool server_ended = false;
  };

  static sockaddr_in Loopback(int port) {
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(static_cast<uint16_t>(port));
    return addr;
  }

  void Run() {
    while (true) {
      int client = accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (client < 0) return;
      int server = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
      sockaddr_in addr = Loopback(server_port_);
      size_t index = 0;
      {
        std::lock_guard<std::mutex> lock(mutex_);
        index = connections_.size();
        connections_.emplace_back();
        client_fd_ = client;
        server_fd_ = server;
        if (stopping_) {
          shutdown(client, SHUT_RDWR);
          if (server >= 0) shutdown(server, SHUT_RDWR);
        }
      }
      if (server >= 0 && connect(server, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) == 0) {
        Pass(client, server, index);
      }
      {
        std::lock_guard<std::mutex> lock(mutex_);
        connections_[index].server_ended = true;
        client_fd_ = -1;
        server_fd_ = -1;
      }
      if (server >= 0) close(server);
      close(client);
    }
  }

  // Copies both ways until the server's side ends; the client's end of
  // stream is passed on as one.
  void Pass(int client, int server, size_t index) {
    bool client_open = true;
    char block[16384];
    while (true) {
      pollfd fds[2] = {{server, POLLIN, 0},
                       {client, static_cast<short>(client_open ? POLLIN : 0), 0}};
      if (poll(fds, 2, -1) < 0) return;
      if (fds[0].revents != 0) {
        ssize_t count = recv(server, block, sizeof(block), 0);
        if (count <= 0) {
          shutdown(client, SHUT_WR);
          return;
        }
        {
          std::lock_guard<std::mutex> lock(mutex_);
          connections_[index].from_server.append(block, static_cast<size_t>(count));
        }
        if (send(client, block, static_cast<size_t>(count), MSG_NOSIGNAL) != count) return;
      }
      if (client_open && fds[1].revents != 0) {
        ssize_t count = recv(client, block, sizeof(block), 0);
        if (count <= 0) {
          client_open = false;
          shutdown(server, SHUT_WR);
          if (count < 0) return;
          continue;
        }
        send(server, block, static_cast<size_t>(count), MSG_NOSIGNAL);
      }
    }
  }

  const int server_port_;
  int listen_fd_ = -1;
  int port_ = 0;
  std::thread thread_;
  mutable std::mutex mutex_;
  int client_fd_ = -1;
  int server_fd_ = -1;
  bool stopping_ = false;
  std::vector<Connection> connections_;
};

// The TLS records in |bytes|, which start at a record boundary.
inline int CountTlsRecords(const std::string& bytes) {
  int records = 0;
  size_t at = 0;
  while (at + 5 <= bytes.size()) {
    const size_t length = (static_cast<unsigned char>(bytes[at + 3]) << 8) |
                          static_cast<unsigned char>(bytes[at + 4]);
    at += 5 + length;
    ++records;
  }
  return records;
}

}  // namespace testing_support

#endif  // QUORVANE_TESTS_SUPPORT_WITNESS_RELAY_H_
