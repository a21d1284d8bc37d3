// Adapters that stack on an asynchronous socket and hide a short handshake
// from their owner, who sees SignalConnectEvent only once it is through:
// the pseudo-TLS opening of SSL-TCP connections, the HTTP CONNECT tunnel and
// SOCKS5. A logging adapter hands each transfer to a trace hook.
#ifndef QUORVANE_NET_BASE_SOCKET_ADAPTERS_H_
#define QUORVANE_NET_BASE_SOCKET_ADAPTERS_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "net/base/async_socket_adapter.h"
#include "net/base/crypt_string.h"
#include "net/base/http_auth.h"
#include "net/base/socket_address.h"

namespace talk_base {

// Collects the handshake's incoming bytes until the subclass has seen
// enough; meanwhile the owner's Send and Recv would block.
class BufferedReadAdapter : public AsyncSocketAdapter {
 public:
  BufferedReadAdapter(std::unique_ptr<AsyncSocket> socket, size_t buffer_size);

  int Send(const void* data, size_t size) override;
  // Hands out what the handshake left over before reading the socket.
  int Recv(void* buffer, size_t size) override;

 protected:
  int DirectSend(const void* data, size_t size) { return AsyncSocketAdapter::Send(data, size); }
  void BufferInput(bool on) { buffering_ = on; }
  // Consumes what it can of |data|; |length| is left holding the bytes not
  // consumed, which the caller keeps at the front of the buffer.
  virtual void ProcessInput(char* data, size_t* length) = 0;
  // Stops buffering and tells the owner, then hands it the bytes that came
  // after the handshake (the adapter may be gone once this returns).
  void FinishHandshake();

  void OnReadEvent(AsyncSocket* socket) override;

 private:
  std::vector<char> buffer_;
  size_t data_length_ = 0;
  bool buffering_ = false;
};

// The fixed TLS-looking exchange with which SSL-TCP connections of the
// peer-to-peer transport begin; nothing after it is encrypted.
class AsyncSSLSocket : public BufferedReadAdapter {
 public:
  explicit AsyncSSLSocket(std::unique_ptr<AsyncSocket> socket);

  int Connect(const SocketAddress& addr) override;

 protected:
  void OnConnectEvent(AsyncSocket* socket) override;
  void ProcessInput(char* data, size_t* length) override;
};

// An HTTP CONNECT tunnel through a proxy, answering its authentication
// challenges. To port 80 no tunnel is made: the owner talks HTTP to the
// proxy itself.
class AsyncHttpsProxySocket : public BufferedReadAdapter {
 public:
  AsyncHttpsProxySocket(std::unique_ptr<AsyncSocket> socket, const std::string& user_agent,
                        const SocketAddress& proxy, const std::string& username,
                        const CryptString& password);
  ~AsyncHttpsProxySocket() override;

  // Connects to the proxy; |addr| is where the tunnel leads.
  int Connect(const SocketAddress& addr) override;
  // The tunnel's destination, not the proxy.
  SocketAddress GetRemoteAddress() const override;
  int Close() override;

 protected:
  void OnConnectEvent(AsyncSocket* socket) override;
  void OnCloseEvent(AsyncSocket* socket, int error) override;
  void ProcessInput(char* data, size_t* length) override;

 private:
  enum State {
    PS_LEADER = 0,          // reading the status line
    PS_AUTHENTICATE = 1,    // reading challenges
    PS_SKIP_HEADERS = 2,    // a retry follows this response
    PS_ERROR_HEADERS = 3,   // an error follows this response
    PS_TUNNEL_HEADERS = 4,  // the tunnel follows this response
    PS_SKIP_BODY = 5,
    PS_TUNNEL = 6,
    PS_WAIT_CLOSE = 7,      // the proxy closes before the retry
    PS_ERROR = 8,           // error or idle
  };

  void SendRequest();
  void ProcessLine(const char* line, size_t length);
  void EndResponse();
  void Error(int error);

  SocketAddress proxy_;
  SocketAddress dest_;
  std::string agent_;
  std::string user_;
  std::string headers_;  // added to the next request
  CryptString pass_;
  uint32_t content_length_ = 0;
  int defer_error_ = 0;
  bool expect_close_ = true;
  State state_ = PS_ERROR;
  std::unique_ptr<HttpAuthContext> context_;
};

// A SOCKS5 connection (RFC 1928), with user name and password (RFC 1929)
// when a user name is set. Names, passwords and host names longer than the
// protocol's 255 bytes make Connect fail (WSAEINVAL) before anything is
// sent.
class AsyncSocksProxySocket : public BufferedReadAdapter {
 public:
  AsyncSocksProxySocket(std::unique_ptr<AsyncSocket> socket, const SocketAddress& proxy,
                        const std::string& username, const CryptString& password);

  int Connect(const SocketAddress& addr) override;
  SocketAddress GetRemoteAddress() const override;

 protected:
  void OnConnectEvent(AsyncSocket* socket) override;
  void ProcessInput(char* data, size_t* length) override;

 private:
  enum State { SS_HELLO = 0, SS_AUTH = 1, SS_CONNECT = 2, SS_TUNNEL = 3, SS_ERROR = 4 };

  void SendAuth();
  void SendConnect();
  void Error(int error);

  SocketAddress proxy_;
  SocketAddress dest_;
  std::string user_;
  CryptString pass_;
  State state_ = SS_ERROR;
};

// What the logging adapter hands every transfer to; it traces nothing.
void TraceSocketTraffic(int level, const std::string& label, bool input, const char* data,
                        size_t length, bool hex_mode, uint32_t* state);

class LoggingSocketAdapter : public AsyncSocketAdapter {
 public:
  LoggingSocketAdapter(std::unique_ptr<AsyncSocket> socket, int level, const char* label,
                       bool hex_mode = false);

  int Send(const void* data, size_t size) override;
  int SendTo(const void* data, size_t size, const SocketAddress& addr) override;
  int Recv(void* buffer, size_t size) override;
  int RecvFrom(void* buffer, size_t size, SocketAddress* addr) override;

 private:
  int level_;
  std::string label_;
  bool hex_mode_;
  uint32_t state_ = 0;
};

}  // namespace talk_base

#endif  // QUORVANE_NET_BASE_SOCKET_ADAPTERS_H_
