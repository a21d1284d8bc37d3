// nginx on 127.0.0.1 as a real HTTP server for client tests: a generated
// configuration in a scratch folder, files served from its www folder, and
// an access log that tells which requests arrived on which connection.
#ifndef QUORVANE_TESTS_SUPPORT_NGINX_PEER_H_
#define QUORVANE_TESTS_SUPPORT_NGINX_PEER_H_

#include <string>
#include <vector>

#include "tests/support/peer_process.h"
#include "tests/support/scratch_folder.h"

namespace testing_support {

class NginxPeer {
 public:
  struct Request {
    std::string method;
    std::string uri;
    int status = 0;
    long connection = 0;  // nginx's serial number of the connection
  };

  // |server_config| goes into the server block (locations and such).
  explicit NginxPeer(const std::string& server_config = std::string());
  ~NginxPeer();

  bool ready() const { return ready_; }
  int port() const { return port_; }
  // Writes a file under the served folder.
  void WriteFile(const std::string& relative, const std::string& content) const;
  // The requests logged so far, oldest first. nginx writes a request's log
  // line only after its response went out, so a client that has its answer
  // may still be ahead of the log: this first sends a barrier request of its
  // own on a new connection and waits for that line, which the single worker
  // writes only after every earlier exchange was logged. Barrier lines are
  // left out of the result.
  std::vector<Request> Requests() const;

 private:
  ScratchFolder folder_;
  PeerProcess process_;
  int port_ = 0;
  bool ready_ = false;
  mutable int barriers_ = 0;
};

}  // namespace testing_support

#endif  // QUORVANE_TESTS_SUPPORT_NGINX_PEER_H_
