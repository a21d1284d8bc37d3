// Small keep-alive GETs on loopback: HttpServer (through a SocketStream per
// connection, the file read with a FileStream per request) against nginx
// serving the same file to the same client in the same run. Compare the
// items_per_second of the two benchmarks.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <pwd.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <thread>

#include "net/base/file_stream.h"
#include "net/base/http_server.h"
#include "tests/support/http_test_server.h"

namespace {

constexpr size_t kFileSize = 1024;
const char kFileName[] = "small.txt";

// The document root shared by both servers: one small file.
struct Site {
  Site() {
    char dir[] = "/tmp/quorvane-bench-XXXXXX";
    root = mkdtemp(dir);
    chmod(root.c_str(), 0755);  // nginx's workers may run as another user
    mkdir((root + "/www").c_str(), 0755);
    file = root + "/www/" + kFileName;
    std::ofstream(file) << std::string(kFileSize, 'q');
  }
  ~Site() {
    std::string command = "rm -rf '" + root + "'";
    if (std::system(command.c_str()) != 0) std::fprintf(stderr, "cleanup failed\n");
  }
  std::string root;
  std::string file;
};

Site& TheSite() {
  static Site site;
  return site;
}

int FreePort() {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof(addr);
  bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr));
  getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &length);
  close(fd);
  return ntohs(addr.sin_port);
}

int Connect(int port) {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0) {
    close(fd);
    return -1;
  }
  int one = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
  return fd;
}

// One kept-alive connection issuing GETs one after the other: the same
// client for both servers.
class Client {
 public:
  explicit Client(int port) : fd_(Connect(port)) {
    request_ = std::string("GET /") + kFileName +
               " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
  }
  ~Client() {
    if (fd_ >= 0) close(fd_);
  }
  bool ok() const { return fd_ >= 0; }

  // The body size of one response, or -1.
  long Get() {
    if (send(fd_, request_.data(), request_.size(), MSG_NOSIGNAL) !=
        static_cast<ssize_t>(request_.size())) {
      return -1;
    }
    size_t header_end;
    while ((header_end = pending_.find("\r\n\r\n")) == std::string::npos) {
      if (!Fill()) return -1;
    }
    std::string headers = pending_.substr(0, header_end);
    pending_.erase(0, header_end + 4);
    size_t at = headers.find("Content-Length: ");
    if (at == std::string::npos) return -1;
    size_t length = std::strtoul(headers.c_str() + at + 16, nullptr, 10);
    while (pending_.size() < length) {
      if (!Fill()) return -1;
    }
    pending_.erase(0, length);
    return static_cast<long>(length);
  }

 private:
  bool Fill() {
    char buffer[16384];
    ssize_t n;
    do {
      n = recv(fd_, buffer, sizeof(buffer), 0);
    } while (n < 0 && errno == EINTR);
    if (n <= 0) return false;
    pending_.append(buffer, static_cast<size_t>(n));
    return true;
  }

  int fd_;
  std::string request_;
  std::string pending_;
};

void RunClient(benchmark::State& state, int port) {
  Client client(port);
  if (!client.ok()) {
    state.SkipWithError("cannot connect");
    return;
  }
  for (auto _ : state) {
    if (client.Get() != static_cast<long>(kFileSize)) {
      state.SkipWithError("bad response");
      return;
    }
  }
  state.SetItemsProcessed(state.iterations());
}

void BM_HttpServerKeepAliveGet(benchmark::State& state) {
  const std::string path = TheSite().file;
  testing_support::HttpTestServer server(
      [path](talk_base::HttpServer* http, talk_base::HttpTransaction* t) {
        auto file = std::make_unique<talk_base::FileStream>();
        if (file->Open(path, "rb")) {
          t->response.SetSuccess("text/plain", std::move(file));
        } else {
          t->response.SetError(404);
        }
        http->Respond(t);
      });
  if (!server.listening()) {
    state.SkipWithError("server not listening");
    return;
  }
  RunClient(state, server.port());
}
BENCHMARK(BM_HttpServerKeepAliveGet)->UseRealTime()->MinTime(2.0);

// nginx with a generated configuration: one worker, no access log.
class Nginx {
 public:
  Nginx() {
    const std::string& root = TheSite().root;
    port_ = FreePort();
    std::string conf = root + "/nginx.conf";
    std::ofstream out(conf);
    if (geteuid() == 0) {
      passwd* pw = getpwuid(0);
      out << "user " << (pw ? pw->pw_name : "root") << ";\n";
    }
    out << "worker_processes 1;\n"
        << "daemon off;\n"
        << "pid " << root << "/nginx.pid;\n"
        << "error_log " << root << "/error.log;\n"
        << "events { worker_connections 64; }\n"
        << "http {\n"
        << "  access_log off;\n"
        << "  keepalive_requests 100000000;\n"
        << "  keepalive_timeout 600s;\n"
        << "  default_type text/plain;\n"
        << "  server {\n"
        << "    listen 127.0.0.1:" << port_ << ";\n"
        << "    root " << root << "/www;\n"
        << "  }\n"
        << "}\n";
    out.close();
    pid_ = fork();
    if (pid_ == 0) {
      int null_fd = open("/dev/null", O_RDWR);
      dup2(null_fd, STDIN_FILENO);
      dup2(null_fd, STDOUT_FILENO);
      execlp("nginx", "nginx", "-p", root.c_str(), "-e",
             (root + "/error.log").c_str(), "-c", conf.c_str(),
             static_cast<char*>(nullptr));
      _exit(127);
    }
    // Wait (generously) until it accepts connections.
    for (int i = 0; i < 1000 && !ready_; ++i) {
      int fd = Connect(port_);
      if (fd >= 0) {
        close(fd);
        ready_ = true;
      } else {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
    }
  }
  ~Nginx() {
    if (pid_ <= 0) return;
    kill(pid_, SIGQUIT);
    int status = 0;
    while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
  }
  bool ready() const { return ready_; }
  int port() const { return port_; }

 private:
  pid_t pid_ = -1;
  int port_ = 0;
  bool ready_ = false;
};

void BM_NginxKeepAliveGet(benchmark::State& state) {
  Nginx nginx;
  if (!nginx.ready()) {
    state.SkipWithError("nginx did not start (is it installed?)");
    return;
  }
  RunClient(state, nginx.port());
}
BENCHMARK(BM_NginxKeepAliveGet)->UseRealTime()->MinTime(2.0);

}  // namespace
