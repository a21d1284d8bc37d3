// The XMPP client's connection on the base runtime: a stream socket of the
// thread's socket server inside a TLS adapter, with an output buffer for
// what the socket cannot take yet. The adapter is there whatever the
// account's TLS choice: a server that offers STARTTLS is always asked for it,
// and the stream must then really be secured.
#ifndef QUORVANE_NET_XMPP_XMPP_SOCKET_H_
#define QUORVANE_NET_XMPP_XMPP_SOCKET_H_

#include <memory>
#include <string>

#include "net/base/async_socket.h"
#include "net/base/byte_buffer.h"
#include "net/base/sigslot.h"
#include "net/base/ssl_adapter.h"
#include "net/xmpp/async_socket.h"
#include "net/xmpp/xmpp_client_settings.h"

class XmppSocket : public buzz::AsyncSocket, public sigslot::has_slots {
 public:
  // Made on the thread whose socket server will deliver its events.
  explicit XmppSocket(const buzz::XmppClientSettings& settings);
  ~XmppSocket() override;

  State state() override { return state_; }
  Error error() override { return ERROR_NONE; }
  int GetError() override { return error_; }

  bool Connect(const talk_base::SocketAddress& address) override;
  bool Read(char* data, size_t capacity, size_t* count) override;
  // Always takes the bytes: what the socket refuses now leaves on its next
  // write event.
  bool Write(const char* data, size_t length) override;
  // The bytes waiting here and in the TLS layer.
  size_t unsent() override;
  bool Close() override;
  bool StartTls(const std::string& domain) override;

  // Bytes written and not yet taken by the socket.
  size_t buffered() const { return buffer_.Length(); }

 private:
  void OnReadEvent(talk_base::AsyncSocket* socket);
  void OnWriteEvent(talk_base::AsyncSocket* socket);
  void OnConnectEvent(talk_base::AsyncSocket* socket);
  void OnCloseEvent(talk_base::AsyncSocket* socket, int error);

  std::unique_ptr<talk_base::AsyncSocket> socket_;
  // The adapter socket_ is, or null when no socket could be made.
  talk_base::SSLAdapter* tls_ = nullptr;
  State state_ = STATE_CLOSED;
  talk_base::ByteBuffer buffer_;
  bool ignore_bad_cert_;
  int error_ = 0;
};

#endif  // QUORVANE_NET_XMPP_XMPP_SOCKET_H_
