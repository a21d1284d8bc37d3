// Length-framed packets over a stream socket.
#include "net/base/async_tcp_socket.h"

#include <cstdint>
#include <cstring>
#include <utility>

#include "platform/socket_error.h"

namespace talk_base {
namespace {

constexpr size_t kHeaderSize = 2;

}  // namespace

AsyncTCPSocket::AsyncTCPSocket(std::unique_ptr<AsyncSocket> socket)
    : AsyncPacketSocket(std::move(socket)),
      in_buffer_(std::make_unique<char[]>(kBufferSize)),
      out_buffer_(std::make_unique<char[]>(kBufferSize)) {
  AsyncSocket* s = this->socket();
  s->SignalConnectEvent.connect(this, &AsyncTCPSocket::OnConnectEvent);
  s->SignalReadEvent.connect(this, &AsyncTCPSocket::OnReadEvent);
  s->SignalWriteEvent.connect(this, &AsyncTCPSocket::OnWriteEvent);
  s->SignalCloseEvent.connect(this, &AsyncTCPSocket::OnCloseEvent);
}

AsyncTCPSocket::~AsyncTCPSocket() = default;

int AsyncTCPSocket::Send(const void* data, size_t size) {
  if (size > kMaxPacketSize) {
    SetError(platform::WSAEMSGSIZE);
    return -1;
  }
  // Media and STUN would rather lose a packet than wait behind a slow link.
  if (out_length_ > 0) return static_cast<int>(size);

  out_buffer_[0] = static_cast<char>((size >> 8) & 0xFF);
  out_buffer_[1] = static_cast<char>(size & 0xFF);
  if (size > 0) std::memcpy(out_buffer_.get() + kHeaderSize, data, size);
  out_length_ = size + kHeaderSize;

  int result = Flush();
  if (result <= 0) {
    // Nothing left: the frame is forgotten and the socket's error tells why.
    out_length_ = 0;
    return result;
  }
  // The rest of a partly sent frame follows on write events.
  return static_cast<int>(size);
}

int AsyncTCPSocket::SendTo(const void* data, size_t size,
                           const SocketAddress& addr) {
  if (addr == GetRemoteAddress()) return Send(data, size);
  SetError(platform::WSAENOTCONN);
  return -1;
}

int AsyncTCPSocket::Flush() {
  // Goes on until the frame is out or the socket refuses: only a refused
  // send makes the socket ask for a write event, so stopping after a partial
  // send would leave the rest of the frame, and every packet after it,
  // waiting for an event that never comes.
  int total = 0;
  while (out_length_ > 0) {
    int sent = socket()->Send(out_buffer_.get(), out_length_);
    if (sent <= 0) return total > 0 ? total : sent;
    if (static_cast<size_t>(sent) > out_length_) return -1;
    std::memmove(out_buffer_.get(), out_buffer_.get() + sent,
                 out_length_ - static_cast<size_t>(sent));
    out_length_ -= static_cast<size_t>(sent);
    total += sent;
  }
  return total;
}

void AsyncTCPSocket::ProcessInput(char* data, size_t& length) {
  SocketAddress remote = GetRemoteAddress();
  while (length >= kHeaderSize) {
    size_t packet_size = (static_cast<size_t>(static_cast<uint8_t>(data[0])) << 8) |
                         static_cast<uint8_t>(data[1]);
    size_t frame_size = packet_size + kHeaderSize;
    if (length < frame_size) return;
    SignalReadPacket(data + kHeaderSize, packet_size, remote, this);
    length -= frame_size;
    if (length > 0) std::memmove(data, data + frame_size, length);
  }
}

void AsyncTCPSocket::OnConnectEvent(AsyncSocket* /*socket*/) {
  SignalConnect(this);
}

void AsyncTCPSocket::OnReadEvent(AsyncSocket* socket) {
  int received =
      socket->Recv(in_buffer_.get() + in_length_, kBufferSize - in_length_);
  // Would-block and errors: the next read event tries again.
  if (received < 0) return;
  in_length_ += static_cast<size_t>(received);
  ProcessInput(in_buffer_.get(), in_length_);
  // A full buffer holds no frame that could still complete: drop it rather
  // than stall the connection.
  if (in_length_ >= kBufferSize) in_length_ = 0;
}

void AsyncTCPSocket::OnWriteEvent(AsyncSocket* /*socket*/) {
  if (out_length_ > 0) Flush();
}

void AsyncTCPSocket::OnCloseEvent(AsyncSocket* /*socket*/, int error) {
  SignalClose(this, error);
}

}  // namespace talk_base
