// Pseudo-TCP segments from a stranger: two endpoints open a connection over
// an in-memory link, then one of them takes arbitrary segments (with clock
// ticks, reads and writes in between) as if the peer had sent them. Nothing
// may crash, read out of bounds or hang, and the endpoint never hands the
// reader more bytes than it has room for.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <deque>
#include <memory>
#include <string>

#include "net/p2p/pseudo_tcp.h"

namespace {

using cricket::IPseudoTcpNotify;
using cricket::PseudoTcp;

uint32_t g_now = 0;

class Endpoint final : public IPseudoTcpNotify {
 public:
  explicit Endpoint(std::deque<std::string>* outbox)
      : outbox_(outbox), tcp(std::make_unique<PseudoTcp>(this, 7, [] { return g_now; })) {}

  void OnTcpOpen(PseudoTcp*) override { open = true; }
  void OnTcpReadable(PseudoTcp*) override {}
  void OnTcpWriteable(PseudoTcp*) override {}
  void OnTcpClosed(PseudoTcp*, uint32_t) override { closed = true; }
  WriteResult TcpWritePacket(PseudoTcp*, const char* buffer, size_t length) override {
    if (length > PseudoTcp::kMaxPacket) __builtin_trap();
    if (outbox_) outbox_->emplace_back(buffer, length);
    return WR_SUCCESS;
  }

  std::deque<std::string>* outbox_;
  std::unique_ptr<PseudoTcp> tcp;
  bool open = false;
  bool closed = false;
};

// Delivers what each side sent to the other until both are quiet.
void Exchange(Endpoint* a, std::deque<std::string>* to_b, Endpoint* b,
              std::deque<std::string>* to_a) {
  for (int round = 0; round < 64 && (!to_b->empty() || !to_a->empty()); ++round) {
    while (!to_b->empty()) {
      std::string segment = std::move(to_b->front());
      to_b->pop_front();
      b->tcp->NotifyPacket(segment.data(), segment.size());
    }
    while (!to_a->empty()) {
      std::string segment = std::move(to_a->front());
      to_a->pop_front();
      a->tcp->NotifyPacket(segment.data(), segment.size());
    }
  }
}

// The input: a mode byte, then records of [kind][length][bytes]. Kinds: 0 a
// segment, 1 a clock tick of |length| * 10 ms, 2 a read, 3 a write of the
// bytes, 4 a close.
struct Reader {
  const uint8_t* data;
  size_t size;
  size_t at = 0;
  bool Done() const { return at >= size; }
  uint8_t Byte() { return at < size ? data[at++] : 0; }
  std::string Bytes(size_t n) {
    n = std::min(n, size - at);
    std::string out(reinterpret_cast<const char*>(data + at), n);
    at += n;
    return out;
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Reader in{data, size};
  g_now = 1000;
  std::deque<std::string> to_b, to_a;
  Endpoint a(&to_b);
  Endpoint b(&to_a);
  const uint8_t mode = in.Byte();
  // Mode bit 0: the target is connected first; else it is still listening.
  if (mode & 1) {
    a.tcp->Connect();
    Exchange(&a, &to_b, &b, &to_a);
    if (mode & 2) {
      static const char kHello[] = "hello from the trusted side";
      a.tcp->Send(kHello, sizeof(kHello));
      Exchange(&a, &to_b, &b, &to_a);
    }
  }
  // From here the trusted side is silent: only the stranger talks to b.
  a.outbox_ = nullptr;
  char buffer[4096];
  for (int steps = 0; steps < 256 && !in.Done(); ++steps) {
    const uint8_t kind = in.Byte() % 5;
    const size_t length = static_cast<size_t>(in.Byte()) << 3 | (in.Byte() & 7);
    switch (kind) {
      case 0: {
        const std::string segment = in.Bytes(length);
        b.tcp->NotifyPacket(segment.data(), segment.size());
        break;
      }
      case 1:
        g_now += static_cast<uint32_t>(length) * 10;
        b.tcp->NotifyClock(g_now);
        break;
      case 2: {
        const size_t room = std::min(length, sizeof(buffer));
        const int read = b.tcp->Recv(buffer, room);
        if (read > static_cast<int>(room)) __builtin_trap();
        break;
      }
      case 3: {
        const std::string bytes = in.Bytes(length);
        b.tcp->Send(bytes.data(), bytes.size());
        break;
      }
      default:
        b.tcp->Close(length & 1);
        break;
    }
    to_a.clear();
    long timeout = 0;
    b.tcp->GetNextClock(g_now, timeout);
  }
  return 0;
}
