// One HTTP request performed on a worker thread with its own client and
// socket server; the owner fills the request, starts it and reads the
// response when SignalWorkDone arrives on its own thread.
#ifndef QUORVANE_NET_BASE_ASYNC_HTTP_REQUEST_H_
#define QUORVANE_NET_BASE_ASYNC_HTTP_REQUEST_H_

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>

#include "net/base/http_client.h"
#include "net/base/proxy_info.h"
#include "net/base/sigslot.h"
#include "net/base/signal_thread.h"

namespace talk_base {

class FirewallRegistry;
class SocketServer;

class AsyncHttpRequest : public SignalThread, public sigslot::has_slots {
 public:
  // Made with new; ended by Release, or by Destroy, which cuts a running
  // exchange short at once and raises no signal.
  explicit AsyncHttpRequest(const std::string& user_agent);

  // Set before Start.
  void set_proxy(const ProxyInfo& proxy) { proxy_ = proxy; }
  // Not owned; when set, the request's sockets go through a firewall.
  void set_firewall(FirewallRegistry* firewall) { firewall_ = firewall; }
  void set_host(const std::string& host) { host_ = host; }
  void set_port(int port) { port_ = port; }
  void set_secure(bool secure) { secure_ = secure; }
  void set_timeout(int timeout_ms) { timeout_ = timeout_ms; }
  void set_stop_at_redirect(bool stop) { stop_at_redirect_ = stop; }
  // The most a response body kept in memory may hold (see HttpClient).
  void set_body_limit(size_t bytes) { client_.set_body_limit(bytes); }

  // Filled before Start, read after SignalWorkDone; untouched in between.
  HttpRequestData& request() { return client_.request(); }
  HttpResponseData& response() { return client_.response(); }
  // The final response's "Location", after an exchange without error.
  const std::string& redirect_target() const { return redirect_target_; }
  // How the exchange ended, read after SignalWorkDone: a response can hold
  // its status and only part of its body (HTTP_ERROR_CANCELLED: the time-out).
  HttpError error() const { return error_; }

 protected:
  ~AsyncHttpRequest() override;
  void DoWork() override;
  void OnWorkStop() override;

 private:
  ProxyInfo proxy_;
  FirewallRegistry* firewall_ = nullptr;
  std::string host_;
  int port_ = 80;
  bool secure_ = false;
  int timeout_ = 30000;
  bool stop_at_redirect_ = false;
  HttpClient client_;
  std::string redirect_target_;
  HttpError error_ = HTTP_ERROR_NONE;

  // Lets OnWorkStop cut a running exchange short.
  std::mutex mutex_;
  SocketServer* running_server_ = nullptr;
  bool abandoned_ = false;
};

}  // namespace talk_base

#endif  // QUORVANE_NET_BASE_ASYNC_HTTP_REQUEST_H_
