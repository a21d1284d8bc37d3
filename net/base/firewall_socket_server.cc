// Rules, their first-match check, and the checks of each socket operation.
#include "net/base/firewall_socket_server.h"

#include <sys/socket.h>

#include <algorithm>
#include <utility>

#include "platform/socket_error.h"

namespace talk_base {

// FirewallRegistry. Lock order: the registry's lock before a server's.

void FirewallRegistry::AddRule(bool allow, FirewallProtocol protocol,
                               FirewallDirection direction, const SocketAddress& address) {
  // The registry's lock stays held while the rule goes out to the servers. A server registering at
  // the same moment gets the rule either from this loop or from the replay in Add, never from
  // both, and no server can finish unregistering while the loop still uses its pointer.
  CritScope lock(&crit_);
  rules_.push_back({allow, protocol, direction, address});
  for (FirewallSocketServer* server : servers_) {
    server->AddRule(allow, protocol, direction, address);
  }
}

void FirewallRegistry::ClearRules() {
  CritScope lock(&crit_);
  rules_.clear();
  // This empties each server's whole list, so rules added directly to a server go too.
  for (FirewallSocketServer* server : servers_) server->ClearRules();
}

void FirewallRegistry::Add(FirewallSocketServer* server) {
  CritScope lock(&crit_);
  servers_.push_back(server);
  // Replaying in stored order matters because Check stops at the first match.
  for (const FirewallRule& rule : rules_) {
    server->AddRule(rule.allow, rule.protocol, rule.direction, rule.address);
  }
}

void FirewallRegistry::Remove(FirewallSocketServer* server) {
  CritScope lock(&crit_);
  servers_.erase(std::remove(servers_.begin(), servers_.end(), server), servers_.end());
}

// FirewallSocketServer

FirewallSocketServer::FirewallSocketServer(SocketServer* server, FirewallRegistry* registry)
    : server_(server), registry_(registry) {
  // By now the members are initialized, so the registry can call AddRule on this object from
  // within Add.
  if (registry_ != nullptr) registry_->Add(this);
}

FirewallSocketServer::~FirewallSocketServer() {
  // Remove takes the registry's lock, so the registry must outlive every server built with it.
  if (registry_ != nullptr) registry_->Remove(this);
}

void FirewallSocketServer::AddRule(bool allow, FirewallProtocol protocol,
                                   FirewallDirection direction, const SocketAddress& address) {
  CritScope lock(&crit_);
  // Appending gives earlier rules precedence. With "allow TCP out, port 443" followed by "deny TCP
  // out, port 0", a connect to 443 passes and one to 80 fails; added the other way round, both
  // fail.
  rules_.push_back({allow, protocol, direction, address});
}

void FirewallSocketServer::ClearRules() {
  CritScope lock(&crit_);
  rules_.clear();
}

bool FirewallSocketServer::Check(FirewallProtocol protocol, FirewallDirection direction,
                                 const SocketAddress& address) {
  CritScope lock(&crit_);
  for (const FirewallRule& rule : rules_) {
    // Wildcards count only on the rule's side: each field must be equal or be the rule's wildcard,
    // otherwise the search moves on to the next rule.
    if (rule.protocol != protocol && rule.protocol != FP_ANY) continue;
    if (rule.direction != direction && rule.direction != FD_ANY) continue;
    if (rule.address.GetIP() != 0 && rule.address.GetIP() != address.GetIP()) continue;
    if (rule.address.GetPort() != 0 && rule.address.GetPort() != address.GetPort()) continue;
    return rule.allow;
  }
  return true;
}

std::unique_ptr<Socket> FirewallSocketServer::CreateSocket(int type) {
  std::unique_ptr<Socket> socket = server_->CreateSocket(type);
  // Every socket of ours can be wrapped; a blocking one raises no events.
  auto* async = dynamic_cast<AsyncSocket*>(socket.get());
  // A null socket from the inner server also ends here, since dynamic_cast of null yields null.
  // Ownership is released only after the cast has succeeded, so a socket that cannot be wrapped is
  // still freed.
  if (async == nullptr) return nullptr;
  socket.release();
  return std::make_unique<FirewallSocket>(this, std::unique_ptr<AsyncSocket>(async), type);
}

std::unique_ptr<AsyncSocket> FirewallSocketServer::CreateAsyncSocket(int type) {
  std::unique_ptr<AsyncSocket> socket = server_->CreateAsyncSocket(type);
  if (!socket) return nullptr;
  return std::make_unique<FirewallSocket>(this, std::move(socket), type);
}

// FirewallSocket

FirewallSocket::FirewallSocket(FirewallSocketServer* server, std::unique_ptr<AsyncSocket> socket,
                               int type)
    : AsyncSocketAdapter(std::move(socket)), server_(server), type_(type) {}

int FirewallSocket::Connect(const SocketAddress& addr) {
  // Only streams are judged at connect time; a connected datagram socket is checked on each Send
  // and Recv instead.
  if (type_ == SOCK_STREAM && !server_->Check(FP_TCP, FD_OUT, addr)) {
    SetError(platform::WSAEHOSTUNREACH);
    return -1;
  }
  return AsyncSocketAdapter::Connect(addr);
}

int FirewallSocket::Send(const void* data, size_t size) {
  if (type_ == SOCK_DGRAM && !server_->Check(FP_UDP, FD_OUT, GetRemoteAddress())) {
    return static_cast<int>(size);  // dropped as if sent
  }
  return AsyncSocketAdapter::Send(data, size);
}

int FirewallSocket::SendTo(const void* data, size_t size, const SocketAddress& addr) {
  if (type_ == SOCK_DGRAM && !server_->Check(FP_UDP, FD_OUT, addr)) {
    return static_cast<int>(size);
  }
  return AsyncSocketAdapter::SendTo(data, size, addr);
}

int FirewallSocket::Recv(void* buffer, size_t size) {
  if (type_ == SOCK_DGRAM && !server_->Check(FP_UDP, FD_IN, GetRemoteAddress())) {
    int result;
    // The denied peer's datagrams are read and discarded, overwriting the buffer, until the inner
    // socket returns zero or an error, which becomes the caller's result.
    do {
      result = AsyncSocketAdapter::Recv(buffer, size);
    } while (result > 0);
    return result;
  }
  return AsyncSocketAdapter::Recv(buffer, size);
}

int FirewallSocket::RecvFrom(void* buffer, size_t size, SocketAddress* addr) {
  if (type_ != SOCK_DGRAM) return AsyncSocketAdapter::RecvFrom(buffer, size, addr);
  for (;;) {
    SocketAddress from;
    int result = AsyncSocketAdapter::RecvFrom(buffer, size, &from);
    if (addr != nullptr) *addr = from;
    // The result is tested first, so a failed receive returns without consulting the rules; a
    // denied datagram with data is skipped and the next one read.
    if (result < 1 || server_->Check(FP_UDP, FD_IN, from)) return result;
  }
}

std::unique_ptr<AsyncSocket> FirewallSocket::Accept(SocketAddress* addr) {
  for (;;) {
    SocketAddress from;
    std::unique_ptr<AsyncSocket> accepted = AsyncSocketAdapter::Accept(&from);
    if (!accepted) return nullptr;
    if (server_->Check(FP_TCP, FD_IN, from)) {
      if (addr != nullptr) *addr = from;
      return accepted;
    }
    // A denied connection is closed and the next pending one tried, leaving the caller's address
    // untouched.
    accepted->Close();
  }
}

}  // namespace talk_base
