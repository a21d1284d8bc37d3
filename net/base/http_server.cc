// HTTP server connections: read a request, wait for the owner's response,
// send it, then read the next one or end the connection.
#include "net/base/http_server.h"

#include <utility>
#include <vector>

#include "net/base/memory_stream.h"
#include "net/base/stream.h"

namespace talk_base {
namespace {

// The request document: a memory stream that refuses to grow past the
// server's body limit, which bounds chunked bodies whose size is unknown
// until they end.
class BoundedMemoryStream : public MemoryStream {
 public:
  StreamResult Write(const void* data, size_t length, size_t* written,
                     int* error) override {
    size_t size = 0;
    GetSize(&size);
    if (length > HttpServer::kMaxRequestBodySize ||
        size > HttpServer::kMaxRequestBodySize - length) {
      if (error) *error = kErrorTooLarge;
      return SR_ERROR;
    }
    return MemoryStream::Write(data, length, written, error);
  }

 private:
  static constexpr int kErrorTooLarge = 10040;
};

std::unique_ptr<StreamInterface> NewRequestDocument() {
  return std::make_unique<BoundedMemoryStream>();
}

// The document for the next request on a connection: the last one's when
// nothing was written to it (a GET, the usual case), else a fresh one.
void RenewRequestDocument(HttpRequestData* request) {
  size_t size = 0;
  if (dynamic_cast<BoundedMemoryStream*>(request->document.get()) != nullptr &&
      request->document->GetSize(&size) && size == 0) {
    return;
  }
  request->document = NewRequestDocument();
}

}  // namespace

class HttpServer::Connection : private IHttpNotify {
 public:
  Connection(int id, HttpServer* server) : id_(id), server_(server) {}

  void BeginProcess(StreamInterface* stream);
  // Stops the engine and gives the stream back.
  StreamInterface* EndProcess();
  void Respond(HttpTransaction* transaction);
  void Close(bool force);

 private:
  HttpError OnHeadersReceived(bool chunked, size_t& data_size) override;
  void OnExchangeDone(HttpMode mode, HttpError error) override;
  void OnIdleClosed(HttpError error) override;

  int id_;
  HttpServer* server_;
  HttpBase base_;
  std::unique_ptr<HttpTransaction> current_;  // null while the owner has it
  bool signalling_ = false;  // SignalHttpRequestComplete is being raised
  bool close_ = false;       // end the connection after this response
  // The request announced both a length and chunking: someone in front of
  // us may have framed it differently, so nothing more is read after it.
  bool mixed_framing_ = false;
};

void HttpServer::Connection::BeginProcess(StreamInterface* stream) {
  base_.notify(this);
  base_.Attach(stream);
  current_ = std::make_unique<HttpTransaction>(id_);
  current_->request.document = NewRequestDocument();
  // A stream still opening is read once it opens (OnExchangeDone, connect).
  if (base_.mode() != HTTP_MODE_CONNECT) base_.Receive(&current_->request);
}

StreamInterface* HttpServer::Connection::EndProcess() {
  base_.notify(nullptr);
  base_.Abort(HTTP_ERROR_DISCONNECTED);
  return base_.Detach();
}

void HttpServer::Connection::Respond(HttpTransaction* transaction) {
  current_.reset(transaction);
  HttpResponseData& response = current_->response;
  if (response.begin() == response.end()) response.SetError(500);
  if (!response.HasHeader(HEADER_CONNECTION, nullptr)) {
    response.SetHeader(HEADER_CONNECTION,
                       WantsKeepAlive(current_->request) ? "Keep-Alive"
                                                         : "Close");
  }
  if (mixed_framing_) response.SetHeader(HEADER_CONNECTION, "Close", true);
  if (!WantsKeepAlive(response)) close_ = true;
  // The send may complete, and end this connection, before it returns.
  base_.Send(&response);
}

void HttpServer::Connection::Close(bool force) {
  if (signalling_ || (!force && base_.mode() == HTTP_MODE_SEND)) {
    close_ = true;
    return;
  }
  server_->Remove(id_);
}

HttpError HttpServer::Connection::OnHeadersReceived(bool chunked,
                                                    size_t& data_size) {
  // Without a length or chunking a request has no body (reading to the
  // close would leave no way to answer).
  if (!chunked && data_size == kHttpSizeUnknown) data_size = 0;
  if (!chunked && data_size > kMaxRequestBodySize) return HTTP_ERROR_OVERFLOW;
  return HTTP_ERROR_NONE;
}

void HttpServer::Connection::OnExchangeDone(HttpMode mode, HttpError error) {
  if (mode == HTTP_MODE_SEND) {
    signalling_ = true;
    server_->SignalHttpRequestComplete(server_, current_.get(), error);
    signalling_ = false;
    if (close_) error = HTTP_ERROR_DISCONNECTED;
  }
  if (error != HTTP_ERROR_NONE) {
    server_->Remove(id_);  // deletes this connection
    return;
  }
  switch (mode) {
    case HTTP_MODE_CONNECT:
      base_.Receive(&current_->request);
      break;
    case HTTP_MODE_RECEIVE:
      mixed_framing_ = base_.mixed_framing();
      server_->SignalHttpRequest(server_, current_.release());
      break;
    case HTTP_MODE_SEND:
      current_->request.Clear(false);
      RenewRequestDocument(&current_->request);
      current_->response.Clear(true);
      base_.Receive(&current_->request);
      break;
    case HTTP_MODE_NONE:
      break;
  }
}

void HttpServer::Connection::OnIdleClosed(HttpError /*error*/) {
  server_->Remove(id_);
}

//
// HttpServer
//

HttpServer::HttpServer() = default;

HttpServer::~HttpServer() {
  for (auto& [id, connection] : connections_) {
    delete connection->EndProcess();
  }
  connections_.clear();
}

int HttpServer::HandleConnection(std::unique_ptr<StreamInterface> stream) {
  int id = next_id_++;
  auto connection = std::make_unique<Connection>(id, this);
  Connection* raw = connection.get();
  connections_[id] = std::move(connection);
  // A stream that is already closed ends the connection right here.
  raw->BeginProcess(stream.release());
  return id;
}

void HttpServer::Respond(HttpTransaction* transaction) {
  auto it = connections_.find(transaction->connection_id);
  if (it == connections_.end()) {
    delete transaction;
    return;
  }
  it->second->Respond(transaction);
}

void HttpServer::CloseAll(bool force) {
  // Ids, not pointers: closing one connection may end others through the
  // owner's slots.
  std::vector<int> ids;
  ids.reserve(connections_.size());
  for (const auto& entry : connections_) ids.push_back(entry.first);
  for (int id : ids) {
    auto it = connections_.find(id);
    if (it != connections_.end()) it->second->Close(force);
  }
}

void HttpServer::Remove(int connection_id) {
  auto it = connections_.find(connection_id);
  if (it == connections_.end()) return;
  std::unique_ptr<Connection> connection = std::move(it->second);
  connections_.erase(it);
  StreamInterface* stream = connection->EndProcess();
  SignalConnectionClosed(this, connection_id, stream);
}

}  // namespace talk_base
