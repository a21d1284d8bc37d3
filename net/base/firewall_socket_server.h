// A socket server in front of another that filters its sockets' traffic by
// an ordered list of allow and deny rules (the first match decides, no
// match allows): connects fail, accepted connections are dropped and
// datagrams vanish.
#ifndef QUORVANE_NET_BASE_FIREWALL_SOCKET_SERVER_H_
#define QUORVANE_NET_BASE_FIREWALL_SOCKET_SERVER_H_

#include <cstdint>
#include <memory>
#include <vector>

#include "net/base/async_socket_adapter.h"
#include "net/base/critical_section.h"
#include "net/base/socket_address.h"
#include "net/base/socket_server.h"

namespace talk_base {

class FirewallSocketServer;

enum FirewallProtocol : int32_t { FP_UDP = 0, FP_TCP = 1, FP_ANY = 2 };
enum FirewallDirection : int32_t { FD_IN = 0, FD_OUT = 1, FD_ANY = 2 };

struct FirewallRule {
  bool allow;
  FirewallProtocol protocol;
  FirewallDirection direction;
  // IP 0 matches any address, port 0 any port.
  SocketAddress address;
};

// The filter servers built with it, and rules that apply to all of them,
// including those built later (a request makes its server when it starts).
class FirewallRegistry {
 public:
  FirewallRegistry() = default;
  FirewallRegistry(const FirewallRegistry&) = delete;
  FirewallRegistry& operator=(const FirewallRegistry&) = delete;

  void AddRule(bool allow, FirewallProtocol protocol, FirewallDirection direction,
               const SocketAddress& address);
  void ClearRules();

 private:
  friend class FirewallSocketServer;

  void Add(FirewallSocketServer* server);
  void Remove(FirewallSocketServer* server);

  CriticalSection crit_;
  std::vector<FirewallSocketServer*> servers_;
  std::vector<FirewallRule> rules_;
};

class FirewallSocketServer : public SocketServer {
 public:
  // |server| and |registry| (may be null) are not owned. The registry's
  // rules come first.
  FirewallSocketServer(SocketServer* server, FirewallRegistry* registry);
  ~FirewallSocketServer() override;
  FirewallSocketServer(const FirewallSocketServer&) = delete;
  FirewallSocketServer& operator=(const FirewallSocketServer&) = delete;

  // Any thread.
  void AddRule(bool allow, FirewallProtocol protocol, FirewallDirection direction,
               const SocketAddress& address);
  void ClearRules();
  bool Check(FirewallProtocol protocol, FirewallDirection direction,
             const SocketAddress& address);

  std::unique_ptr<Socket> CreateSocket(int type) override;
  std::unique_ptr<AsyncSocket> CreateAsyncSocket(int type) override;
  bool Wait(int cms, bool process_io) override { return server_->Wait(cms, process_io); }
  void WakeUp() override { server_->WakeUp(); }

 private:
  SocketServer* server_;
  FirewallRegistry* registry_;
  CriticalSection crit_;
  std::vector<FirewallRule> rules_;
};

// A socket of a filter server: checks connects and sends out, accepts and
// receives in, against the server's rules.
class FirewallSocket : public AsyncSocketAdapter {
 public:
  FirewallSocket(FirewallSocketServer* server, std::unique_ptr<AsyncSocket> socket, int type);

  int Connect(const SocketAddress& addr) override;
  int Send(const void* data, size_t size) override;
  int SendTo(const void* data, size_t size, const SocketAddress& addr) override;
  int Recv(void* buffer, size_t size) override;
  int RecvFrom(void* buffer, size_t size, SocketAddress* addr) override;
  std::unique_ptr<AsyncSocket> Accept(SocketAddress* addr) override;

 private:
  FirewallSocketServer* server_;
  int type_;
};

}  // namespace talk_base

#endif  // QUORVANE_NET_BASE_FIREWALL_SOCKET_SERVER_H_
