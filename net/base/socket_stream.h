// An asynchronous socket (or an adapter stacked on one) seen as a stream:
// socket events become stream events and would-block becomes SR_BLOCK, so
// that the HTTP engine can run over a TCP connection.
#ifndef QUORVANE_NET_BASE_SOCKET_STREAM_H_
#define QUORVANE_NET_BASE_SOCKET_STREAM_H_

#include <cstddef>
#include <memory>

#include "net/base/async_socket.h"
#include "net/base/sigslot.h"
#include "net/base/stream.h"

namespace talk_base {

class SocketStream : public StreamInterface, public sigslot::has_slots {
 public:
  // |socket| may be null.
  explicit SocketStream(std::unique_ptr<AsyncSocket> socket);
  ~SocketStream() override;

  // Deletes the current socket, whose events then stop, and takes |socket|.
  void Attach(std::unique_ptr<AsyncSocket> socket);
  AsyncSocket* GetSocket() const { return socket_.get(); }

  StreamState GetState() const override;
  StreamResult Read(void* buffer, size_t buffer_len, size_t* read,
                    int* error) override;
  StreamResult Write(const void* data, size_t data_len, size_t* written,
                     int* error) override;
  void Close() override;
  bool ReadEventFollowsAnyRead() const override;

 private:
  StreamResult MapResult(int result, size_t length, size_t* count, int* error,
                         bool zero_is_end);

  void OnConnectEvent(AsyncSocket* socket);
  void OnReadEvent(AsyncSocket* socket);
  void OnWriteEvent(AsyncSocket* socket);
  void OnCloseEvent(AsyncSocket* socket, int error);

  std::unique_ptr<AsyncSocket> socket_;
};

}  // namespace talk_base

#endif  // QUORVANE_NET_BASE_SOCKET_STREAM_H_
