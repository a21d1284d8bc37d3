// The worker's side: its own socket server, factory and pool for one
// exchange, waited for up to the time-out.
#include "net/base/async_http_request.h"

#include <chrono>
#include <memory>

#include "net/base/firewall_socket_server.h"
#include "net/base/physical_socket_server.h"
#include "net/base/reuse_socket_pool.h"
#include "net/base/ssl_socket_factory.h"

namespace talk_base {
namespace {

// Wakes the exchange's wait when the client completes.
class HttpMonitor : public sigslot::has_slots {
 public:
  explicit HttpMonitor(SocketServer* server) : server_(server) {}

  void Connect(HttpClient* client) {
    client->SignalHttpClientComplete.connect(this, &HttpMonitor::OnHttpClientComplete);
  }
  bool complete() const { return complete_; }
  int error() const { return error_; }

  // Stores the result before waking the server, so the loop in DoWork finds complete() true when
  // its Wait returns.
  void OnHttpClientComplete(HttpClient* /*client*/, int error) {
    complete_ = true;
    error_ = error;
    server_->WakeUp();
  }

 private:
  bool complete_ = false;
  int error_ = 0;
  SocketServer* server_;
};

}  // namespace

AsyncHttpRequest::AsyncHttpRequest(const std::string& user_agent) : client_(user_agent, nullptr) {}

AsyncHttpRequest::~AsyncHttpRequest() = default;

// Raises the flag and wakes the server under one lock; if no exchange is running yet, the flag
// alone ends DoWork's loop on its first check.
void AsyncHttpRequest::OnWorkStop() {
  std::lock_guard<std::mutex> lock(mutex_);
  abandoned_ = true;
  if (running_server_ != nullptr) running_server_->WakeUp();
}

// Runs the whole exchange on sockets that live in this call. The servers are declared first and
// the pool later, so the locals are destroyed in reverse: pool, then factory, then servers.
// client_ outlives them all, which is why its pool pointer is cleared at the end.
void AsyncHttpRequest::DoWork() {
  PhysicalSocketServer physical;
  std::unique_ptr<FirewallSocketServer> firewall;
  SocketServer* server = &physical;
  if (firewall_ != nullptr) {
    firewall = std::make_unique<FirewallSocketServer>(&physical, firewall_);
    server = firewall.get();
  }

  SslSocketFactory factory(server, client_.agent());
  factory.SetProxy(proxy_);
  if (secure_) factory.UseSSL(host_);
  ReuseSocketPool pool(&factory);
  client_.set_pool(&pool);
  if (port_ == 80 &&
      (proxy_.type == ProxyType::Https || proxy_.type == ProxyType::Unknown)) {
    client_.set_proxy(proxy_);
  }
  client_.set_stop_at_redirect(stop_at_redirect_);
  client_.SetServer(SocketAddress(host_, port_, true));

  HttpMonitor monitor(server);
  monitor.Connect(&client_);
  {
    std::lock_guard<std::mutex> lock(mutex_);
    running_server_ = server;
  }
  client_.Start();

  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_);
  while (!monitor.complete()) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (abandoned_) break;
    }
    // The wait is recomputed each round, as Wait can return before the exchange is done: with a
    // 30000 ms time-out and a wake-up after 1200 ms, the next wait is at most 28800 ms.
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    server->Wait(static_cast<int>(left.count()), true);
  }
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Cleared under the lock because the server is a local: a later OnWorkStop must not wake a
    // destroyed one.
    running_server_ = nullptr;
  }

  error_ = monitor.complete() ? static_cast<HttpError>(monitor.error()) : HTTP_ERROR_CANCELLED;
  if (!monitor.complete()) {
    client_.Reset();
  } else if (monitor.error() == HTTP_ERROR_NONE) {
    std::string location;
    if (client_.response().HasHeader(HEADER_LOCATION, &location)) redirect_target_ = location;
  }
  // The pool and its connection go before the servers they came from.
  client_.set_pool(nullptr);
}

}  // namespace talk_base
