// A TLS adapter around a new socket of a thread, with an owner that logs
// what the adapter and the socket under it report.
#ifndef QUORVANE_TESTS_SUPPORT_SSL_TEST_CLIENT_H_
#define QUORVANE_TESTS_SUPPORT_SSL_TEST_CLIENT_H_

#include <netinet/in.h>

#include <memory>
#include <string>
#include <utility>

#include "net/base/ssl_adapter.h"
#include "net/base/thread.h"
#include "tests/support/socket_event_log.h"

namespace testing_support {

struct SslTestClient {
  explicit SslTestClient(talk_base::Thread* thread) {
    std::unique_ptr<talk_base::AsyncSocket> socket =
        thread->socketserver()->CreateAsyncSocket(SOCK_STREAM);
    if (!socket) return;
    talk_base::AsyncSocket* wrapped = socket.get();
    adapter = talk_base::SSLAdapter::Create(std::move(socket));
    log.Watch(adapter.get());
    log.WatchWrapped(wrapped);
  }

  // Starts connecting to |port| on 127.0.0.1; false when that failed at once.
  bool ConnectTo(int port) {
    int result = adapter->Connect(talk_base::SocketAddress(INADDR_LOOPBACK, port));
    return result == 0 || talk_base::IsBlockingError(adapter->GetError());
  }

  int Send(const std::string& text) { return adapter->Send(text.data(), text.size()); }

  SocketEventLog log;  // outlives the adapter it listens to
  std::unique_ptr<talk_base::SSLAdapter> adapter;
};

}  // namespace testing_support

#endif  // QUORVANE_TESTS_SUPPORT_SSL_TEST_CLIENT_H_
