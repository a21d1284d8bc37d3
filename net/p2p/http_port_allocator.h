// The allocator of accounts on the Google Talk service: ports are made as by
// the basic allocator, but each session first asks a relay host over HTTP to
// create a relay session and builds its relay servers and credentials from
// the key=value answer. The account replaces the STUN addresses, relay hosts
// and relay token whenever the XMPP server tells it new ones.
#ifndef QUORVANE_NET_P2P_HTTP_PORT_ALLOCATOR_H_
#define QUORVANE_NET_P2P_HTTP_PORT_ALLOCATOR_H_

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "net/base/socket_address.h"
#include "net/p2p/basic_port_allocator.h"

namespace talk_base {
class AsyncHttpRequest;
class SignalThread;
}  // namespace talk_base

namespace cricket {

// The service's own servers, used until the XMPP server names others.
inline constexpr char kDefaultServiceStunHost[] = "stun.l.google.com";
inline constexpr char kDefaultServiceRelayHost[] = "relay.google.com";
inline constexpr int kServiceStunPort = 19302;

class HttpPortAllocator : public BasicPortAllocator {
 public:
  // Relay hosts serve the relay-session request here.
  static constexpr int kRelaySessionPort = 80;
  // A relay-session answer is a few key=value lines, a few hundred bytes;
  // a body longer than this is no answer, and is not read on.
  static constexpr size_t kMaxRelaySessionAnswer = 64 * 1024;

  // One STUN address (|stun_host| at port 19302) and one relay host. The
  // STUN name is looked up when a session first needs it, off this thread.
  HttpPortAllocator(talk_base::NetworkManager* network_manager, const std::string& user_agent,
                    const std::string& stun_host = kDefaultServiceStunHost,
                    const std::string& relay_host = kDefaultServiceRelayHost);

  // A session with copies of the lists as they are now.
  std::unique_ptr<PortAllocatorSession> CreateSession(const std::string& name,
                                                      const std::string& session_type) override;

  // The relay information: each list is replaced as a whole. Sessions are
  // made on the worker thread while the account learns new information on
  // its XMPP thread, so the lists are only touched under the lock.
  void SetRelayInformation(const std::string& relay_token,
                           const std::vector<std::string>& relay_hosts,
                           const std::vector<talk_base::SocketAddress>& stun_addresses);
  void SetStunAddresses(const std::vector<talk_base::SocketAddress>& addresses);
  void SetRelayHosts(const std::vector<std::string>& hosts);
  void SetRelayToken(const std::string& token);
  std::vector<talk_base::SocketAddress> stun_addresses() const;
  std::vector<std::string> relay_hosts() const;
  std::string relay_token() const;

  const std::string& agent() const { return agent_; }

 private:
  mutable std::mutex mutex_;
  std::vector<talk_base::SocketAddress> stun_addresses_;
  std::vector<std::string> relay_hosts_;
  std::string relay_token_;
  const std::string agent_;
};

// The keys of a relay-session answer: lines of key=value, separated by CR
// and/or LF, both sides trimmed of blanks; a pair with an empty side is
// skipped and a later pair replaces an earlier one of the same key.
std::map<std::string, std::string> ParseRelaySessionAnswer(const std::string& body);

// The configuration an answer gives: |stun| (may be none), the credentials
// and one relay server whose addresses are relay.ip at each port the answer
// names (UDP, TCP, SSL-TCP, in that order). Names are kept unresolved.
std::unique_ptr<PortConfiguration> MakeRelaySessionConfiguration(
    const std::map<std::string, std::string>& answer, const talk_base::SocketAddress* stun);

class HttpPortAllocatorSession : public BasicPortAllocatorSession {
 public:
  // Requests after which a session gives up without any port.
  static constexpr int kMaxRequests = 5;
  static constexpr char kRelaySessionPath[] = "/create_session";

  HttpPortAllocatorSession(HttpPortAllocator* allocator, const std::string& name,
                           const std::string& session_type,
                           std::vector<talk_base::SocketAddress> stun_addresses,
                           std::vector<std::string> relay_hosts, std::string relay_token,
                           std::string user_agent);
  // Cuts a running request or name lookup short.
  ~HttpPortAllocatorSession() override;

  int attempts() const { return attempts_; }
  // A relay-session request is under way.
  bool requesting() const { return request_ != nullptr; }
  const std::vector<std::string>& relay_hosts() const { return relay_hosts_; }
  const std::vector<talk_base::SocketAddress>& stun_addresses() const { return stun_addresses_; }

 protected:
  // Asks the next relay host in turn, up to kMaxRequests times in all.
  void GetPortConfigurations() override;

 private:
  void OnRequestDone(talk_base::SignalThread* thread);
  void OnAnswer(const std::string& body);

  std::vector<std::string> relay_hosts_;
  std::vector<talk_base::SocketAddress> stun_addresses_;
  std::string relay_token_;
  std::string user_agent_;
  int attempts_ = 0;
  talk_base::AsyncHttpRequest* request_ = nullptr;
};

}  // namespace cricket

#endif  // QUORVANE_NET_P2P_HTTP_PORT_ALLOCATOR_H_
