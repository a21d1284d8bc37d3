// Socket results and events in stream terms.
#include "net/base/socket_stream.h"

#include <utility>

#include "net/base/socket.h"
#include "platform/socket_error.h"

namespace talk_base {

SocketStream::SocketStream(std::unique_ptr<AsyncSocket> socket) {
  Attach(std::move(socket));
}

SocketStream::~SocketStream() = default;

void SocketStream::Attach(std::unique_ptr<AsyncSocket> socket) {
  // The assignment destroys the previous socket. With null the stream stays usable but detached:
  // GetState reports SS_CLOSED, and Read and Write fail with WSAENOTCONN.
  socket_ = std::move(socket);
  if (!socket_) return;
  socket_->SignalConnectEvent.connect(this, &SocketStream::OnConnectEvent);
  socket_->SignalReadEvent.connect(this, &SocketStream::OnReadEvent);
  socket_->SignalWriteEvent.connect(this, &SocketStream::OnWriteEvent);
  socket_->SignalCloseEvent.connect(this, &SocketStream::OnCloseEvent);
}

StreamState SocketStream::GetState() const {
  if (!socket_) return SS_CLOSED;
  switch (socket_->GetState()) {
    case Socket::CS_CONNECTING:
      return SS_OPENING;
    case Socket::CS_CONNECTED:
      return SS_OPEN;
    // Any state other than connecting or connected counts as closed.
    default:
      return SS_CLOSED;
  }
}

StreamResult SocketStream::Read(void* buffer, size_t buffer_len, size_t* read,
                                int* error) {
  if (!socket_) {
    if (error) *error = platform::WSAENOTCONN;
    return SR_ERROR;
  }
  int result = socket_->Recv(buffer, buffer_len);
  return MapResult(result, buffer_len, read, error, true);
}

StreamResult SocketStream::Write(const void* data, size_t data_len,
                                 size_t* written, int* error) {
  if (!socket_) {
    if (error) *error = platform::WSAENOTCONN;
    return SR_ERROR;
  }
  int result = socket_->Send(data, data_len);
  return MapResult(result, data_len, written, error, false);
}

StreamResult SocketStream::MapResult(int result, size_t length, size_t* count,
                                     int* error, bool zero_is_end) {
  // Zero bytes mean the end only for a read that had room for some. A read with |buffer_len| 0, or
  // a Send that took nothing, falls through to SR_SUCCESS with a count of 0. |count| is not
  // written at the end of the stream.
  if (result == 0 && length > 0 && zero_is_end) return SR_EOS;
  if (result >= 0) {
    if (count) *count = static_cast<size_t>(result);
    return SR_SUCCESS;
  }
  // Would-block must be sorted out before real errors; |error| and |count| are then left
  // untouched, so callers must go by the result alone.
  if (IsBlockingError(socket_->GetError())) return SR_BLOCK;
  if (error) *error = socket_->GetError();
  return SR_ERROR;
}

bool SocketStream::ReadEventFollowsAnyRead() const {
  return socket_ && socket_->ReadEventFollowsAnyRecv();
}

void SocketStream::Close() {
  // The socket object is kept, so GetState goes on asking it until Attach replaces it.
  if (socket_) socket_->Close();
}

void SocketStream::OnConnectEvent(AsyncSocket* /*socket*/) {
  // One event carries all three flags, so a listener can start reading and writing at once without
  // waiting for separate events.
  SignalEvent(this, SE_OPEN | SE_READ | SE_WRITE, 0);
}

void SocketStream::OnReadEvent(AsyncSocket* /*socket*/) {
  SignalEvent(this, SE_READ, 0);
}

void SocketStream::OnWriteEvent(AsyncSocket* /*socket*/) {
  SignalEvent(this, SE_WRITE, 0);
}

void SocketStream::OnCloseEvent(AsyncSocket* /*socket*/, int error) {
  // The socket's error is passed on unchanged; the other events report 0.
  SignalEvent(this, SE_CLOSE, error);
}

}  // namespace talk_base
