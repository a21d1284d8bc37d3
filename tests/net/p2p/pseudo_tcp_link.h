// Two PseudoTcp endpoints joined through a modelled link (loss, reordering,
// duplication, delay, rate, MTU), run in virtual time from a seed, so a
// transfer is fast and repeats exactly.
#ifndef QUORVANE_TESTS_NET_P2P_PSEUDO_TCP_LINK_H_
#define QUORVANE_TESTS_NET_P2P_PSEUDO_TCP_LINK_H_

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <queue>
#include <random>
#include <string>
#include <vector>

#include "net/p2p/pseudo_tcp.h"
#include "tests/support/bulk_data.h"

namespace p2p_test {

struct LinkProfile {
  double loss = 0;       // chance a datagram vanishes
  // Chance a datagram starts a run of lost ones: it and up to
  // |run_length| - 1 more sent in the same millisecond (as when a segmented
  // send is lost whole, or a queue overflows).
  double run_loss = 0;
  uint32_t run_length = 0;
  double reorder = 0;    // chance a datagram is held back behind later ones
  double duplicate = 0;  // chance a datagram arrives twice
  uint32_t delay_ms = 10;         // one way
  uint32_t bytes_per_ms = 0;      // 0: no rate limit
  uint32_t mtu = 0;               // IP MTU; 0: any datagram passes
  uint32_t queue_bytes = 256 * 1024;  // drop-tail bottleneck queue
};

using testing_support::CountStreamMismatches;
using testing_support::FillStream;
using testing_support::StreamByte;

class PseudoTcpLink;

// One side: sends |to_send| bytes of the stream pattern, checks what arrives.
class LinkEndpoint final : public cricket::IPseudoTcpNotify {
 public:
  LinkEndpoint(PseudoTcpLink* link, int side, uint32_t conversation, uint32_t initial_sequence);

  cricket::PseudoTcp& tcp() { return *tcp_; }
  void Destroy() { tcp_.reset(); }
  bool alive() const { return tcp_ != nullptr; }

  void OnTcpOpen(cricket::PseudoTcp*) override;
  void OnOpen() {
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
    char chunk[16384] = {};
    while (tcp_ && sent < to_send) {
      size_t n = static_cast<size_t>(std::min<uint64_t>(sizeof(chunk), to_send - sent));
      if (verify) FillStream(sent, chunk, n);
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
      if (verify) corrupt += CountStreamMismatches(received, chunk, static_cast<size_t>(r));
      received += static_cast<uint64_t>(r);
    }
  }

  // Off: zeros are sent and nothing is checked (CPU measurements).
  bool verify = true;
  uint64_t to_send = 0;
  uint64_t sent = 0;
  uint64_t received = 0;
  uint64_t corrupt = 0;
  bool opened = false;
  uint64_t opened_at_ms = 0;
  bool closed = false;
  uint32_t error = 0;
  uint64_t datagrams = 0;
  // Data bytes of the datagrams the link took (headers not counted).
  uint64_t data_bytes = 0;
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
  // Every datagram from now on is lost in both directions, until Restore.
  void Cut() { cut_ = true; }
  void Restore() { cut_ = false; }

  // Chosen datagrams vanish: true drops the datagram from side |from|.
  std::function<bool(int from, const char* buffer, size_t length)> drop;
  // Told after each operation the link runs on a side (a datagram handed
  // in, or a clock tick).
  std::function<void(int side)> after_operation;
  // Told of each datagram before it is handed to side |to|.
  std::function<void(int to, const char* buffer, size_t length)> on_arrival;

  // A datagram from side |from|: refused when over the MTU, else carried
  // through the model to the other side.
  cricket::IPseudoTcpNotify::WriteResult Send(int from, const char* buffer, size_t length) {
    LinkEndpoint& sender = *ends_[from];
    ++sender.datagrams;
    if (profile_.mtu != 0 && length + kIpUdpOverhead > profile_.mtu) {
      ++sender.too_large;
      return cricket::IPseudoTcpNotify::WR_TOO_LARGE;
    }
    sender.data_bytes += length - std::min<size_t>(length, cricket::PseudoTcp::kHeaderSize);
    if (cut_ || (drop && drop(from, buffer, length)) || Chance(profile_.loss) || InLostRun(from)) {
      return cricket::IPseudoTcpNotify::WR_SUCCESS;
    }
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
        if (!to.alive()) continue;
        if (on_arrival) on_arrival(a.to, a.bytes.data(), a.bytes.size());
        to.tcp().NotifyPacket(a.bytes.data(), a.bytes.size());
        if (after_operation) after_operation(a.to);
      }
      for (int side = 0; side < 2; ++side) {
        LinkEndpoint& e = *ends_[side];
        long timeout = 0;
        if (e.alive() && e.tcp().GetNextClock(now_, timeout) && timeout <= 0) {
          e.tcp().NotifyClock(now_);
          if (after_operation) after_operation(side);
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
  bool InLostRun(int from) {
    if (run_left_[from] > 0 && run_at_[from] == elapsed_) {
      --run_left_[from];
      return true;
    }
    if (!Chance(profile_.run_loss)) return false;
    run_left_[from] = static_cast<uint32_t>(random_() % std::max<uint32_t>(1, profile_.run_length));
    run_at_[from] = elapsed_;
    return true;
  }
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
  uint32_t run_left_[2] = {0, 0};    // datagrams still to lose in a run
  uint64_t run_at_[2] = {0, 0};      // when that run began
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

inline void LinkEndpoint::OnTcpOpen(cricket::PseudoTcp*) {
  opened_at_ms = link_->elapsed_ms();
  OnOpen();
}

inline cricket::IPseudoTcpNotify::WriteResult LinkEndpoint::TcpWritePacket(
    cricket::PseudoTcp*, const char* buffer, size_t length) {
  return link_->Send(side_, buffer, length);
}

}  // namespace p2p_test

#endif  // QUORVANE_TESTS_NET_P2P_PSEUDO_TCP_LINK_H_
