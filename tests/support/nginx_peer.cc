// nginx for client tests, one process, logs in its scratch folder.
#include "tests/support/nginx_peer.h"

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "tests/support/loopback_port.h"

namespace testing_support {

NginxPeer::NginxPeer(const std::string& server_config) {
  if (!folder_.ok()) return;
  const std::string root = folder_.path();
  mkdir((root + "www").c_str(), 0755);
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
  conf.close();
  if (!process_.Start({"nginx", "-p", root, "-e", root + "error.log", "-c", root + "nginx.conf"})) {
    return;
  }
  ready_ = WaitForListener(port_);
}

NginxPeer::~NginxPeer() { process_.Stop(); }

void NginxPeer::WriteFile(const std::string& relative, const std::string& content) const {
  std::filesystem::path path = folder_.path() + "www/" + relative;
  std::error_code ignored;
  std::filesystem::create_directories(path.parent_path(), ignored);
  std::ofstream out(path, std::ios::binary);
  out << content;
}

std::vector<NginxPeer::Request> NginxPeer::Requests() const {
  std::vector<Request> requests;
  std::ifstream log(folder_.path() + "access.log");
  std::string line;
  while (std::getline(log, line)) {
    std::istringstream fields(line);
    Request request;
    fields >> request.method >> request.uri >> request.status >> request.connection;
    requests.push_back(request);
  }
  return requests;
}

}  // namespace testing_support
