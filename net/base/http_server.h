// HttpServer serves HTTP over streams its owner hands to it (it listens on
// nothing itself): one request at a time per connection, keep-alive when
// both sides allow it, and the stream handed back when the connection ends.
#ifndef QUORVANE_NET_BASE_HTTP_SERVER_H_
#define QUORVANE_NET_BASE_HTTP_SERVER_H_

#include <cstddef>
#include <map>
#include <memory>

#include "net/base/http_base.h"
#include "net/base/http_data.h"
#include "net/base/sigslot.h"

namespace talk_base {

class StreamInterface;

// One request and its response.
struct HttpTransaction {
  explicit HttpTransaction(int id) : connection_id(id) {}

  int connection_id;
  HttpRequestData request;    // its document receives the request body
  HttpResponseData response;  // filled by the owner
};

class HttpServer {
 public:
  // Request bodies past this end the connection: the only requests served
  // here (file sharing) are GETs, so a large body is a misbehaving peer.
  static constexpr size_t kMaxRequestBodySize = 64 * 1024;

  HttpServer();
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;
  // Ends every connection and deletes its stream without any signal.
  virtual ~HttpServer();

  // Starts serving |stream| and returns the new connection's id. The stream
  // comes back through SignalConnectionClosed.
  int HandleConnection(std::unique_ptr<StreamInterface> stream);

  // Sends the response of |transaction| (handed out by SignalHttpRequest,
  // now taken back). When its connection is gone it is only deleted.
  void Respond(HttpTransaction* transaction);

  // Closes every connection; without |force| a response being sent is
  // finished first.
  void CloseAll(bool force);

  // Ends a connection and hands its stream back; unknown ids do nothing.
  void Remove(int connection_id);

  // (server, connection id, stream): the owner owns the stream from now on.
  // The stream may be in the middle of raising an event: delete it later
  // (MessageQueue::Dispose), not inside the slot.
  sigslot::signal3<HttpServer*, int, StreamInterface*> SignalConnectionClosed;
  // A complete request; the receiver passes the transaction to Respond.
  sigslot::signal2<HttpServer*, HttpTransaction*> SignalHttpRequest;
  // (server, transaction, error): the response went out (0) or failed.
  sigslot::signal3<HttpServer*, HttpTransaction*, int>
      SignalHttpRequestComplete;

 private:
  class Connection;

  std::map<int, std::unique_ptr<Connection>> connections_;
  int next_id_ = 1;
};

}  // namespace talk_base

#endif  // QUORVANE_NET_BASE_HTTP_SERVER_H_
