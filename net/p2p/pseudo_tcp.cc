#include "net/p2p/pseudo_tcp.h"

#include <algorithm>
#include <cstring>

#include "net/base/time.h"

namespace cricket {

namespace {

constexpr int kErrorInvalid = 22;
constexpr int kErrorWouldBlock = 10035;
constexpr int kErrorAborted = 10053;
constexpr int kErrorReset = 10054;
constexpr int kErrorNotConnected = 10057;

constexpr uint32_t kMtuSteps[] = {65535, 32000, 17914, 8166, 4352, 2002, 1492, 1006, 508, 296};
constexpr uint32_t kMtuStepCount = sizeof(kMtuSteps) / sizeof(kMtuSteps[0]);

constexpr uint32_t kInitialMtuAdvice = 65535;
constexpr uint32_t kInitialMss = 296 - PseudoTcp::kPacketOverhead;
constexpr uint32_t kInitialRto = 3000;
constexpr uint32_t kMinRto = 250;
constexpr uint32_t kMaxRto = 60000;
constexpr uint32_t kAckDelay = 100;
constexpr long kDefaultClock = 4000;
constexpr long kClosedClock = 60000;
constexpr uint8_t kMaxTransmitsEstablished = 15;
constexpr uint8_t kMaxTransmitsConnecting = 30;
constexpr uint32_t kZeroWindowGiveUp = 15000;
constexpr uint32_t kWritableBelow = 76800;
constexpr uint32_t kMaxWindowUpdate = 30720;

enum AckFlag { kAckNone = 0, kAckDelayed = 1, kAckImmediate = 2 };

// Sequence numbers and ticks wrap: order them by signed difference.
inline int32_t Diff(uint32_t a, uint32_t b) { return static_cast<int32_t>(a - b); }

void PutLong(char* p, uint32_t v) {
  p[0] = static_cast<char>(v >> 24);
  p[1] = static_cast<char>(v >> 16);
  p[2] = static_cast<char>(v >> 8);
  p[3] = static_cast<char>(v);
}
void PutShort(char* p, uint16_t v) {
  p[0] = static_cast<char>(v >> 8);
  p[1] = static_cast<char>(v);
}
uint32_t GetLong(const char* p) {
  const auto* u = reinterpret_cast<const unsigned char*>(p);
  return (uint32_t{u[0]} << 24) | (uint32_t{u[1]} << 16) | (uint32_t{u[2]} << 8) | u[3];
}
uint16_t GetShort(const char* p) {
  const auto* u = reinterpret_cast<const unsigned char*>(p);
  return static_cast<uint16_t>((u[0] << 8) | u[1]);
}

// 0 marks a timer that does not run, so a running one never holds tick 0.
inline uint32_t Stamp(uint32_t now) { return now == 0 ? 1 : now; }

}  // namespace

PseudoTcp::Ring::Ring(uint32_t size) : bytes_(new char[size]), size_(size) {}

void PseudoTcp::Ring::Write(uint32_t position, const char* data, uint32_t length) {
  uint32_t start = (head_ + position) % size_;
  uint32_t first = std::min(length, size_ - start);
  std::memcpy(&bytes_[start], data, first);
  std::memcpy(&bytes_[0], data + first, length - first);
}

void PseudoTcp::Ring::Read(uint32_t position, char* out, uint32_t length) const {
  uint32_t start = (head_ + position) % size_;
  uint32_t first = std::min(length, size_ - start);
  std::memcpy(out, &bytes_[start], first);
  std::memcpy(out + first, &bytes_[0], length - first);
}

PseudoTcp::PseudoTcp(IPseudoTcpNotify* notify, uint32_t conversation)
    : PseudoTcp(notify, conversation, Clock(), 0) {}

PseudoTcp::PseudoTcp(IPseudoTcpNotify* notify, uint32_t conversation, Clock clock,
                     uint32_t initial_sequence)
    : notify_(notify),
      clock_(clock ? std::move(clock) : Clock([] { return talk_base::Time(); })),
      conv_(conversation),
      rbuf_(kReceiveBufferSize),
      rcv_nxt_(initial_sequence),
      sbuf_(kSendBufferSize),
      snd_nxt_(initial_sequence),
      snd_max_(initial_sequence),
      snd_una_(initial_sequence),
      mss_(kInitialMss),
      mtu_advise_(kInitialMtuAdvice),
      rx_rto_(kInitialRto),
      ssthresh_(kReceiveBufferSize),
      cwnd_(2 * kInitialMss),
      recover_(initial_sequence),
      packet_(new char[kMaxPacket]) {
  uint32_t now = Now();
  last_traffic_ = last_recv_ = last_send_ = now;
}

PseudoTcp::~PseudoTcp() = default;

uint32_t PseudoTcp::Now() const { return clock_(); }

uint32_t PseudoTcp::mtu_step() const { return kMtuSteps[mss_level_]; }

uint32_t PseudoTcp::EstimatedRto() const {
  return std::clamp(rx_srtt_ + std::max<uint32_t>(1, 4 * rx_rttvar_), kMinRto, kMaxRto);
}

int PseudoTcp::Connect() {
  if (state_ != TCP_LISTEN) {
    error_ = kErrorInvalid;
    return -1;
  }
  state_ = TCP_SYN_SENT;
  const char control = static_cast<char>(kControlConnect);
  Queue(&control, 1, true);
  AttemptSend(kAckNone);
  return 0;
}

int PseudoTcp::Recv(char* buffer, size_t length) {
  if (state_ != TCP_ESTABLISHED) {
    error_ = kErrorNotConnected;
    return -1;
  }
  if (rlen_ == 0) {
    read_enable_ = true;
    error_ = kErrorWouldBlock;
    return -1;
  }
  uint32_t read = static_cast<uint32_t>(std::min<size_t>(length, rlen_));
  rbuf_.Read(0, buffer, read);
  rbuf_.Consume(read);
  rlen_ -= read;
  // Emptied: the owner hears of the next data without first having to read
  // into a would-block.
  if (rlen_ == 0) read_enable_ = true;

  uint32_t unadvertised = kReceiveBufferSize - rlen_ - rcv_wnd_;
  if (unadvertised >= std::min(mss_, kMaxWindowUpdate)) {
    // A window too small for a full segment holds the sender back (it
    // waits for room rather than send a sliver) until it hears of more.
    bool was_short = rcv_wnd_ < mss_;
    rcv_wnd_ = kReceiveBufferSize - rlen_;
    if (was_short) AttemptSend(kAckImmediate);
  }
  return static_cast<int>(read);
}

int PseudoTcp::Send(const char* data, size_t length) {
  if (state_ != TCP_ESTABLISHED) {
    error_ = kErrorNotConnected;
    return -1;
  }
  if (slen_ >= kSendBufferSize) {
    write_enable_ = true;
    error_ = kErrorWouldBlock;
    return -1;
  }
  uint32_t capped = static_cast<uint32_t>(std::min<size_t>(length, kSendBufferSize));
  uint32_t queued = Queue(data, capped, false);
  AttemptSend(kAckNone);
  return static_cast<int>(queued);
}

void PseudoTcp::NotifyWritable() {
  if (state_ == TCP_CLOSED || rto_base_ == 0 || slist_.empty() || slist_.front().xmit == 0) return;
  uint32_t now = Now();
  if (!Transmit(slist_.begin(), now)) {
    Closedown(kErrorAborted);
    return;
  }
  rto_base_ = Stamp(now);
}

void PseudoTcp::Close(bool force) {
  shutdown_ = force ? SD_FORCEFUL : SD_GRACEFUL;
  // A side that is done acknowledges what it holds now, not after the
  // delay: its path may go at any moment, and the peer learns only from
  // that acknowledgement that its last bytes arrived.
  if (!force && state_ == TCP_ESTABLISHED && t_ack_ != 0) Packet(Now(), snd_max_, 0, 0, 0);
}

bool PseudoTcp::GetNextClock(uint32_t now, long& timeout) {
  if (shutdown_ == SD_FORCEFUL) return false;
  if (shutdown_ == SD_GRACEFUL &&
      (state_ != TCP_ESTABLISHED || (slen_ == 0 && t_ack_ == 0))) {
    return false;
  }
  if (state_ == TCP_CLOSED) {
    timeout = kClosedClock;
    return true;
  }
  timeout = kDefaultClock;
  if (t_ack_ != 0) timeout = std::min<long>(timeout, Diff(t_ack_ + kAckDelay, now));
  if (rto_base_ != 0) timeout = std::min<long>(timeout, Diff(rto_base_ + rx_rto_, now));
  if (snd_wnd_ == 0) timeout = std::min<long>(timeout, Diff(last_send_ + rx_rto_, now));
  return true;
}

void PseudoTcp::NotifyClock(uint32_t now) {
  if (state_ == TCP_CLOSED) return;

  if (rto_base_ != 0 && Diff(rto_base_ + rx_rto_, now) <= 0 && !slist_.empty()) {
    // Everything after the first unacknowledged byte counts as lost: the
    // send point goes back to it, and once the resent segment is
    // acknowledged the rest follows in slow start. Left where it was, the
    // in-flight count would stay above the window and a run of n lost
    // segments would cost n ever longer time-outs. Duplicate
    // acknowledgements of what is resent below |recover_| start no fast
    // retransmit, and a fast recovery under way ends here.
    const uint32_t in_flight = snd_max_ - snd_una_;
    snd_nxt_ = snd_una_;
    recover_ = snd_max_;
    dup_acks_ = 0;
    if (!Transmit(slist_.begin(), now)) {
      Closedown(kErrorAborted);
      return;
    }
    ssthresh_ = std::max(in_flight / 2, 2 * mss_);
    cwnd_ = mss_;
    uint32_t limit = state_ < TCP_ESTABLISHED ? kInitialRto : kMaxRto;
    rx_rto_ = std::min(limit, rx_rto_ * 2);
    rto_base_ = Stamp(now);
  }

  if (snd_wnd_ == 0 && Diff(last_send_ + rx_rto_, now) <= 0) {
    if (Diff(now, last_recv_) >= static_cast<int32_t>(kZeroWindowGiveUp)) {
      Closedown(kErrorAborted);
      return;
    }
    Packet(now, snd_max_ - 1, 0, 0, 0);
    last_send_ = now;
    rx_rto_ = std::min(kMaxRto, rx_rto_ * 2);
  }

  if (t_ack_ != 0 && Diff(t_ack_ + kAckDelay, now) <= 0) Packet(now, snd_max_, 0, 0, 0);
}

bool PseudoTcp::NotifyPacket(const char* buffer, size_t length) {
  if (length > kMaxPacket) return false;
  return Parse(buffer, length);
}

void PseudoTcp::NotifyMTU(uint16_t mtu) {
  mtu_advise_ = mtu;
  if (state_ == TCP_ESTABLISHED) AdjustMTU();
}

IPseudoTcpNotify::WriteResult PseudoTcp::Packet(uint32_t now, uint32_t seq, uint8_t flags,
                                                uint32_t offset, uint32_t length, bool echo) {
  char* p = packet_.get();
  PutLong(p, conv_);
  PutLong(p + 4, seq);
  PutLong(p + 8, rcv_nxt_);
  p[12] = 0;
  p[13] = static_cast<char>(flags);
  PutShort(p + 14, static_cast<uint16_t>(rcv_wnd_));
  PutLong(p + 16, now);
  // A resent segment may answer the peer long after the segment whose time
  // stamp it would echo: no echo, so the peer takes no sample from it.
  PutLong(p + 20, echo ? ts_recent_ : 0);
  ts_lastack_ = rcv_nxt_;
  if (length != 0) sbuf_.Read(offset, p + kHeaderSize, length);

  IPseudoTcpNotify::WriteResult result = notify_->TcpWritePacket(this, p, length + kHeaderSize);
  if (result != IPseudoTcpNotify::WR_SUCCESS && length != 0) return result;
  t_ack_ = 0;
  if (length != 0) last_send_ = now;
  last_traffic_ = now;
  return IPseudoTcpNotify::WR_SUCCESS;
}

bool PseudoTcp::Parse(const char* buffer, size_t length) {
  if (length < kHeaderSize) return false;
  Segment seg;
  seg.conv = GetLong(buffer);
  seg.seq = GetLong(buffer + 4);
  seg.ack = GetLong(buffer + 8);
  seg.flags = static_cast<uint8_t>(buffer[13]);
  seg.wnd = GetShort(buffer + 14);
  seg.tsval = GetLong(buffer + 16);
  seg.tsecr = GetLong(buffer + 20);
  seg.data = buffer + kHeaderSize;
  seg.len = static_cast<uint32_t>(length - kHeaderSize);
  return Process(seg);
}

bool PseudoTcp::Process(const Segment& seg) {
  if (seg.conv != conv_) return false;
  uint32_t now = Now();
  // Data after a silence longer than any time-out is most likely the
  // sender's resend after one: it waits for this answer with a window of
  // one segment.
  const bool after_silence = Diff(now, last_recv_) > static_cast<int32_t>(kMinRto);
  last_traffic_ = last_recv_ = now;
  if (state_ == TCP_CLOSED) return false;

  if (seg.flags & kFlagReset) {
    Closedown(kErrorReset);
    return false;
  }

  bool connect = false;
  if (seg.flags & kFlagControl) {
    if (seg.len == 0 || static_cast<uint8_t>(seg.data[0]) != kControlConnect) return false;
    connect = true;
    if (state_ == TCP_LISTEN) {
      state_ = TCP_SYN_RECEIVED;
      const char control = static_cast<char>(kControlConnect);
      Queue(&control, 1, true);
    } else if (state_ == TCP_SYN_SENT) {
      state_ = TCP_ESTABLISHED;
      AdjustMTU();
      notify_->OnTcpOpen(this);
      if (state_ == TCP_CLOSED) return false;
    }
  }

  if (Diff(ts_lastack_, seg.seq) >= 0 && Diff(ts_lastack_, seg.seq + seg.len) < 0) {
    ts_recent_ = seg.tsval;
  }

  if (Diff(seg.ack, snd_una_) > 0 && Diff(seg.ack, snd_max_) <= 0) {
    // Karn's rule: an acknowledgement that covers a resent segment may
    // answer either transmission, so it gives no round-trip sample.
    bool resent = false;
    for (const SSegment& sent : slist_) {
      if (Diff(sent.seq, seg.ack) >= 0) break;
      if (sent.xmit > 1) {
        resent = true;
        break;
      }
    }
    if (!resent && seg.tsecr != 0 && Diff(now, seg.tsecr) >= 0) {
      uint32_t rtt = now - seg.tsecr;
      if (rx_srtt_ == 0) {
        rx_srtt_ = rtt;
        rx_rttvar_ = rtt / 2;
      } else {
        uint32_t deviation = rtt > rx_srtt_ ? rtt - rx_srtt_ : rx_srtt_ - rtt;
        rx_rttvar_ = (3 * rx_rttvar_ + deviation) / 4;
        rx_srtt_ = (7 * rx_srtt_ + rtt) / 8;
      }
      ++rtt_samples_;
      rx_rto_ = EstimatedRto();
    } else if (rx_srtt_ != 0) {
      // The path carries again: a time-out backed off while it did not
      // ends with this acknowledgement. Kept doubled until the next sample,
      // which no acknowledgement of resent data gives, one more loss in the
      // segments resent after a long silence would cost up to a minute.
      rx_rto_ = EstimatedRto();
    }

    snd_wnd_ = seg.wnd;
    uint32_t acked = seg.ack - snd_una_;
    snd_una_ = seg.ack;
    // The peer holds what was sent before a time-out up to here: it is not
    // sent again.
    if (Diff(snd_una_, snd_nxt_) > 0) snd_nxt_ = snd_una_;
    // In fast recovery only the first partial acknowledgement restarts the
    // timer: with a long run lost, resending one segment per round trip
    // would take as many round trips as the run is long; the time-out then
    // comes first and resends the rest in slow start.
    const bool partial_ack = dup_acks_ >= 3 && Diff(snd_una_, recover_) < 0;
    if (snd_una_ == snd_max_) {
      rto_base_ = 0;
    } else if (!partial_ack || !partial_ack_seen_) {
      rto_base_ = Stamp(now);
    }
    if (partial_ack) partial_ack_seen_ = true;
    slen_ -= acked;
    sbuf_.Consume(acked);

    for (uint32_t remaining = acked; remaining > 0 && !slist_.empty();) {
      SSegment& front = slist_.front();
      if (remaining < front.len) {
        front.seq += remaining;
        front.len -= remaining;
        remaining = 0;
      } else {
        remaining -= front.len;
        slist_.pop_front();
      }
    }

    if (dup_acks_ >= 3) {
      if (partial_ack) {
        if (!Transmit(slist_.begin(), now)) {
          Closedown(kErrorAborted);
          return false;
        }
        cwnd_ += mss_ - std::min(acked, cwnd_);
      } else {
        dup_acks_ = 0;
        cwnd_ = std::min(ssthresh_, snd_max_ - snd_una_ + mss_);
      }
    } else {
      dup_acks_ = 0;
      if (cwnd_ < ssthresh_) {
        cwnd_ += mss_;
      } else {
        cwnd_ += std::max<uint32_t>(1, mss_ * mss_ / cwnd_);
      }
    }

    if (state_ == TCP_SYN_RECEIVED && !connect) {
      state_ = TCP_ESTABLISHED;
      AdjustMTU();
      notify_->OnTcpOpen(this);
      if (state_ == TCP_CLOSED) return false;
    }

    if (write_enable_ && slen_ < kWritableBelow) {
      write_enable_ = false;
      notify_->OnTcpWriteable(this);
      if (state_ == TCP_CLOSED) return false;
    }
  } else if (seg.ack == snd_una_) {
    snd_wnd_ = seg.wnd;
    if (seg.len == 0) {
      if (snd_max_ == snd_una_) {
        dup_acks_ = 0;
      } else if (dup_acks_ >= 3 || Diff(snd_una_, recover_) >= 0) {
        // (Below |recover_| outside fast recovery the duplicates answer
        // segments resent after a time-out, which the peer had already: no
        // sign of a new loss.) Held at its top rather than wrapped, which
        // would start a second fast retransmit in the same window.
        if (dup_acks_ < UINT8_MAX) ++dup_acks_;
        if (dup_acks_ == 3) {
          if (!Transmit(slist_.begin(), now)) {
            Closedown(kErrorAborted);
            return false;
          }
          recover_ = snd_max_;
          partial_ack_seen_ = false;
          uint32_t in_flight = snd_max_ - snd_una_;
          ssthresh_ = std::max(in_flight / 2, 2 * mss_);
          cwnd_ = ssthresh_ + 3 * mss_;
        } else if (dup_acks_ > 3) {
          cwnd_ += mss_;
        }
      }
    }
  }

  int ack_flag = kAckNone;
  if (seg.seq != rcv_nxt_ || (seg.len > 0 && after_silence)) {
    ack_flag = kAckImmediate;
  } else if (seg.len > 0) {
    ack_flag = kAckDelayed;
  }

  uint32_t seq = seg.seq;
  const char* data = seg.data;
  uint32_t len = seg.len;
  if (Diff(seq, rcv_nxt_) < 0) {
    uint32_t old = rcv_nxt_ - seq;
    if (old < len) {
      seq += old;
      data += old;
      len -= old;
    } else {
      len = 0;
    }
  }
  uint32_t room_end = rcv_nxt_ + (kReceiveBufferSize - rlen_);
  if (len > 0 && Diff(seq + len, room_end) > 0) {
    uint32_t beyond = seq + len - room_end;
    len = beyond < len ? len - beyond : 0;
  }

  bool new_data = false;
  if (len > 0) {
    if ((seg.flags & kFlagControl) || shutdown_ != SD_NONE) {
      if (seq == rcv_nxt_) rcv_nxt_ += len;
    } else {
      rbuf_.Write(rlen_ + (seq - rcv_nxt_), data, len);
      if (seq == rcv_nxt_) {
        rlen_ += len;
        rcv_nxt_ += len;
        // A peer that overruns the advertised window only loses the window.
        rcv_wnd_ -= std::min(len, rcv_wnd_);
        new_data = true;
        while (!rlist_.empty()) {
          RSegment& piece = rlist_.front();
          if (Diff(piece.seq, rcv_nxt_) > 0) break;
          if (Diff(piece.seq + piece.len, rcv_nxt_) > 0) {
            uint32_t more = piece.seq + piece.len - rcv_nxt_;
            ack_flag = kAckImmediate;
            rlen_ += more;
            rcv_nxt_ += more;
            rcv_wnd_ -= std::min(more, rcv_wnd_);
          }
          rlist_.pop_front();
        }
        // Part of a gap filled, more held beyond it: the sender is
        // resending what was lost one segment per acknowledgement, and a
        // delayed answer would hold each step back.
        if (!rlist_.empty()) ack_flag = kAckImmediate;
      } else {
        auto it = rlist_.begin();
        while (it != rlist_.end() && Diff(it->seq, seq) < 0) ++it;
        rlist_.insert(it, RSegment{seq, len});
      }
    }
  }

  AttemptSend(ack_flag, now);
  if (state_ == TCP_CLOSED) return true;

  if (new_data && read_enable_) {
    read_enable_ = false;
    notify_->OnTcpReadable(this);
  }
  return true;
}

bool PseudoTcp::Transmit(std::list<SSegment>::iterator seg, uint32_t now) {
  uint8_t limit = state_ == TCP_ESTABLISHED ? kMaxTransmitsEstablished : kMaxTransmitsConnecting;
  if (seg->xmit >= limit) return false;

  uint32_t size = std::min(seg->len, mss_);
  for (;;) {
    IPseudoTcpNotify::WriteResult result = Packet(now, seg->seq, seg->ctrl ? kFlagControl : 0,
                                                  seg->seq - snd_una_, size, seg->xmit == 0);
    if (result == IPseudoTcpNotify::WR_SUCCESS) break;
    if (result == IPseudoTcpNotify::WR_FAIL) return false;
    // Too large: step the path MTU down until the segment shrinks.
    for (;;) {
      if (mss_level_ + 1 >= kMtuStepCount) return false;
      ++mss_level_;
      mss_ = kMtuSteps[mss_level_] - kPacketOverhead;
      cwnd_ = 2 * mss_;
      if (mss_ < size) break;
    }
    size = mss_;
  }

  if (size < seg->len) {
    SSegment rest{seg->seq + size, seg->len - size, seg->xmit, seg->ctrl};
    seg->len = size;
    slist_.insert(std::next(seg), rest);
  }
  // Sent from the send point, it moves past it; the first segment resent
  // from behind it (fast retransmit) leaves it where it is.
  if (seg->seq == snd_nxt_) {
    snd_nxt_ += seg->len;
    if (Diff(snd_nxt_, snd_max_) > 0) snd_max_ = snd_nxt_;
  }
  ++seg->xmit;
  if (rto_base_ == 0) rto_base_ = Stamp(now);
  return true;
}

void PseudoTcp::AttemptSend(int ack_flag) { AttemptSend(ack_flag, Now()); }

void PseudoTcp::AttemptSend(int ack_flag, uint32_t now) {
  if (Diff(now, last_send_) > static_cast<int32_t>(rx_rto_)) cwnd_ = mss_;

  for (;;) {
    uint32_t cwnd = cwnd_;
    if (dup_acks_ == 1 || dup_acks_ == 2) cwnd += dup_acks_ * mss_;
    uint32_t window = std::min(snd_wnd_, cwnd);
    uint32_t in_flight = snd_nxt_ - snd_una_;
    uint32_t usable = in_flight < window ? window - in_flight : 0;
    uint32_t available = std::min(slen_ - in_flight, mss_);
    if (available > usable) {
      // Wait for room rather than send a sliver.
      available = usable * 4 < window ? 0 : usable;
    }
    if (available == 0) break;
    if (in_flight > 0 && available < mss_) return;

    // The segment at the send point: new data, or after a time-out the
    // next one to send again.
    auto it = slist_.begin();
    while (it != slist_.end() && Diff(it->seq + it->len, snd_nxt_) <= 0) ++it;
    if (it == slist_.end()) break;
    if (it->len > available) {
      SSegment rest{it->seq + available, it->len - available, it->xmit, it->ctrl};
      it->len = available;
      slist_.insert(std::next(it), rest);
    }
    if (!Transmit(it, now)) return;
    ack_flag = kAckNone;
  }

  if (ack_flag == kAckNone) return;
  if (ack_flag == kAckImmediate || t_ack_ != 0) {
    Packet(now, snd_max_, 0, 0, 0);
  } else {
    t_ack_ = Stamp(now);
  }
}

uint32_t PseudoTcp::Queue(const char* data, uint32_t length, bool ctrl) {
  length = std::min(length, kSendBufferSize - slen_);
  if (length == 0) return 0;
  if (!slist_.empty() && slist_.back().ctrl == ctrl && slist_.back().xmit == 0) {
    slist_.back().len += length;
  } else {
    slist_.push_back(SSegment{snd_una_ + slen_, length, 0, ctrl});
  }
  sbuf_.Write(slen_, data, length);
  slen_ += length;
  return length;
}

void PseudoTcp::Closedown(uint32_t error) {
  slen_ = 0;
  slist_.clear();
  sbuf_.Reset();
  error_ = static_cast<int>(error);
  state_ = TCP_CLOSED;
  notify_->OnTcpClosed(this, error);
}

void PseudoTcp::AdjustMTU() {
  for (mss_level_ = 0; mss_level_ + 1 < kMtuStepCount; ++mss_level_) {
    if (kMtuSteps[mss_level_] <= mtu_advise_) break;
  }
  // Advice below the smallest step would leave no room for data.
  mss_ = std::max(mtu_advise_, kMtuSteps[kMtuStepCount - 1]) - kPacketOverhead;
  ssthresh_ = std::max(ssthresh_, 2 * mss_);
  cwnd_ = std::max(cwnd_, mss_);
}

}  // namespace cricket
