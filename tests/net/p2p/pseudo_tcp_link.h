// Two PseudoTcp endpoints joined through a modelled link (loss, reordering,
// duplication, delay, rate, MTU), run in virtual time from a seed, so a
// transfer is fast and repeats exactly.
#ifndef QUORVANE_TESTS_NET_P2P_PSEUDO_TCP_LINK_H_
#define QUORVANE_TESTS_NET_P2P_PSEUDO_TCP_LINK_H_

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <queue>
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "net/p2p/pseudo_tcp.h"

namespace p2p_test {

struct LinkProfile {
  double loss = 0;       // chance a datagram vanishes
  double reorder = 0;    // chance a datagram is held back behind later ones
  double duplicate = 0;  // chance a datagram arrives twice
  uint32_t delay_ms = 10;         // one way
  uint32_t bytes_per_ms = 0;      // 0: no rate limit
  uint32_t mtu = 0;               // IP MTU; 0: any datagram passes
  uint32_t queue_bytes = 256 * 1024;  // drop-tail bottleneck queue
};

// The byte at stream offset i: cheap to make and to check, never periodic
// within a transfer.
inline uint8_t StreamByte(uint64_t i) {
  uint64_t x = (i >> 3) * 0x9E3779B97F4A7C15ull;
  x ^= x >> 29;
  x *= 0xBF58476D1CE4E5B9ull;
  x ^= x >> 32;
  return static_cast<uint8_t>(x >> ((i & 7) * 8));
}

inline void FillStream(uint64_t offset, char* out, size_t length) {
  for (size_t k = 0; k < length; ++k) out[k] = static_cast<char>(StreamByte(offset + k));
}

class PseudoTcpLink;

// One side: sends |to_send| bytes of the stream pattern, checks what arrives.
class LinkEndpoint : public cricket::IPseudoTcpNotify {
 public:
  LinkEndpoint(PseudoTcpLink* link, int side, uint32_t conversation, uint32_t initial_sequence);

  cricket::PseudoTcp& tcp() { return *tcp_; }
  void Destroy() { tcp_.reset(); }
  bool alive() const { return tcp_ != nullptr; }

  void OnTcpOpen(cricket::PseudoTcp*) override {
    opened = true;
    Pump();
  }
  void OnTcpReadable(cricket::PseudoTcp*) override { Drain(); }
  void OnTcpWriteable(cricket::PseudoTcp*) override { Pump(); }
  void OnTcpClosed(cricket::PseudoTcp*, uint32_t e) override {
    closed = true;
    error = e;
  }
  WriteResult TcpWritePacket(cricket::PseudoTcp*, const char* buffer, size_t length) override;

  void Pump() {
    char chunk[16384];
    while (tcp_ && sent < to_send) {
      size_t n = static_cast<size_t>(std::min<uint64_t>(sizeof(chunk), to_send - sent));
      FillStream(sent, chunk, n);
      int r = tcp_->Send(chunk, n);
      if (r <= 0) return;
      sent += static_cast<uint64_t>(r);
    }
  }
  void Drain() {
    char chunk[16384];
    while (tcp_) {
      int r = tcp_->Recv(chunk, sizeof(chunk));
      if (r <= 0) return;
      for (int k = 0; k < r; ++k) {
        if (static_cast<uint8_t>(chunk[k]) != StreamByte(received + static_cast<uint64_t>(k))) {
          ++corrupt;
        }
      }
      received += static_cast<uint64_t>(r);
    }
  }

  uint64_t to_send = 0;
  uint64_t sent = 0;
  uint64_t received = 0;
  uint64_t corrupt = 0;
  bool opened = false;
  bool closed = false;
  uint32_t error = 0;
  uint64_t datagrams = 0;
  uint64_t too_large = 0;

 private:
  PseudoTcpLink* link_;
  int side_;
  std::unique_ptr<cricket::PseudoTcp> tcp_;
};

class PseudoTcpLink {
 public:
  // |start_tick| lets a test begin the virtual clock anywhere, e.g. just
  // before the 32-bit tick wraps.
  PseudoTcpLink(const LinkProfile& profile, uint64_t seed, uint32_t initial_sequence = 0,
                uint32_t start_tick = 1000)
      : profile_(profile), random_(seed), now_(start_tick) {
    for (int side = 0; side < 2; ++side) {
      ends_[side] = std::make_unique<LinkEndpoint>(this, side, 0, initial_sequence);
    }
  }

  LinkEndpoint& end(int side) { return *ends_[side]; }
  uint32_t now() const { return now_; }
  uint64_t elapsed_ms() const { return elapsed_; }
  // Every datagram from now on is lost in both directions.
  void Cut() { cut_ = true; }

  // A datagram from side |from|: refused when over the MTU, else carried
  // through the model to the other side.
  cricket::IPseudoTcpNotify::WriteResult Send(int from, const char* buffer, size_t length) {
    LinkEndpoint& sender = *ends_[from];
    ++sender.datagrams;
    if (profile_.mtu != 0 && length + kIpUdpOverhead > profile_.mtu) {
      ++sender.too_large;
      return cricket::IPseudoTcpNotify::WR_TOO_LARGE;
    }
    if (cut_ || Chance(profile_.loss)) return cricket::IPseudoTcpNotify::WR_SUCCESS;
    uint64_t now_us = elapsed_ * 1000;
    uint64_t depart_us = now_us;
    if (profile_.bytes_per_ms != 0) {
      uint64_t start = std::max(now_us, busy_until_[from]);
      if (start - now_us > uint64_t{profile_.queue_bytes} * 1000 / profile_.bytes_per_ms) {
        return cricket::IPseudoTcpNotify::WR_SUCCESS;  // the queue is full
      }
      busy_until_[from] = start + uint64_t{length} * 1000 / profile_.bytes_per_ms;
      depart_us = busy_until_[from];
    }
    uint64_t at = (depart_us + 999) / 1000 + profile_.delay_ms;
    if (Chance(profile_.reorder)) at += 1 + random_() % (profile_.delay_ms + 5);
    int to = 1 - from;
    Deliver(to, at, buffer, length);
    if (Chance(profile_.duplicate)) Deliver(to, at + random_() % (profile_.delay_ms + 2), buffer, length);
    return cricket::IPseudoTcpNotify::WR_SUCCESS;
  }

  // Runs until |done| holds, nothing is left to do, or |limit_ms| of virtual
  // time passed. True when |done| held.
  template <typename Done>
  bool RunUntil(Done done, uint64_t limit_ms) {
    uint64_t deadline = elapsed_ + limit_ms;
    while (!done()) {
      // Earliest of the next arrival and both clocks.
      bool any = false;
      int64_t next = INT64_MAX;
      if (!arrivals_.empty()) {
        next = static_cast<int64_t>(arrivals_.top().at);
        any = true;
      }
      for (auto& e : ends_) {
        long timeout = 0;
        if (e->alive() && e->tcp().GetNextClock(now_, timeout)) {
          next = std::min<int64_t>(next, static_cast<int64_t>(elapsed_) + std::max(0L, timeout));
          any = true;
        }
      }
      if (!any) return false;
      if (next > static_cast<int64_t>(deadline)) return false;
      Advance(static_cast<uint64_t>(next));
      while (!arrivals_.empty() && arrivals_.top().at <= elapsed_) {
        Arrival a = arrivals_.top();
        arrivals_.pop();
        LinkEndpoint& to = *ends_[a.to];
        if (to.alive()) to.tcp().NotifyPacket(a.bytes.data(), a.bytes.size());
      }
      for (auto& e : ends_) {
        long timeout = 0;
        if (e->alive() && e->tcp().GetNextClock(now_, timeout) && timeout <= 0) {
          e->tcp().NotifyClock(now_);
        }
      }
    }
    return true;
  }

 private:
  struct Arrival {
    uint64_t at;
    uint64_t order;
    int to;
    std::vector<char> bytes;
    bool operator>(const Arrival& o) const { return at != o.at ? at > o.at : order > o.order; }
  };

  void Advance(uint64_t to) {
    now_ += static_cast<uint32_t>(to - elapsed_);
    elapsed_ = to;
  }
  bool Chance(double p) { return p > 0 && std::uniform_real_distribution<double>(0, 1)(random_) < p; }
  void Deliver(int to, uint64_t at, const char* buffer, size_t length) {
    arrivals_.push(Arrival{at, order_++, to, std::vector<char>(buffer, buffer + length)});
  }

  static constexpr uint32_t kIpUdpOverhead = 28;
  LinkProfile profile_;
  std::mt19937_64 random_;
  uint32_t now_;
  uint64_t elapsed_ = 0;
  uint64_t order_ = 0;
  bool cut_ = false;
  uint64_t busy_until_[2] = {0, 0};  // the rate limiter of each direction
  std::priority_queue<Arrival, std::vector<Arrival>, std::greater<Arrival>> arrivals_;
  std::unique_ptr<LinkEndpoint> ends_[2];
};

inline LinkEndpoint::LinkEndpoint(PseudoTcpLink* link, int side, uint32_t conversation,
                                  uint32_t initial_sequence)
    : link_(link),
      side_(side),
      tcp_(std::make_unique<cricket::PseudoTcp>(this, conversation,
                                                [link] { return link->now(); },
                                                initial_sequence)) {}

inline cricket::IPseudoTcpNotify::WriteResult LinkEndpoint::TcpWritePacket(
    cricket::PseudoTcp*, const char* buffer, size_t length) {
  return link_->Send(side_, buffer, length);
}

// A one-way transfer over a named link profile.
struct TransferCase {
  const char* name;
  LinkProfile profile;
  uint32_t mtu_advice = 0;  // 0: none given
  uint32_t initial_sequence = 0;
  uint32_t start_tick = 1000;
};

inline void RunTransfer(const TransferCase& c, uint64_t size, uint64_t seed) {
  PseudoTcpLink link(c.profile, seed, c.initial_sequence, c.start_tick);
  LinkEndpoint& a = link.end(0);
  LinkEndpoint& b = link.end(1);
  a.to_send = size;
  if (c.mtu_advice != 0) {
    a.tcp().NotifyMTU(static_cast<uint16_t>(c.mtu_advice));
    b.tcp().NotifyMTU(static_cast<uint16_t>(c.mtu_advice));
  }
  ASSERT_EQ(0, a.tcp().Connect());
  ASSERT_TRUE(link.RunUntil([&] { return b.received == size || a.closed || b.closed; },
                            uint64_t{24} * 3600 * 1000))
      << c.name << ": stalled after " << b.received << " bytes";
  EXPECT_FALSE(a.closed) << c.name << " error " << a.error;
  EXPECT_FALSE(b.closed) << c.name << " error " << b.error;
  EXPECT_EQ(size, b.received) << c.name;
  EXPECT_EQ(0u, b.corrupt) << c.name;
  ::testing::Test::RecordProperty("virtual_ms", std::to_string(link.elapsed_ms()));
  if (c.profile.mtu != 0 && c.mtu_advice == 0) {
    EXPECT_GT(a.too_large, 0u) << c.name;
    EXPECT_LE(a.tcp().mss() + cricket::PseudoTcp::kHeaderSize + 28, c.profile.mtu) << c.name;
  }
}

inline const std::vector<TransferCase>& TransferCases() {
  static const std::vector<TransferCase> cases = [] {
    std::vector<TransferCase> v;
    v.push_back({"clean", LinkProfile{}});
    // Lossy links carry path-sized segments, as after a route change.
    v.push_back({"loss1", LinkProfile{.loss = 0.01, .mtu = 1500}, 1496});
    v.push_back({"loss5", LinkProfile{.loss = 0.05, .mtu = 1500}, 1496});
    v.push_back({"reorder10", LinkProfile{.reorder = 0.10, .mtu = 1500}, 1496});
    v.push_back({"duplicate2", LinkProfile{.duplicate = 0.02, .mtu = 1500}, 1496});
    v.push_back({"mtu1500", LinkProfile{.mtu = 1500}});
    v.push_back({"mtu1200", LinkProfile{.mtu = 1200}});
    v.push_back({"mtu1200_advice1496", LinkProfile{.mtu = 1200}, 1496});
    v.push_back({"rate_limited", LinkProfile{.loss = 0.001, .bytes_per_ms = 2000,
                                             .queue_bytes = 32 * 1024}});
    v.push_back({"sequence_wrap", LinkProfile{.loss = 0.01, .mtu = 1500}, 1496, 0xFFFFFFFFu - (1u << 20) + 1,
                 0xFFFFFFFFu - 5000});
    return v;
  }();
  return cases;
}

}  // namespace p2p_test

#endif  // QUORVANE_TESTS_NET_P2P_PSEUDO_TCP_LINK_H_
