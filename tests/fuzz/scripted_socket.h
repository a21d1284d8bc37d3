// A stand-in for the TCP connection under a proxy adapter in the fuzz
// targets: connecting always blocks until the driver says it is through,
// everything sent is swallowed, and received bytes come from the fuzz
// input in pieces whose sizes the input itself chooses.
#ifndef QUORVANE_TESTS_FUZZ_SCRIPTED_SOCKET_H_
#define QUORVANE_TESTS_FUZZ_SCRIPTED_SOCKET_H_

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

#include "net/base/async_socket.h"
#include "platform/socket_error.h"

namespace fuzzing {

class ScriptedSocket : public talk_base::AsyncSocket {
 public:
  ScriptedSocket(const uint8_t* data, size_t size, uint8_t seed)
      : data_(data), size_(size), seed_(seed) {}

  talk_base::SocketAddress GetLocalAddress() const override { return {}; }
  talk_base::SocketAddress GetRemoteAddress() const override { return remote_; }
  int Bind(const talk_base::SocketAddress&) override { return 0; }
  int Connect(const talk_base::SocketAddress& addr) override {
    remote_ = addr;
    state_ = CS_CONNECTING;
    ++connects_;
    error_ = platform::WSAEWOULDBLOCK;
    return -1;
  }
  int Send(const void*, size_t size) override {
    if (state_ != CS_CONNECTED) {
      error_ = platform::WSAENOTCONN;
      return -1;
    }
    sent_ += size;
    return static_cast<int>(size);
  }
  int SendTo(const void* data, size_t size, const talk_base::SocketAddress&) override {
    return Send(data, size);
  }
  int Recv(void* buffer, size_t size) override {
    if (state_ != CS_CONNECTED || position_ >= size_ || size == 0) {
      error_ = platform::WSAEWOULDBLOCK;
      return -1;
    }
    seed_ = static_cast<uint8_t>(seed_ * 37 + 11);
    size_t piece = (seed_ & 7) == 0 ? size_ : 1 + seed_ % 48;
    size_t n = std::min({piece, size, size_ - position_});
    std::memcpy(buffer, data_ + position_, n);
    position_ += n;
    return static_cast<int>(n);
  }
  int RecvFrom(void* buffer, size_t size, talk_base::SocketAddress*) override {
    return Recv(buffer, size);
  }
  int Listen(int) override { return -1; }
  std::unique_ptr<talk_base::AsyncSocket> Accept(talk_base::SocketAddress*) override {
    return nullptr;
  }
  int Close() override {
    state_ = CS_CLOSED;
    return 0;
  }
  int GetError() const override { return error_; }
  void SetError(int error) override { error_ = error; }
  ConnState GetState() const override { return state_; }
  int EstimateMTU(uint16_t*) override { return -1; }
  int SetOption(Option, int) override { return 0; }

  // The driver's side.
  bool drained() const { return position_ >= size_; }
  int connects() const { return connects_; }
  void FinishConnect() {
    state_ = CS_CONNECTED;
    SignalConnectEvent(this);
  }

 private:
  const uint8_t* data_;
  size_t size_;
  uint8_t seed_;
  size_t position_ = 0;
  size_t sent_ = 0;
  int connects_ = 0;
  int error_ = 0;
  ConnState state_ = CS_CLOSED;
  talk_base::SocketAddress remote_;
};

// Plays the owner of an adapter: reads whatever the tunnel hands up.
class TunnelOwner : public sigslot::has_slots {
 public:
  explicit TunnelOwner(talk_base::AsyncSocket* adapter) : adapter_(adapter) {
    adapter->SignalConnectEvent.connect(this, &TunnelOwner::OnConnect);
    adapter->SignalReadEvent.connect(this, &TunnelOwner::OnRead);
    adapter->SignalCloseEvent.connect(this, &TunnelOwner::OnClose);
  }
  bool connected = false;
  bool closed = false;

 private:
  void OnConnect(talk_base::AsyncSocket*) { connected = true; }
  void OnRead(talk_base::AsyncSocket*) {
    char buffer[256];
    while (adapter_->Recv(buffer, sizeof(buffer)) > 0) {
    }
  }
  void OnClose(talk_base::AsyncSocket*, int) { closed = true; }

  talk_base::AsyncSocket* adapter_;
};

// Runs the wire until its bytes are used up or the adapter gave up: each
// connect the adapter starts completes, each round delivers a read event,
// and at the end the peer closes.
inline void DriveWire(ScriptedSocket* wire, TunnelOwner* owner) {
  int connects_done = 0;
  bool closed_once = false;
  for (int round = 0; round < 4096 && !owner->closed; ++round) {
    if (wire->connects() > connects_done) {
      connects_done = wire->connects();
      wire->FinishConnect();
      continue;
    }
    if (wire->GetState() != talk_base::Socket::CS_CONNECTED) break;
    if (wire->drained()) {
      if (closed_once) break;
      closed_once = true;
      wire->Close();
      wire->SignalCloseEvent(wire, 0);
      // A proxy that announced its close is dialled again; that new
      // connection has nothing more to say.
      if (wire->connects() > connects_done) continue;
      break;
    }
    wire->SignalReadEvent(wire);
  }
}

}  // namespace fuzzing

#endif  // QUORVANE_TESTS_FUZZ_SCRIPTED_SOCKET_H_
