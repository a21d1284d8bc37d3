// A small TCP carried in the datagrams of a transport channel: a reliable,
// ordered byte stream that does no I/O and keeps no timer of its own.
#ifndef QUORVANE_NET_P2P_PSEUDO_TCP_H_
#define QUORVANE_NET_P2P_PSEUDO_TCP_H_

#include <cstddef>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>

namespace cricket {

class PseudoTcp;

// The owner of a PseudoTcp: told of its events and asked to send its
// datagrams. Called from inside the PseudoTcp's own operations.
class IPseudoTcpNotify {
 public:
  enum WriteResult { WR_SUCCESS = 0, WR_TOO_LARGE = 1, WR_FAIL = 2 };

  virtual void OnTcpOpen(PseudoTcp* tcp) = 0;
  virtual void OnTcpReadable(PseudoTcp* tcp) = 0;
  virtual void OnTcpWriteable(PseudoTcp* tcp) = 0;
  virtual void OnTcpClosed(PseudoTcp* tcp, uint32_t error) = 0;
  virtual WriteResult TcpWritePacket(PseudoTcp* tcp, const char* buffer, size_t length) = 0;

 protected:
  ~IPseudoTcpNotify() = default;
};

class PseudoTcp {
 public:
  enum TcpState {
    TCP_LISTEN = 0,
    TCP_SYN_SENT = 1,
    TCP_SYN_RECEIVED = 2,
    TCP_ESTABLISHED = 3,
    TCP_CLOSED = 4,
  };
  enum Shutdown { SD_NONE = 0, SD_GRACEFUL = 1, SD_FORCEFUL = 2 };

  // The millisecond tick count every operation reads; tests drive it.
  using Clock = std::function<uint32_t()>;

  static constexpr uint32_t kHeaderSize = 24;
  static constexpr uint32_t kPacketOverhead = 116;
  static constexpr uint32_t kMaxPacket = 65535;
  static constexpr uint32_t kReceiveBufferSize = 61440;
  static constexpr uint32_t kSendBufferSize = 92160;
  static constexpr uint8_t kFlagControl = 2;
  static constexpr uint8_t kFlagReset = 4;
  static constexpr uint8_t kControlConnect = 0;

  PseudoTcp(IPseudoTcpNotify* notify, uint32_t conversation);
  // |initial_sequence| is where both directions start counting; both ends
  // must use the same value (0 on the wire protocol's own connections).
  PseudoTcp(IPseudoTcpNotify* notify, uint32_t conversation, Clock clock,
            uint32_t initial_sequence = 0);
  virtual ~PseudoTcp();
  PseudoTcp(const PseudoTcp&) = delete;
  PseudoTcp& operator=(const PseudoTcp&) = delete;

  int Connect();
  int Recv(char* buffer, size_t length);
  int Send(const char* data, size_t length);
  void Close(bool force);
  int GetError() const { return error_; }
  TcpState State() const { return state_; }

  // False: no further tick wanted (the owner may delete the object). The
  // timeout may be negative: the tick is overdue.
  bool GetNextClock(uint32_t now, long& timeout);
  void NotifyClock(uint32_t now);
  bool NotifyPacket(const char* buffer, size_t length);
  void NotifyMTU(uint16_t mtu);

  // The owner's path refused datagrams for a while and takes them again:
  // the oldest unacknowledged segment goes again at once instead of at its
  // time-out. Not a congestion signal: the window and time-out stay.
  void NotifyWritable();

  // Read-outs for the owner's diagnostics and the tests.
  uint32_t mss() const { return mss_; }
  uint32_t congestion_window() const { return cwnd_; }
  uint32_t slow_start_threshold() const { return ssthresh_; }
  uint32_t retransmit_timeout() const { return rx_rto_; }
  uint32_t mtu_step() const;
  // Round-trip samples taken so far.
  uint32_t round_trip_samples() const { return rtt_samples_; }
  uint32_t send_buffered() const { return slen_; }
  uint32_t receive_buffered() const { return rlen_; }

 private:
  struct SSegment {
    uint32_t seq;
    uint32_t len;
    uint8_t xmit;
    bool ctrl;
  };
  struct RSegment {
    uint32_t seq;
    uint32_t len;
  };
  struct Segment {
    uint32_t conv, seq, ack;
    uint8_t flags;
    uint16_t wnd;
    uint32_t tsval, tsecr;
    const char* data;
    uint32_t len;
  };

  // A fixed byte area used as a queue: position 0 is the oldest byte kept.
  class Ring {
   public:
    explicit Ring(uint32_t size);
    void Write(uint32_t position, const char* data, uint32_t length);
    void Read(uint32_t position, char* out, uint32_t length) const;
    void Consume(uint32_t length) { head_ = (head_ + length) % size_; }
    void Reset() { head_ = 0; }

   private:
    std::unique_ptr<char[]> bytes_;
    uint32_t size_;
    uint32_t head_ = 0;
  };

  uint32_t Now() const;
  // The time-out the round-trip estimate gives, without back-off.
  uint32_t EstimatedRto() const;
  // |now|: the tick of the operation that sends it, its time stamp. |echo|:
  // whether the peer may take a round-trip sample from the segment.
  IPseudoTcpNotify::WriteResult Packet(uint32_t now, uint32_t seq, uint8_t flags, uint32_t offset,
                                       uint32_t length, bool echo = true);
  bool Parse(const char* buffer, size_t length);
  bool Process(const Segment& seg);
  bool Transmit(std::list<SSegment>::iterator seg, uint32_t now);
  void AttemptSend(int ack_flag);
  // With the tick of the operation under way.
  void AttemptSend(int ack_flag, uint32_t now);
  uint32_t Queue(const char* data, uint32_t length, bool ctrl);
  void Closedown(uint32_t error);
  void AdjustMTU();

  IPseudoTcpNotify* notify_;
  Clock clock_;
  Shutdown shutdown_ = SD_NONE;
  int error_ = 0;
  TcpState state_ = TCP_LISTEN;
  uint32_t conv_;
  bool read_enable_ = true;
  bool write_enable_ = false;
  uint32_t last_traffic_;

  std::list<RSegment> rlist_;
  Ring rbuf_;
  uint32_t rcv_nxt_;
  uint32_t rcv_wnd_ = kReceiveBufferSize;
  uint32_t rlen_ = 0;
  uint32_t last_recv_;

  std::list<SSegment> slist_;
  Ring sbuf_;
  // The next byte to send: after a retransmission time-out it goes back to
  // the first unacknowledged one, so the rest of a lost run is resent as
  // the window opens. |snd_max_| is the end of everything sent so far, what
  // an acknowledgement may reach.
  uint32_t snd_nxt_;
  uint32_t snd_max_;
  uint32_t snd_wnd_ = 1;
  uint32_t slen_ = 0;
  uint32_t last_send_;
  uint32_t snd_una_;

  uint32_t mss_;
  uint32_t mss_level_ = 0;
  uint32_t mtu_advise_;
  uint32_t rto_base_ = 0;

  uint32_t ts_recent_ = 0;
  uint32_t ts_lastack_ = 0;
  uint32_t rx_rttvar_ = 0;
  uint32_t rx_srtt_ = 0;
  uint32_t rx_rto_;
  uint32_t rtt_samples_ = 0;

  uint32_t ssthresh_;
  uint32_t cwnd_;
  uint8_t dup_acks_ = 0;
  // The end of what was sent when loss was last detected: duplicate
  // acknowledgements below it start no new fast retransmit.
  uint32_t recover_;
  // In fast recovery: the first partial acknowledgement restarted the
  // retransmission timer; later ones leave it running.
  bool partial_ack_seen_ = false;
  uint32_t t_ack_ = 0;

  std::unique_ptr<char[]> packet_;
};

}  // namespace cricket

#endif  // QUORVANE_NET_P2P_PSEUDO_TCP_H_
