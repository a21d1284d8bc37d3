// The base of every adapter that stacks on an asynchronous socket and
// presents itself as one: it owns the wrapped socket, forwards each
// operation to it and re-emits its events as its own.
#ifndef QUORVANE_NET_BASE_ASYNC_SOCKET_ADAPTER_H_
#define QUORVANE_NET_BASE_ASYNC_SOCKET_ADAPTER_H_

#include <memory>

#include "net/base/async_socket.h"

namespace talk_base {

class AsyncSocketAdapter : public AsyncSocket {
 public:
  explicit AsyncSocketAdapter(std::unique_ptr<AsyncSocket> socket);
  ~AsyncSocketAdapter() override;
  AsyncSocketAdapter(const AsyncSocketAdapter&) = delete;
  AsyncSocketAdapter& operator=(const AsyncSocketAdapter&) = delete;

  SocketAddress GetLocalAddress() const override;
  SocketAddress GetRemoteAddress() const override;
  int Bind(const SocketAddress& addr) override;
  int Connect(const SocketAddress& addr) override;
  int Send(const void* data, size_t size) override;
  int SendTo(const void* data, size_t size, const SocketAddress& addr) override;
  int Recv(void* buffer, size_t size) override;
  int RecvFrom(void* buffer, size_t size, SocketAddress* addr) override;
  int Listen(int backlog) override;
  std::unique_ptr<AsyncSocket> Accept(SocketAddress* addr) override;
  int Close() override;
  int GetError() const override;
  void SetError(int error) override;
  ConnState GetState() const override;
  int EstimateMTU(uint16_t* mtu) override;
  int SetOption(Option opt, int value) override;

 protected:
  // The wrapped socket's events; each re-emits its event from the adapter.
  virtual void OnConnectEvent(AsyncSocket* socket);
  virtual void OnReadEvent(AsyncSocket* socket);
  virtual void OnWriteEvent(AsyncSocket* socket);
  virtual void OnCloseEvent(AsyncSocket* socket, int error);

  AsyncSocket* socket() const { return socket_.get(); }

 private:
  std::unique_ptr<AsyncSocket> socket_;
};

}  // namespace talk_base

#endif  // QUORVANE_NET_BASE_ASYNC_SOCKET_ADAPTER_H_
