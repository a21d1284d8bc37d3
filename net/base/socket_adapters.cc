// The handshakes of the pseudo-TLS, HTTP CONNECT and SOCKS5 adapters.
#include "net/base/socket_adapters.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "platform/secret_text.h"
#include "platform/socket_error.h"

namespace talk_base {
namespace {

// Every buffered adapter's handshake fits in this.
constexpr size_t kBufferSize = 1024;

// The pseudo-TLS client hello: a version-2-format hello for TLS 1.0 with 15
// cipher specs, no session id and a fixed 16-byte challenge.
constexpr unsigned char kSslClientHello[] = {
    0x80, 0x46, 0x01, 0x03, 0x01, 0x00, 0x2d, 0x00, 0x00, 0x00, 0x10, 0x01, 0x00, 0x80, 0x03,
    0x00, 0x80, 0x07, 0x00, 0xc0, 0x06, 0x00, 0x40, 0x02, 0x00, 0x80, 0x04, 0x00, 0x80, 0x00,
    0x00, 0x04, 0x00, 0xfe, 0xff, 0x00, 0x00, 0x0a, 0x00, 0xfe, 0xfe, 0x00, 0x00, 0x09, 0x00,
    0x00, 0x64, 0x00, 0x00, 0x62, 0x00, 0x00, 0x03, 0x00, 0x00, 0x06, 0x1f, 0x17, 0x0c, 0xa6,
    0x2f, 0x00, 0x78, 0xfc, 0x46, 0x55, 0x2e, 0xb1, 0x83, 0x39, 0xf1, 0xea,
};

// The server hello that must come back: a TLS 1.0 handshake record with a
// fixed random, session id and cipher suite 0x0004.
constexpr unsigned char kSslServerHello[] = {
    0x16, 0x03, 0x01, 0x00, 0x4a, 0x02, 0x00, 0x00, 0x46, 0x03, 0x01, 0x42, 0x85, 0x45, 0xa7,
    0x27, 0xa9, 0x5d, 0xa0, 0xb3, 0xc5, 0xe7, 0x53, 0xda, 0x48, 0x2b, 0x3f, 0xc6, 0x5a, 0xca,
    0x89, 0xc1, 0x58, 0x52, 0xa1, 0x78, 0x3c, 0x5b, 0x17, 0x46, 0x00, 0x85, 0x3f, 0x20, 0x0e,
    0xd3, 0x06, 0x72, 0x5b, 0x5b, 0x1b, 0x5f, 0x15, 0xac, 0x13, 0xf9, 0x88, 0x53, 0x9d, 0x9b,
    0xe8, 0x3d, 0x7b, 0x0c, 0x30, 0x32, 0x6e, 0x38, 0x4d, 0xa2, 0x75, 0x57, 0x41, 0x6c, 0x34,
    0x5c, 0x00, 0x04, 0x00,
};

static_assert(sizeof(kSslClientHello) == 72);
static_assert(sizeof(kSslServerHello) == 79);

// SOCKS5 and its user/password sub-negotiation write lengths in one byte.
constexpr size_t kMaxSocksField = 255;

// The line points into a receive buffer and has no terminator, so its length is checked before the
// comparison reads prefix_length bytes.
bool StartsWithIgnoreCase(const char* line, size_t length, const char* prefix) {
  size_t prefix_length = std::strlen(prefix);
  return length >= prefix_length && strncasecmp(line, prefix, prefix_length) == 0;
}

// A proxy's Content-Length, read as decimal whatever its leading digits
// look like; anything else counts as no body.
uint32_t ParseContentLength(const char* text, size_t length) {
  // strtoull needs a terminated string, so the text is copied first.
  std::string value(text, length);
  size_t begin = value.find_first_not_of(" \t");
  // The first character must be a digit because strtoull would also take a sign: "-5" gives 0 here
  // instead of a huge wrapped value.
  if (begin == std::string::npos || value[begin] < '0' || value[begin] > '9') return 0;
  errno = 0;
  char* end = nullptr;
  unsigned long long parsed = std::strtoull(value.c_str() + begin, &end, 10);
  // Out-of-range values count as no body too: 4294967296 is one above UINT32_MAX and gives 0.
  if (errno != 0 || parsed > UINT32_MAX) return 0;
  return static_cast<uint32_t>(parsed);
}

}  // namespace

// BufferedReadAdapter

BufferedReadAdapter::BufferedReadAdapter(std::unique_ptr<AsyncSocket> socket, size_t buffer_size)
    : AsyncSocketAdapter(std::move(socket)), buffer_(buffer_size) {}

// While a handshake runs, the owner's data is turned away as would-block so that it cannot mix
// with the handshake, whose own messages go out through DirectSend.
int BufferedReadAdapter::Send(const void* data, size_t size) {
  if (buffering_) {
    socket()->SetError(platform::WSAEWOULDBLOCK);
    return -1;
  }
  return AsyncSocketAdapter::Send(data, size);
}

// Hands out bytes left behind by the handshake before reading the socket, which keeps the stream
// in order. With 10 bytes kept and a size of 4, the call returns 4 and moves the other 6 to the
// front.
int BufferedReadAdapter::Recv(void* buffer, size_t size) {
  if (buffering_) {
    socket()->SetError(platform::WSAEWOULDBLOCK);
    return -1;
  }
  size_t read = 0;
  if (data_length_ > 0) {
    read = std::min(size, data_length_);
    std::memcpy(buffer, buffer_.data(), read);
    data_length_ -= read;
    std::memmove(buffer_.data(), buffer_.data() + read, data_length_);
    buffer = static_cast<char*>(buffer) + read;
    size -= read;
  }
  // A request met in full by the kept bytes does not touch the socket.
  if (size == 0) return static_cast<int>(read);
  int result = AsyncSocketAdapter::Recv(buffer, size);
  if (result > 0) return static_cast<int>(read) + result;
  // Bytes already copied win over a failed or empty socket read: 6 kept bytes followed by
  // would-block return 6, not -1.
  return read > 0 ? static_cast<int>(read) : result;
}

// Collects handshake input and lets the subclass's ProcessInput take complete units from it. Once
// buffering is off, the event passes straight to the owner.
void BufferedReadAdapter::OnReadEvent(AsyncSocket* socket) {
  if (!buffering_) {
    AsyncSocketAdapter::OnReadEvent(socket);
    return;
  }
  // A full buffer without a complete unit will never complete.
  if (data_length_ >= buffer_.size()) data_length_ = 0;
  // Reads from the wrapped socket, as this adapter's own Recv answers would-block while buffering.
  int received = socket->Recv(buffer_.data() + data_length_, buffer_.size() - data_length_);
  if (received <= 0) return;  // a close or failure arrives as its own event
  data_length_ += static_cast<size_t>(received);
  // The length goes by pointer: ProcessInput lowers it by what it used and moves the rest to the
  // front, where the next read appends.
  ProcessInput(buffer_.data(), &data_length_);
}

void BufferedReadAdapter::FinishHandshake() {
  // Buffering ends before the signals, so that a slot can call Send and Recv at once.
  BufferInput(false);
  const bool leftover = data_length_ > 0;
  SignalConnectEvent(this);
  // Bytes that came in behind the last handshake reply have already left the socket, which may
  // raise no further event for them, so the owner is told here.
  if (leftover) SignalReadEvent(this);
}

// AsyncSSLSocket

AsyncSSLSocket::AsyncSSLSocket(std::unique_ptr<AsyncSocket> socket)
    : BufferedReadAdapter(std::move(socket), kBufferSize) {}

// Buffering starts before the connection does, so no reply can reach the owner ahead of the
// handshake.
int AsyncSSLSocket::Connect(const SocketAddress& addr) {
  BufferInput(true);
  return BufferedReadAdapter::Connect(addr);
}

// The owner is not told yet: its connect event comes from FinishHandshake, after the server's
// hello has been checked.
void AsyncSSLSocket::OnConnectEvent(AsyncSocket* /*socket*/) {
  DirectSend(kSslClientHello, sizeof(kSslClientHello));
}

void AsyncSSLSocket::ProcessInput(char* data, size_t* length) {
  // A partial hello stays in the buffer, and the check runs again when more has arrived.
  if (*length < sizeof(kSslServerHello)) return;
  // The reply is fixed, so one differing byte ends the attempt: the socket is closed and the owner
  // gets a close event with error 0 instead of a connect event.
  if (std::memcmp(data, kSslServerHello, sizeof(kSslServerHello)) != 0) {
    *length = 0;
    BufferInput(false);
    Close();
    SignalCloseEvent(this, 0);
    return;
  }
  *length -= sizeof(kSslServerHello);
  // Data behind the hello belongs to the owner: of 100 bytes received, the last 21 move to the
  // front for Recv.
  std::memmove(data, data + sizeof(kSslServerHello), *length);
  FinishHandshake();
}

// AsyncHttpsProxySocket

AsyncHttpsProxySocket::AsyncHttpsProxySocket(std::unique_ptr<AsyncSocket> socket,
                                             const std::string& user_agent,
                                             const SocketAddress& proxy,
                                             const std::string& username,
                                             const CryptString& password)
    : BufferedReadAdapter(std::move(socket), kBufferSize),
      proxy_(proxy),
      agent_(user_agent),
      user_(username),
      pass_(password) {}

AsyncHttpsProxySocket::~AsyncHttpsProxySocket() = default;

int AsyncHttpsProxySocket::Connect(const SocketAddress& addr) {
  dest_ = addr;
  // Port 80 needs no tunnel: the owner talks to the proxy directly, so nothing is buffered. For
  // other ports, input is held back until the CONNECT exchange is over.
  BufferInput(dest_.GetPort() != 80);
  return BufferedReadAdapter::Connect(proxy_);
}

// Reports the destination, not the proxy, so a caller comparing it with the server it asked for,
// as ReuseSocketPool does, finds a match.
SocketAddress AsyncHttpsProxySocket::GetRemoteAddress() const { return dest_; }

// Drops the pending answer and the authentication context along with the connection. PS_ERROR
// tells a ProcessInput further up the stack that the adapter was closed beneath it.
int AsyncHttpsProxySocket::Close() {
  headers_.clear();
  state_ = PS_ERROR;
  context_.reset();
  return BufferedReadAdapter::Close();
}

void AsyncHttpsProxySocket::OnConnectEvent(AsyncSocket* /*socket*/) {
  if (dest_.GetPort() == 80) {
    state_ = PS_TUNNEL;
    SignalConnectEvent(this);
    return;
  }
  SendRequest();
}

void AsyncHttpsProxySocket::OnCloseEvent(AsyncSocket* socket, int error) {
  // Only a clean close in this state leads to a reconnect; otherwise the close goes on to the
  // owner.
  if (state_ == PS_WAIT_CLOSE && error == 0) {
    // The proxy announced the close after its challenge: the answer goes
    // out on a new connection.
    state_ = PS_ERROR;
    Connect(dest_);
    return;
  }
  BufferedReadAdapter::OnCloseEvent(socket, error);
}

void AsyncHttpsProxySocket::SendRequest() {
  std::string request = "CONNECT " + dest_.ToString() + " HTTP/1.0\r\n";
  request += "User-Agent: " + agent_ + "\r\n";
  request += "Host: " + dest_.HostAsString() + "\r\n";
  request += "Content-Length: 0\r\n";
  request += "Proxy-Connection: Keep-Alive\r\n";
  // Empty on the first attempt; after a 407 it holds the Proxy-Authorization line that ProcessLine
  // prepared.
  request += headers_;
  request += "\r\n";
  DirectSend(request.data(), request.size());
  // The proxy is assumed to close after its reply unless a keep-alive header says otherwise;
  // ProcessLine then clears the flag.
  expect_close_ = true;
  state_ = PS_LEADER;
  content_length_ = 0;
  // An answer goes out once; a further challenge has to produce a new one.
  headers_.clear();
}

// Walks the reply line by line while the state is below PS_TUNNEL. pos is the scan position and
// start the beginning of the first unfinished line, so a line cut off by the end of the input
// stays buffered and is scanned again with the next read.
void AsyncHttpsProxySocket::ProcessInput(char* data, size_t* length) {
  size_t start = 0;
  size_t pos = 0;
  while (state_ < PS_TUNNEL && pos < *length) {
    if (state_ == PS_SKIP_BODY) {
      // The body is skipped by count, not by line, and may span several reads: with 500 bytes to
      // skip and 200 at hand, content_length_ drops to 300.
      size_t skip = std::min<size_t>(*length - pos, content_length_);
      pos += skip;
      start = pos;
      content_length_ -= static_cast<uint32_t>(skip);
      // May send the next request on this connection, which puts the state back to PS_LEADER; the
      // loop then reads what follows as a new reply.
      if (content_length_ == 0) EndResponse();
      continue;
    }
    if (data[pos++] != '\n') continue;
    size_t line_length = pos - 1 - start;
    // Lines may end in "\r\n" or a bare "\n"; either way ProcessLine sees the text alone, and a
    // blank line has length 0.
    if (line_length > 0 && data[start + line_length - 1] == '\r') --line_length;
    ProcessLine(data + start, line_length);
    start = pos;
  }
  if (state_ == PS_ERROR) return;  // closed by an error: the owner knows
  if (state_ == PS_WAIT_CLOSE) {
    // Whatever else this connection sent is of no use to the next one.
    *length = 0;
    // Closes the wrapped socket only. The adapter's own Close would clear headers_ and context_,
    // which the request on the new connection still needs.
    socket()->Close();
    OnCloseEvent(socket(), 0);
    return;
  }
  *length -= start;
  // What follows the blank line of a 200 reply is tunnel data, so it is kept for the owner before
  // FinishHandshake announces the connection.
  std::memmove(data, data + start, *length);
  if (state_ == PS_TUNNEL) FinishHandshake();
}

void AsyncHttpsProxySocket::ProcessLine(const char* line, size_t length) {
  if (length == 0) {
    // A blank line ends the headers, and the state chosen by the earlier lines decides what
    // follows: open the tunnel, report the deferred error, or finish a 407 reply before answering
    // it.
    switch (state_) {
      case PS_TUNNEL_HEADERS:
        state_ = PS_TUNNEL;
        break;
      case PS_ERROR_HEADERS:
        Error(defer_error_);
        break;
      case PS_SKIP_HEADERS:
        if (content_length_ > 0) {
          state_ = PS_SKIP_BODY;
        } else {
          EndResponse();
        }
        break;
      default:
        // No status, or a 407 without a challenge we could answer.
        Error(0);
        break;
    }
    return;
  }

  if (state_ == PS_LEADER) {
    std::string text(line, length);
    unsigned long code = 0;
    // The version numbers are matched but not stored, so a good status line counts as one
    // conversion: "HTTP/1.1 407 Denied" returns 1 and sets code to 407.
    if (std::sscanf(text.c_str(), "HTTP/%*u.%*u %lu", &code) != 1) {
      Error(0);
      return;
    }
    if (code == 200) {
      state_ = PS_TUNNEL_HEADERS;
    } else if (code == 407) {
      state_ = PS_AUTHENTICATE;
    } else {
      defer_error_ = 0;
      // The failure is only noted here; Error runs at the blank line that ends the headers.
      state_ = PS_ERROR_HEADERS;
    }
    return;
  }

  static constexpr char kChallenge[] = "Proxy-Authenticate:";
  // Challenges are looked at only until one changes the state. HAR_IGNORE leaves it at
  // PS_AUTHENTICATE, so a proxy offering several schemes gets each header tried in turn.
  if (state_ == PS_AUTHENTICATE && StartsWithIgnoreCase(line, length, kChallenge)) {
    const size_t skip = sizeof(kChallenge) - 1;
    std::string response, scheme;
    switch (AnswerAuthChallenge(line + skip, length - skip, proxy_, "CONNECT", "/", user_, pass_,
                                &context_, &response, &scheme)) {
      case HAR_RESPONSE:
        // The answer waits here until the rest of the 407 reply has been read; SendRequest then
        // adds it to the repeated CONNECT.
        headers_ = "Proxy-Authorization: " + response + "\r\n";
        state_ = PS_SKIP_HEADERS;
        break;
      case HAR_CREDENTIALS:
        // Gives the owner an access error, which sets refused or missing credentials apart from
        // the other proxy failures, reported as 0.
        defer_error_ = platform::WSAEACCES;
        state_ = PS_ERROR_HEADERS;
        break;
      case HAR_ERROR:
        defer_error_ = 0;
        state_ = PS_ERROR_HEADERS;
        break;
      case HAR_IGNORE:
        break;
    }
    return;
  }

  static constexpr char kContentLength[] = "Content-Length:";
  // Checked in any state after the status line, so the length is known whether its header comes
  // before or after the challenge.
  if (StartsWithIgnoreCase(line, length, kContentLength)) {
    const size_t skip = sizeof(kContentLength) - 1;
    content_length_ = ParseContentLength(line + skip, length - skip);
  } else if (StartsWithIgnoreCase(line, length, "Proxy-Connection: Keep-Alive")) {
    expect_close_ = false;
  }
}

void AsyncHttpsProxySocket::EndResponse() {
  if (!expect_close_) {
    // The connection stays open, so the answer to the challenge goes out on it.
    SendRequest();
    return;
  }
  // ProcessInput sees this state after its loop, closes the socket and reconnects through
  // OnCloseEvent.
  state_ = PS_WAIT_CLOSE;
}

void AsyncHttpsProxySocket::Error(int error) {
  BufferInput(false);
  Close();
  // Set after Close so that closing cannot replace the error the owner is about to read.
  SetError(error);
  SignalCloseEvent(this, error);
}

// AsyncSocksProxySocket

AsyncSocksProxySocket::AsyncSocksProxySocket(std::unique_ptr<AsyncSocket> socket,
                                             const SocketAddress& proxy,
                                             const std::string& username,
                                             const CryptString& password)
    : BufferedReadAdapter(std::move(socket), kBufferSize),
      proxy_(proxy),
      user_(username),
      pass_(password) {}

int AsyncSocksProxySocket::Connect(const SocketAddress& addr) {
  // One length byte each: a longer field cannot be sent as it is, and cut
  // short it would name someone else.
  if (user_.size() > kMaxSocksField || pass_.GetLength() > kMaxSocksField ||
      (addr.IsUnresolved() && addr.hostname().size() > kMaxSocksField)) {
    SetError(platform::WSAEINVAL);
    return -1;
  }
  // Stored only after the length checks, so a refused call leaves the previous destination in
  // place.
  dest_ = addr;
  BufferInput(true);
  return BufferedReadAdapter::Connect(proxy_);
}

SocketAddress AsyncSocksProxySocket::GetRemoteAddress() const { return dest_; }

void AsyncSocksProxySocket::OnConnectEvent(AsyncSocket* /*socket*/) {
  static constexpr unsigned char kNoAuth[] = {0x05, 0x01, 0x00};
  static constexpr unsigned char kUserAuth[] = {0x05, 0x02, 0x00, 0x02};
  // Without a user name only "no authentication" is offered. With one, both methods are, and the
  // proxy picks.
  if (user_.empty()) {
    DirectSend(kNoAuth, sizeof(kNoAuth));
  } else {
    DirectSend(kUserAuth, sizeof(kUserAuth));
  }
  state_ = SS_HELLO;
}

// Takes as many complete replies as the buffer holds, each one triggering the next request.
// consumed counts the bytes of finished replies.
void AsyncSocksProxySocket::ProcessInput(char* data, size_t* length) {
  // Viewed as unsigned so that a length byte above 127, such as 200, is not read as negative.
  const auto* bytes = reinterpret_cast<const unsigned char*>(data);
  size_t consumed = 0;
  while (state_ < SS_TUNNEL) {
    const size_t available = *length - consumed;
    const unsigned char* reply = bytes + consumed;
    if (state_ == SS_HELLO || state_ == SS_AUTH) {
      if (available < 2) break;
      consumed += 2;
      // The second byte is the method chosen: 0 goes straight to the connect request, 2 sends the
      // user name and password first, and another value, such as 0xFF for none acceptable, ends
      // the attempt.
      if (state_ == SS_HELLO) {
        if (reply[0] != 0x05) return Error(0);
        if (reply[1] == 0x00) {
          SendConnect();
        } else if (reply[1] == 0x02) {
          SendAuth();
        } else {
          return Error(0);
        }
      } else {
        // Refused credentials are reported as an access error, unlike the other failures here,
        // which carry 0.
        if (reply[0] != 0x01 || reply[1] != 0x00) return Error(platform::WSAEACCES);
        SendConnect();
      }
      continue;
    }
    // SS_CONNECT: version, reply, reserved, address type, bound address.
    if (available < 4) break;
    if (reply[0] != 0x05 || reply[1] != 0x00) return Error(0);
    size_t needed;
    // The bound address is measured only to step over it: 10 bytes in all for IPv4, 22 for IPv6,
    // and for a 9-letter name 4 + 1 + 9 + 2 = 16.
    switch (reply[3]) {
      case 0x01:
        needed = 4 + 4 + 2;
        break;
      case 0x03:
        if (available < 5) return;  // wait for the name's length
        needed = 4 + 1 + reply[4] + 2;
        break;
      case 0x04:
        needed = 4 + 16 + 2;
        break;
      default:
        return Error(0);
    }
    // Stopping short keeps the unfinished reply at the front of the buffer until more arrives.
    if (available < needed) break;
    consumed += needed;
    state_ = SS_TUNNEL;
  }
  *length -= consumed;
  std::memmove(data, data + consumed, *length);
  if (state_ == SS_TUNNEL) FinishHandshake();
}

void AsyncSocksProxySocket::SendAuth() {
  // The password is in the clear only in this buffer, wiped when it goes.
  const size_t password_length = pass_.GetLength();
  // Three bytes hold the version and the two lengths, and one is spare: a 5-character user and an
  // 8-character password need 17 bytes, of which 16 are sent.
  platform::SecretText request(3 + user_.size() + password_length + 1);
  char* out = request.data();
  *out++ = 0x01;
  *out++ = static_cast<char>(user_.size());
  std::memcpy(out, user_.data(), user_.size());
  out += user_.size();
  *out++ = static_cast<char>(password_length);
  pass_.CopyTo(out, true);  // the terminator is the buffer's spare byte
  DirectSend(request.data(), request.size() - 1);
  state_ = SS_AUTH;
}

void AsyncSocksProxySocket::SendConnect() {
  std::string request = {0x05, 0x01, 0x00};
  // An unresolved name is sent as it is, leaving the lookup to the proxy; otherwise the four
  // address bytes go out.
  if (dest_.IsUnresolved()) {
    const std::string& host = dest_.hostname();
    request += '\x03';
    request += static_cast<char>(host.size());
    request += host;
  } else {
    const uint32_t ip = dest_.GetIP();
    request += '\x01';
    // Highest byte first, as SOCKS5 expects: 0x7F000001 goes out as 7F 00 00 01.
    request += static_cast<char>(ip >> 24);
    request += static_cast<char>(ip >> 16);
    request += static_cast<char>(ip >> 8);
    request += static_cast<char>(ip);
  }
  // The port is big-endian as well: 443 is 0x01BB and becomes 01 BB.
  request += static_cast<char>(dest_.GetPort() >> 8);
  request += static_cast<char>(dest_.GetPort() & 0xff);
  DirectSend(request.data(), request.size());
  state_ = SS_CONNECT;
}

void AsyncSocksProxySocket::Error(int error) {
  // Leaves the handshake states first, so the state already shows the failure when the owner's
  // close slot runs.
  state_ = SS_ERROR;
  BufferInput(false);
  Close();
  SetError(error);
  SignalCloseEvent(this, error);
}

// LoggingSocketAdapter

void TraceSocketTraffic(int /*level*/, const std::string& /*label*/, bool /*input*/,
                        const char* /*data*/, size_t /*length*/, bool /*hex_mode*/,
                        uint32_t* /*state*/) {}

LoggingSocketAdapter::LoggingSocketAdapter(std::unique_ptr<AsyncSocket> socket, int level,
                                           const char* label, bool hex_mode)
    : AsyncSocketAdapter(std::move(socket)),
      level_(level),
      label_(std::string("[") + label + "]"),
      hex_mode_(hex_mode) {}

int LoggingSocketAdapter::Send(const void* data, size_t size) {
  int result = AsyncSocketAdapter::Send(data, size);
  // Only bytes the socket took are traced: if 60 of 100 were sent, the trace gets 60, and the
  // caller sends and traces the rest later.
  if (result > 0) {
    TraceSocketTraffic(level_, label_, false, static_cast<const char*>(data),
                       static_cast<size_t>(result), hex_mode_, &state_);
  }
  return result;
}

int LoggingSocketAdapter::SendTo(const void* data, size_t size, const SocketAddress& addr) {
  int result = AsyncSocketAdapter::SendTo(data, size, addr);
  if (result > 0) {
    TraceSocketTraffic(level_, label_, false, static_cast<const char*>(data),
                       static_cast<size_t>(result), hex_mode_, &state_);
  }
  return result;
}

int LoggingSocketAdapter::Recv(void* buffer, size_t size) {
  // The read comes first, since the buffer has nothing to trace until it returns; failures and
  // closes pass through untraced.
  int result = AsyncSocketAdapter::Recv(buffer, size);
  if (result > 0) {
    TraceSocketTraffic(level_, label_, true, static_cast<const char*>(buffer),
                       static_cast<size_t>(result), hex_mode_, &state_);
  }
  return result;
}

int LoggingSocketAdapter::RecvFrom(void* buffer, size_t size, SocketAddress* addr) {
  int result = AsyncSocketAdapter::RecvFrom(buffer, size, addr);
  if (result > 0) {
    // The trace gets the payload but not the sender; state_ is the same one the other three calls
    // pass.
    TraceSocketTraffic(level_, label_, true, static_cast<const char*>(buffer),
                       static_cast<size_t>(result), hex_mode_, &state_);
  }
  return result;
}

}  // namespace talk_base
