// Connecting, buffered writing, STARTTLS and the socket's events.
#include "net/xmpp/xmpp_socket.h"

#include <sys/socket.h>

#include <utility>

#include "net/base/thread.h"

XmppSocket::XmppSocket(const buzz::XmppClientSettings& settings)
    : ignore_bad_cert_(settings.ignore_bad_cert()) {
  std::unique_ptr<talk_base::SSLAdapter> adapter = talk_base::SSLAdapter::Create(
      talk_base::Thread::Current()->socketserver()->CreateAsyncSocket(SOCK_STREAM));
  if (!adapter) return;
  tls_ = adapter.get();
  socket_ = std::move(adapter);
  socket_->SignalReadEvent.connect(this, &XmppSocket::OnReadEvent);
  socket_->SignalWriteEvent.connect(this, &XmppSocket::OnWriteEvent);
  socket_->SignalConnectEvent.connect(this, &XmppSocket::OnConnectEvent);
  socket_->SignalCloseEvent.connect(this, &XmppSocket::OnCloseEvent);
}

XmppSocket::~XmppSocket() {
  Close();
  socket_.reset();
}

bool XmppSocket::Connect(const talk_base::SocketAddress& address) {
  if (!socket_) return false;
  // Stanzas are small and each waits for an answer: none should sit in the
  // kernel for the peer's delayed acknowledgement.
  socket_->SetOption(talk_base::Socket::OPT_NODELAY, 1);
  if (socket_->Connect(address) >= 0) return true;
  const int error = socket_->GetError();
  if (talk_base::IsBlockingError(error)) return true;
  // Kept: the caller reports why no connection was made.
  error_ = error;
  return false;
}

bool XmppSocket::Read(char* data, size_t capacity, size_t* count) {
  if (!socket_) return false;
  int received = socket_->Recv(data, capacity);
  if (received <= 0) return false;
  *count = static_cast<size_t>(received);
  return true;
}

bool XmppSocket::Write(const char* data, size_t length) {
  buffer_.WriteBytes(data, length);
  OnWriteEvent(socket_.get());
  return true;
}

size_t XmppSocket::unsent() {
  return buffer_.Length() + (tls_ != nullptr ? tls_->queued_output() : 0);
}

bool XmppSocket::Close() {
  if (!socket_ || state_ == STATE_CLOSED) return false;
  if (socket_->Close() != 0) return false;
  state_ = STATE_CLOSED;
  SignalClosed();
  return true;
}

bool XmppSocket::StartTls(const std::string& domain) {
  if (!tls_ || state_ != STATE_OPEN) return false;
  tls_->set_ignore_bad_cert(ignore_bad_cert_);
  if (tls_->StartSSL(domain, false) != 0) return false;
  state_ = STATE_TLS_CONNECTING;
  return true;
}

void XmppSocket::OnReadEvent(talk_base::AsyncSocket*) { SignalRead(); }

void XmppSocket::OnWriteEvent(talk_base::AsyncSocket*) {
  while (socket_ && buffer_.Length() > 0) {
    int sent = socket_->Send(buffer_.Data(), buffer_.Length());
    if (sent > 0) {
      buffer_.Shift(static_cast<size_t>(sent));
      continue;
    }
    int error = socket_->GetError();
    if (talk_base::IsBlockingError(error)) return;
    // Kept, so that the close reports why the connection failed.
    error_ = error;
    SignalClosed();
    return;
  }
  // The TLS layer tells of its write event once it has nothing queued.
  if (socket_ && unsent() == 0) SignalDrained();
}

void XmppSocket::OnConnectEvent(talk_base::AsyncSocket*) {
  if (state_ == STATE_TLS_CONNECTING) {
    state_ = STATE_TLS_OPEN;
    SignalTlsConnected();
    // Bytes written while the handshake ran, such as the new stream header.
    OnWriteEvent(socket_.get());
    return;
  }
  state_ = STATE_OPEN;
  SignalConnected();
}

void XmppSocket::OnCloseEvent(talk_base::AsyncSocket*, int error) {
  error_ = error;
  SignalClosed();
}
