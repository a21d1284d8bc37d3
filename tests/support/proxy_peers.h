// Real proxies on 127.0.0.1 for the proxy adapters and the HTTP client:
// squid with one listening port per authentication scheme, and microsocks
// as a SOCKS5 server with or without a user name and password.
#ifndef QUORVANE_TESTS_SUPPORT_PROXY_PEERS_H_
#define QUORVANE_TESTS_SUPPORT_PROXY_PEERS_H_

#include <string>
#include <vector>

#include "tests/support/peer_process.h"
#include "tests/support/scratch_folder.h"

namespace testing_support {

// The one account both proxies know.
inline constexpr char kProxyUser[] = "alice";
inline constexpr char kProxyPassword[] = "s3cret\"pw";

class SquidProxy {
 public:
  enum Port {
    kBasic = 0,           // Basic; replies without Proxy-Connection
    kBasicKeepAlive = 1,  // Basic; replies say "Proxy-Connection: Keep-Alive"
    kDigest = 2,
    kNtlm = 3,            // any NTLM answer passes (ntlm_fake_auth)
    kPortCount = 4,
  };

  struct Entry {
    int client_port = 0;  // tells the client's connections apart
    std::string method;
    std::string url;
    int status = 0;
    std::string user;
  };

  SquidProxy();
  ~SquidProxy();

  bool ready() const { return ready_; }
  int port(Port which) const { return ports_[which]; }
  // The requests squid has logged so far, oldest first.
  std::vector<Entry> Log() const;

 private:
  ScratchFolder folder_;
  PeerProcess process_;
  int ports_[kPortCount] = {};
  bool ready_ = false;
};

class SocksProxy {
 public:
  // Without a user name, no authentication is asked for.
  explicit SocksProxy(const std::string& user = std::string(),
                      const std::string& password = std::string());
  ~SocksProxy();

  bool ready() const { return ready_; }
  int port() const { return port_; }

 private:
  PeerProcess process_;
  int port_ = 0;
  bool ready_ = false;
};

// socat on 127.0.0.1 sending back whatever it reads; 0 when it did not
// start.
int StartSocatEcho(PeerProcess* socat);

}  // namespace testing_support

#endif  // QUORVANE_TESTS_SUPPORT_PROXY_PEERS_H_
