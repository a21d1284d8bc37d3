// An HttpServer reachable over TCP on 127.0.0.1 for tests and benchmarks:
// a thread of its own runs the server and a listener that hands every
// accepted connection to it as a SocketStream. Header-only so that bench/
// can use it without the test libraries.
#ifndef QUORVANE_TESTS_SUPPORT_HTTP_TEST_SERVER_H_
#define QUORVANE_TESTS_SUPPORT_HTTP_TEST_SERVER_H_

#include <netinet/in.h>
#include <sys/socket.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "net/base/async_socket.h"
#include "net/base/http_server.h"
#include "net/base/message_queue.h"
#include "net/base/sigslot.h"
#include "net/base/socket_stream.h"
#include "net/base/socket_address.h"
#include "net/base/thread.h"
#include "tests/support/wait_until.h"

namespace testing_support {

// Runs a function on a thread's loop and returns once it has run.
class FunctorMessage : public talk_base::MessageHandler {
 public:
  explicit FunctorMessage(std::function<void()> f) : f_(std::move(f)) {}
  void OnMessage(talk_base::Message* /*msg*/) override { f_(); }

 private:
  std::function<void()> f_;
};

inline void RunOn(talk_base::Thread* thread, std::function<void()> f) {
  FunctorMessage message(std::move(f));
  thread->Send(&message);
}

// Accepts connections on 127.0.0.1 and hands each to the server.
class HttpTestListener : public sigslot::has_slots {
 public:
  HttpTestListener(talk_base::SocketServer* ss, talk_base::HttpServer* server)
      : server_(server) {
    socket_ = ss->CreateAsyncSocket(SOCK_STREAM);
    if (!socket_) return;
    if (socket_->Bind(talk_base::SocketAddress(INADDR_LOOPBACK, 0)) != 0 ||
        socket_->Listen(64) != 0) {
      socket_.reset();
      return;
    }
    socket_->SignalReadEvent.connect(this, &HttpTestListener::OnAccept);
  }

  bool listening() const { return socket_ != nullptr; }
  int accepted() const { return accepted_.load(); }
  talk_base::SocketAddress address() const {
    return socket_ ? socket_->GetLocalAddress() : talk_base::SocketAddress();
  }

 private:
  void OnAccept(talk_base::AsyncSocket* socket) {
    talk_base::SocketAddress peer;
    std::unique_ptr<talk_base::AsyncSocket> accepted = socket->Accept(&peer);
    if (!accepted) return;
    ++accepted_;
    server_->HandleConnection(
        std::make_unique<talk_base::SocketStream>(std::move(accepted)));
  }

  talk_base::HttpServer* server_;
  std::unique_ptr<talk_base::AsyncSocket> socket_;
  std::atomic<int> accepted_{0};
};

class HttpTestServer : public sigslot::has_slots {
 public:
  // Runs on the server thread for every request; it must hand the
  // transaction to server->Respond, now or later (RunOnThread).
  using Handler =
      std::function<void(talk_base::HttpServer*, talk_base::HttpTransaction*)>;

  struct Completion {
    int connection_id;
    int error;
  };

  explicit HttpTestServer(Handler handler) : handler_(std::move(handler)) {
    thread_.Start();
    RunOnThread([this] {
      server_ = std::make_unique<talk_base::HttpServer>();
      server_->SignalHttpRequest.connect(this, &HttpTestServer::OnRequest);
      server_->SignalHttpRequestComplete.connect(this,
                                                 &HttpTestServer::OnComplete);
      server_->SignalConnectionClosed.connect(this, &HttpTestServer::OnClosed);
      listener_ = std::make_unique<HttpTestListener>(
          thread_.socketserver(), server_.get());
      address_ = listener_->address();
    });
  }

  ~HttpTestServer() override {
    RunOnThread([this] {
      listener_.reset();
      server_.reset();
    });
    thread_.Stop();
  }

  bool listening() const { return address_.GetPort() != 0; }
  int port() const { return address_.GetPort(); }
  std::string url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(port()) + path;
  }

  talk_base::Thread* thread() { return &thread_; }
  // Touch only on thread(), through RunOnThread.
  talk_base::HttpServer* server() { return server_.get(); }
  void RunOnThread(std::function<void()> f) { RunOn(&thread_, std::move(f)); }

  // Connections handed to the server so far.
  int accepted() const { return listener_ ? listener_->accepted() : 0; }
  std::vector<int> request_ids() const { return Locked(requests_); }
  std::vector<Completion> completions() const { return Locked(completions_); }
  std::vector<int> closed_ids() const { return Locked(closed_); }

  // Older spelling of WaitUntil, kept for cases still being written.
  static bool WaitFor(const std::function<bool()>& done, int timeout_ms = 30000) {
    return testing_support::WaitUntil(done, std::chrono::milliseconds(timeout_ms));
  }

 private:
  template <class T>
  std::vector<T> Locked(const std::vector<T>& v) const {
    std::lock_guard<std::mutex> lock(mutex_);
    return v;
  }

  void OnRequest(talk_base::HttpServer* server,
                 talk_base::HttpTransaction* transaction) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      requests_.push_back(transaction->connection_id);
    }
    handler_(server, transaction);
  }

  void OnComplete(talk_base::HttpServer* /*server*/,
                  talk_base::HttpTransaction* transaction, int error) {
    std::lock_guard<std::mutex> lock(mutex_);
    completions_.push_back({transaction->connection_id, error});
  }

  void OnClosed(talk_base::HttpServer* /*server*/, int id,
                talk_base::StreamInterface* stream) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      closed_.push_back(id);
    }
    // The stream may be raising the event that ended the connection.
    thread_.Dispose(stream);
  }

  Handler handler_;
  talk_base::Thread thread_;
  std::unique_ptr<talk_base::HttpServer> server_;
  std::unique_ptr<HttpTestListener> listener_;
  talk_base::SocketAddress address_;

  mutable std::mutex mutex_;
  std::vector<int> requests_;
  std::vector<Completion> completions_;
  std::vector<int> closed_;
};

}  // namespace testing_support

#endif  // QUORVANE_TESTS_SUPPORT_HTTP_TEST_SERVER_H_
