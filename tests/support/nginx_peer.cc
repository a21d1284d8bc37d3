// nginx for client tests, one process, logs in its scratch folder.
#include "tests/support/nginx_peer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "tests/support/loopback_port.h"
#include "tests/support/wait_until.h"

namespace testing_support {

// Runs nginx as a child process from a generated configuration and reads its access log back as a
// list of requests. The constructor prepares the scratch folder, picks a port, writes the
// configuration and leaves ready_ false if a step it checks fails. WriteFile fills the www folder
// that nginx serves. Requests first sends a numbered request of its own through FetchOnce, then
// rereads the log until that number shows up, so the log_format below and the parsing there must
// keep the same field order.
NginxPeer::NginxPeer(const std::string& server_config) {
  if (!folder_.ok()) return;
  const std::string root = folder_.path();
  mkdir((root + "www").c_str(), 0755);
  // The temp paths in the configuration lie one level below this folder, and nginx creates only
  // that last level itself.
  mkdir((root + "tmp").c_str(), 0755);
  port_ = PickFreePort();
  std::ofstream conf(root + "nginx.conf");
  // One process without a master: it keeps the user that started it, so
  // that root in CI reads the scratch folder like anyone else.
  conf << "daemon off;\n"
       << "master_process off;\n"
       << "worker_processes 1;\n"
       << "pid " << root << "nginx.pid;\n"
       << "error_log " << root << "error.log;\n"
       << "events { worker_connections 64; }\n"
       << "http {\n"
       << "  log_format t '$request_method $request_uri $status $connection';\n"
       << "  access_log " << root << "access.log t;\n"
       << "  client_body_temp_path " << root << "tmp/body;\n"
       << "  proxy_temp_path " << root << "tmp/proxy;\n"
       << "  fastcgi_temp_path " << root << "tmp/fastcgi;\n"
       << "  uwsgi_temp_path " << root << "tmp/uwsgi;\n"
       << "  scgi_temp_path " << root << "tmp/scgi;\n"
       << "  keepalive_timeout 120s;\n"
       << "  default_type text/plain;\n"
       << "  server {\n"
       << "    listen 127.0.0.1:" << port_ << ";\n"
       << "    root " << root << "www;\n"
       << server_config << "\n"
       << "  }\n"
       << "}\n";
  // Flushes the configuration to disk before nginx opens it.
  conf.close();
  if (!process_.Start({"nginx", "-p", root, "-e", root + "error.log", "-c", root + "nginx.conf"})) {
    return;
  }
  ready_ = WaitForListener(port_);
}

NginxPeer::~NginxPeer() { process_.Stop(); }

void NginxPeer::WriteFile(const std::string& relative, const std::string& content) const {
  // The folder path already ends in a slash: "a/b.txt" becomes <folder>/www/a/b.txt.
  std::filesystem::path path = folder_.path() + "www/" + relative;
  std::error_code ignored;
  std::filesystem::create_directories(path.parent_path(), ignored);
  std::ofstream out(path, std::ios::binary);
  out << content;
}

namespace {

// Requests drops every URI with this prefix, so a test that asks for one will not find it in the
// result.
constexpr char kBarrierPrefix[] = "/__log_barrier/";

// One blocking HTTP/1.0 exchange with nginx, read to the server's close.
bool FetchOnce(int port, const std::string& path) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  int rc;
  do {
    rc = connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address));
  } while (rc < 0 && errno == EINTR);
  bool ok = rc == 0;
  const std::string request = "GET " + path + " HTTP/1.0\r\n\r\n";
  // send may take only part of the request, so the loop continues from the bytes already accepted.
  // MSG_NOSIGNAL turns a closed connection into an error instead of a SIGPIPE that would end the
  // test program.
  for (size_t sent = 0; ok && sent < request.size();) {
    ssize_t n = send(fd, request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) ok = false;
    else sent += static_cast<size_t>(n);
  }
  char buffer[4096];
  // The request asks for no keep-alive, so nginx closes after its answer and recv returns 0. The
  // content is discarded; only connect and send decide the result.
  while (ok) {
    ssize_t n = recv(fd, buffer, sizeof(buffer), 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
  }
  close(fd);
  return ok;
}

}  // namespace

std::vector<NginxPeer::Request> NginxPeer::Requests() const {
  // A new number on each call, such as /__log_barrier/3 on the third, keeps a line left by an
  // earlier call from ending this wait.
  const std::string barrier = kBarrierPrefix + std::to_string(++barriers_);
  std::vector<Request> requests;
  auto read_log = [&] {
    // WaitUntil may run this many times, and each run reads the log from its start.
    requests.clear();
    bool barrier_seen = false;
    std::ifstream log(folder_.path() + "access.log");
    std::string line;
    while (std::getline(log, line)) {
      std::istringstream fields(line);
      Request request;
      fields >> request.method >> request.uri >> request.status >> request.connection;
      if (request.uri.rfind(kBarrierPrefix, 0) == 0) {
        barrier_seen = barrier_seen || request.uri == barrier;
        continue;
      }
      requests.push_back(request);
    }
    return barrier_seen;
  };
  // Without a delivered barrier its line may never come, so the log is read once as it stands.
  if (FetchOnce(port_, barrier)) WaitUntil(read_log);
  else read_log();
  return requests;
}

}  // namespace testing_support
