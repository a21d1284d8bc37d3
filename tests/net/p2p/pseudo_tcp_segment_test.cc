// One PseudoTcp against a scripted peer: segments are built and read byte by
// byte, so the wire format and each rule are checked exactly.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "net/p2p/pseudo_tcp.h"

// Segments are written with only the fields a case cares about named; the
// others keep their defaults on purpose.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace p2p_test {
namespace {

using cricket::IPseudoTcpNotify;
using cricket::PseudoTcp;

struct Wire {
  uint32_t conv = 0, seq = 0, ack = 0;
  uint8_t flags = 0;
  uint16_t wnd = 61440;
  uint32_t ts = 0, echo = 0;
  std::string data;

  std::string Bytes() const {
    std::string b(24, '\0');
    auto put32 = [&](size_t at, uint32_t v) {
      for (int k = 0; k < 4; ++k) b[at + k] = static_cast<char>(v >> (24 - 8 * k));
    };
    put32(0, conv);
    put32(4, seq);
    put32(8, ack);
    b[13] = static_cast<char>(flags);
    b[14] = static_cast<char>(wnd >> 8);
    b[15] = static_cast<char>(wnd);
    put32(16, ts);
    put32(20, echo);
    return b + data;
  }
  static Wire Parse(const std::string& b) {
    auto get32 = [&](size_t at) {
      uint32_t v = 0;
      for (int k = 0; k < 4; ++k) v = (v << 8) | static_cast<uint8_t>(b[at + k]);
      return v;
    };
    Wire w;
    w.conv = get32(0);
    w.seq = get32(4);
    w.ack = get32(8);
    w.flags = static_cast<uint8_t>(b[13]);
    w.wnd = static_cast<uint16_t>((static_cast<uint8_t>(b[14]) << 8) | static_cast<uint8_t>(b[15]));
    w.ts = get32(16);
    w.echo = get32(20);
    w.data = b.substr(24);
    return w;
  }
};

class Scripted final : public IPseudoTcpNotify {
 public:
  Scripted() : tcp(std::make_unique<PseudoTcp>(this, 0, [this] { return now; })) {}

  void OnTcpOpen(PseudoTcp*) override { ++opened; }
  void OnTcpReadable(PseudoTcp*) override { ++readable; }
  void OnTcpWriteable(PseudoTcp*) override { ++writeable; }
  void OnTcpClosed(PseudoTcp*, uint32_t e) override { closed_error = static_cast<int>(e); }
  WriteResult TcpWritePacket(PseudoTcp*, const char* buffer, size_t length) override {
    std::string bytes(buffer, length);
    WriteResult r = answer ? answer(bytes) : WR_SUCCESS;
    if (r == WR_SUCCESS) sent.push_back(Wire::Parse(bytes));
    return r;
  }

  void Feed(const Wire& w) {
    std::string b = w.Bytes();
    tcp->NotifyPacket(b.data(), b.size());
  }
  // Drives the clock to |until| the way an owner would.
  void RunClock(uint32_t until) {
    for (;;) {
      long timeout = 0;
      if (!tcp->GetNextClock(now, timeout)) return;
      uint32_t next = now + static_cast<uint32_t>(std::max(0L, timeout));
      if (static_cast<int32_t>(next - until) > 0) {
        now = until;
        return;
      }
      now = next;
      tcp->NotifyClock(now);
      if (tcp->State() == PseudoTcp::TCP_CLOSED) return;
    }
  }
  // Opens as the initiator against the script: the peer's connect is at
  // sequence 0 and acknowledges ours.
  void Establish(uint16_t peer_window = 61440) {
    ASSERT_EQ(0, tcp->Connect());
    now += 10;
    Feed(Wire{.seq = 0, .ack = 1, .flags = PseudoTcp::kFlagControl, .wnd = peer_window,
              .ts = 5, .echo = 0, .data = std::string(1, '\0')});
    ASSERT_EQ(PseudoTcp::TCP_ESTABLISHED, tcp->State());
    sent.clear();
  }

  uint32_t now = 1000;
  std::function<WriteResult(const std::string&)> answer;
  std::vector<Wire> sent;
  int opened = 0, readable = 0, writeable = 0;
  int closed_error = -1;
  std::unique_ptr<PseudoTcp> tcp;
};

TEST(PseudoTcpSegment, ConnectSegmentIsExact) {
  Scripted s;
  ASSERT_EQ(0, s.tcp->Connect());
  ASSERT_EQ(1u, s.sent.size());
  std::string expected("\0\0\0\0" "\0\0\0\0" "\0\0\0\0" "\0\x02\xF0\x00" "\0\0\x03\xE8" "\0\0\0\0" "\0",
                       25);
  Wire connect{.conv = 0, .seq = 0, .ack = 0, .flags = 2, .wnd = 61440, .ts = 1000, .echo = 0,
               .data = std::string(1, '\0')};
  EXPECT_EQ(expected, connect.Bytes());
  EXPECT_EQ(expected, s.sent[0].Bytes());
  EXPECT_EQ(-1, s.tcp->Connect());
  EXPECT_EQ(22, s.tcp->GetError());
}

TEST(PseudoTcpSegment, RefusesForeignShortLongAndBadControl) {
  Scripted s;
  std::string foreign = Wire{.conv = 1, .flags = 2, .data = std::string(1, '\0')}.Bytes();
  EXPECT_FALSE(s.tcp->NotifyPacket(foreign.data(), foreign.size()));
  EXPECT_FALSE(s.tcp->NotifyPacket(foreign.data(), 23));
  std::vector<char> huge(65536);
  EXPECT_FALSE(s.tcp->NotifyPacket(huge.data(), huge.size()));
  s.Feed(Wire{.flags = 2, .data = "\x01"});
  s.Feed(Wire{.flags = 2});
  EXPECT_TRUE(s.sent.empty());
  EXPECT_EQ(PseudoTcp::TCP_LISTEN, s.tcp->State());
  char b[4];
  EXPECT_EQ(-1, s.tcp->Recv(b, 4));
  EXPECT_EQ(10057, s.tcp->GetError());
  EXPECT_EQ(-1, s.tcp->Send(b, 4));
  EXPECT_EQ(10057, s.tcp->GetError());
}

TEST(PseudoTcpSegment, ListenerAnswersConnectAndOpensOnDataAck) {
  Scripted s;
  s.Feed(Wire{.seq = 0, .ack = 0, .flags = 2, .wnd = 61440, .ts = 7, .data = std::string(1, '\0')});
  EXPECT_EQ(PseudoTcp::TCP_SYN_RECEIVED, s.tcp->State());
  ASSERT_EQ(1u, s.sent.size());
  EXPECT_EQ(2, s.sent[0].flags);
  EXPECT_EQ(1u, s.sent[0].ack);
  EXPECT_EQ(7u, s.sent[0].echo);
  EXPECT_EQ(0, s.opened);
  s.Feed(Wire{.seq = 1, .ack = 1, .wnd = 61440, .ts = 9, .data = "hello"});
  EXPECT_EQ(PseudoTcp::TCP_ESTABLISHED, s.tcp->State());
  EXPECT_EQ(1, s.opened);
  EXPECT_EQ(1, s.readable);
  char b[16];
  ASSERT_EQ(5, s.tcp->Recv(b, sizeof b));
  EXPECT_EQ("hello", std::string(b, 5));
  EXPECT_EQ(-1, s.tcp->Recv(b, sizeof b));
  EXPECT_EQ(10035, s.tcp->GetError());
}

// The owner is told of new data whenever it has read everything before,
// whether or not its last read ran into a would-block; a reader that left
// bytes behind is not told again until it comes back for them.
TEST(PseudoTcpSegment, ReadableAfterEveryReadThatEmptiedTheBuffer) {
  Scripted s;
  s.Establish();
  char b[64];
  s.Feed(Wire{.seq = 1, .ack = 1, .wnd = 61440, .data = "abcd"});
  EXPECT_EQ(1, s.readable);
  ASSERT_EQ(4, s.tcp->Recv(b, sizeof b));
  s.Feed(Wire{.seq = 5, .ack = 1, .wnd = 61440, .data = "efgh"});
  EXPECT_EQ(2, s.readable);
  ASSERT_EQ(2, s.tcp->Recv(b, 2));
  s.Feed(Wire{.seq = 9, .ack = 1, .wnd = 61440, .data = "ijkl"});
  EXPECT_EQ(2, s.readable);
  ASSERT_EQ(6, s.tcp->Recv(b, sizeof b));
  EXPECT_EQ("ghijkl", std::string(b, 6));
  s.Feed(Wire{.seq = 13, .ack = 1, .wnd = 61440, .data = "mn"});
  EXPECT_EQ(3, s.readable);
}

TEST(PseudoTcpSegment, ResetClosesWith10054) {
  Scripted s;
  s.Establish();
  s.Feed(Wire{.seq = 1, .ack = 1, .flags = PseudoTcp::kFlagReset});
  EXPECT_EQ(PseudoTcp::TCP_CLOSED, s.tcp->State());
  EXPECT_EQ(10054, s.closed_error);
}

TEST(PseudoTcpSegment, RoundTripSamplesSetTimeout) {
  struct Case {
    uint32_t rtt, rto;
  };
  for (Case c : {Case{400, 1200}, Case{20, 250}}) {
    Scripted s;
    s.Establish();
    ASSERT_EQ(1, s.tcp->Send("x", 1));
    ASSERT_EQ(1u, s.sent.size());
    uint32_t stamp = s.sent[0].ts;
    s.now = stamp + c.rtt;
    s.Feed(Wire{.seq = 1, .ack = 2, .ts = 20, .echo = stamp});
    EXPECT_EQ(c.rto, s.tcp->retransmit_timeout()) << c.rtt;
  }
}

// Karn's rule: one lost segment must not inflate the time-out. An
// acknowledgement that covers a resent segment gives no sample, and a resent
// segment echoes no time stamp, since it may answer the peer's segment long
// after it came (a listener whose answer to the connect was lost).
TEST(PseudoTcpSegment, ResentSegmentsGiveNoRoundTripSample) {
  {
    Scripted s;
    s.Establish();
    ASSERT_EQ(1, s.tcp->Send("x", 1));
    ASSERT_EQ(1u, s.sent.size());
    const uint32_t stamp = s.sent[0].ts;
    s.RunClock(stamp + 3000);  // the first time-out resends it
    ASSERT_EQ(2u, s.sent.size());
    EXPECT_EQ(1u, s.sent[1].seq);
    const uint32_t backed_off = s.tcp->retransmit_timeout();
    EXPECT_EQ(6000u, backed_off);
    // The late acknowledgement of the first transmission.
    s.now = stamp + 3100;
    s.Feed(Wire{.seq = 1, .ack = 2, .ts = 20, .echo = stamp});
    EXPECT_EQ(backed_off, s.tcp->retransmit_timeout());
    // The next segment, sent once, is measured again.
    ASSERT_EQ(1, s.tcp->Send("y", 1));
    const uint32_t second = s.sent.back().ts;
    s.now = second + 100;
    s.Feed(Wire{.seq = 1, .ack = 3, .ts = 30, .echo = second});
    EXPECT_EQ(300u, s.tcp->retransmit_timeout());
  }
  {
    Scripted listener;
    listener.Feed(Wire{.seq = 0, .ack = 0, .flags = 2, .ts = 7, .data = std::string(1, '\0')});
    ASSERT_EQ(1u, listener.sent.size());
    EXPECT_EQ(7u, listener.sent[0].echo);
    listener.RunClock(listener.now + 3000);
    ASSERT_EQ(2u, listener.sent.size());
    EXPECT_EQ(2, listener.sent[1].flags);
    EXPECT_EQ(0u, listener.sent[1].echo);
  }
}

// A listener whose answer to the connect could not leave (its channel was
// not writable yet) resends it as soon as the channel takes datagrams.
TEST(PseudoTcpSegment, WritableAgainResendsAtOnceWithoutBackingOff) {
  Scripted s;
  s.Feed(Wire{.seq = 0, .ack = 0, .flags = 2, .ts = 7, .data = std::string(1, '\0')});
  ASSERT_EQ(1u, s.sent.size());
  s.now += 150;
  s.tcp->NotifyWritable();
  ASSERT_EQ(2u, s.sent.size());
  EXPECT_EQ(2, s.sent[1].flags);
  EXPECT_EQ(1u, s.sent[1].ack);
  EXPECT_EQ(3000u, s.tcp->retransmit_timeout());
  // The time-out counts from the resend.
  long timeout = 0;
  ASSERT_TRUE(s.tcp->GetNextClock(s.now, timeout));
  EXPECT_EQ(3000, timeout);
  // Nothing in flight: nothing to resend.
  Scripted idle;
  idle.Establish();
  idle.tcp->NotifyWritable();
  EXPECT_TRUE(idle.sent.empty());
}

// A refusal as too large, met by the segment a Send makes, shrinks that
// segment at once; a window that reopens from zero is announced by the
// Recv that reopens it.
TEST(PseudoTcpSegment, ARefusalAsTooLargeShrinksTheSegmentAtOnce) {
  Scripted s;
  s.tcp->NotifyMTU(1496);
  s.Establish();
  s.answer = [](const std::string& b) {
    return b.size() > 24 + 890 ? IPseudoTcpNotify::WR_TOO_LARGE : IPseudoTcpNotify::WR_SUCCESS;
  };
  std::string data(1380, 'f');
  ASSERT_EQ(1380, s.tcp->Send(data.data(), data.size()));
  ASSERT_GE(s.sent.size(), 1u);
  EXPECT_EQ(890u, s.sent[0].data.size());
  EXPECT_EQ(1u, s.sent[0].seq);
  s.Feed(Wire{.seq = 1, .ack = 891, .wnd = 61440, .data = std::string(61440, 'r')});
  const size_t before = s.sent.size();
  std::vector<char> sink(61440);
  ASSERT_EQ(61440, s.tcp->Recv(sink.data(), sink.size()));
  ASSERT_GT(s.sent.size(), before);
  EXPECT_EQ(61440u, s.sent.back().wnd);
}

TEST(PseudoTcpSegment, FullSendBufferBlocksUntilAcknowledged) {
  Scripted s;
  s.Establish();
  std::vector<char> big(100000, 'a');
  EXPECT_EQ(92160, s.tcp->Send(big.data(), big.size()));
  EXPECT_EQ(-1, s.tcp->Send(big.data(), 1));
  EXPECT_EQ(10035, s.tcp->GetError());
  ASSERT_FALSE(s.sent.empty());
  // Acknowledging part, leaving 76800 or more queued, is not enough.
  s.Feed(Wire{.seq = 1, .ack = 2 + 92160 - 76800 - 1, .wnd = 61440});
  EXPECT_EQ(0, s.writeable);
  s.Feed(Wire{.seq = 1, .ack = 2 + 92160 - 76800 + 1, .wnd = 61440});
  EXPECT_EQ(1, s.writeable);
}

TEST(PseudoTcpSegment, TooLargeStepsMtuDownAndSplits) {
  Scripted s;
  s.tcp->NotifyMTU(1496);
  s.Establish();
  EXPECT_EQ(1380u, s.tcp->mss());
  EXPECT_EQ(1492u, s.tcp->mtu_step());
  s.answer = [](const std::string& b) {
    return b.size() > 24 + 890 ? IPseudoTcpNotify::WR_TOO_LARGE : IPseudoTcpNotify::WR_SUCCESS;
  };
  std::string data(1380, 'm');
  ASSERT_EQ(1380, s.tcp->Send(data.data(), data.size()));
  EXPECT_EQ(890u, s.tcp->mss());
  EXPECT_EQ(1006u, s.tcp->mtu_step());
  EXPECT_EQ(1780u, s.tcp->congestion_window());
  ASSERT_GE(s.sent.size(), 1u);
  EXPECT_EQ(890u, s.sent[0].data.size());
  EXPECT_EQ(1u, s.sent[0].seq);
  // The remaining 490 bytes follow as their own segment once there is room.
  s.Feed(Wire{.seq = 1, .ack = 1 + 890, .wnd = 61440});
  ASSERT_EQ(2u, s.sent.size());
  EXPECT_EQ(490u, s.sent[1].data.size());
  EXPECT_EQ(891u, s.sent[1].seq);
}

TEST(PseudoTcpSegment, ThirdDuplicateAckRetransmitsOnceFourthGrowsWindow) {
  Scripted s;
  s.tcp->NotifyMTU(1496);
  s.Establish();
  std::string data(4 * 1380, 'd');
  ASSERT_EQ(static_cast<int>(data.size()), s.tcp->Send(data.data(), data.size()));
  size_t first_round = s.sent.size();
  ASSERT_GE(first_round, 1u);
  for (int k = 0; k < 2; ++k) s.Feed(Wire{.seq = 1, .ack = 1, .wnd = 61440});
  size_t before = s.sent.size();
  s.Feed(Wire{.seq = 1, .ack = 1, .wnd = 61440});
  ASSERT_EQ(before + 1, s.sent.size());
  EXPECT_EQ(1u, s.sent.back().seq);
  uint32_t cwnd = s.tcp->congestion_window();
  size_t after = s.sent.size();
  s.Feed(Wire{.seq = 1, .ack = 1, .wnd = 61440});
  EXPECT_EQ(cwnd + 1380, s.tcp->congestion_window());
  for (size_t k = after; k < s.sent.size(); ++k) EXPECT_NE(1u, s.sent[k].seq);
}

TEST(PseudoTcpSegment, ZeroWindowProbesThenGivesUp) {
  Scripted s;
  s.Establish();
  std::string data(100, 'z');
  ASSERT_EQ(100, s.tcp->Send(data.data(), data.size()));
  s.Feed(Wire{.seq = 1, .ack = 101, .wnd = 0});
  ASSERT_EQ(100, s.tcp->Send(data.data(), data.size()));
  s.sent.clear();
  uint32_t silent_since = s.now;
  s.RunClock(s.now + 60000);
  EXPECT_EQ(PseudoTcp::TCP_CLOSED, s.tcp->State());
  EXPECT_EQ(10053, s.closed_error);
  EXPECT_GE(static_cast<int32_t>(s.now - silent_since), 15000);
  ASSERT_GE(s.sent.size(), 2u);
  for (const Wire& w : s.sent) {
    EXPECT_TRUE(w.data.empty());
    EXPECT_EQ(100u, w.seq);  // snd_nxt - 1
  }
  // Probes back off: each gap at least the one before.
  for (size_t k = 2; k < s.sent.size(); ++k) {
    EXPECT_GE(s.sent[k].ts - s.sent[k - 1].ts, s.sent[k - 1].ts - s.sent[k - 2].ts);
  }
}

// A window left too small for a full segment holds the sender back until it
// hears of more room: the read that reopens it says so at once, without
// waiting for the next data. A window that still takes a full segment
// travels with the next acknowledgement, as before.
TEST(PseudoTcpSegment, ReadThatReopensAWindowBelowOneSegmentAdvertisesIt) {
  Scripted s;
  s.tcp->NotifyMTU(1496);
  s.Establish();
  const uint32_t mss = s.tcp->mss();
  ASSERT_EQ(1380u, mss);
  const uint32_t segments = PseudoTcp::kReceiveBufferSize / mss;
  uint32_t seq = 1;
  for (uint32_t i = 0; i < segments; ++i, seq += mss) {
    s.Feed(Wire{.seq = seq, .ack = 1, .data = std::string(mss, 'd')});
  }
  ASSERT_FALSE(s.sent.empty());
  const uint32_t left = PseudoTcp::kReceiveBufferSize - segments * mss;
  ASSERT_LT(left, mss);
  s.sent.clear();
  std::vector<char> b(PseudoTcp::kReceiveBufferSize);
  ASSERT_EQ(static_cast<int>(segments * mss), s.tcp->Recv(b.data(), b.size()));
  ASSERT_EQ(1u, s.sent.size());
  EXPECT_EQ(seq, s.sent[0].ack);
  EXPECT_EQ(PseudoTcp::kReceiveBufferSize, s.sent[0].wnd);
  EXPECT_TRUE(s.sent[0].data.empty());

  // Two segments' worth read: the window never fell below one segment.
  s.Feed(Wire{.seq = seq, .ack = 1, .data = std::string(mss, 'e')});
  s.Feed(Wire{.seq = seq + mss, .ack = 1, .data = std::string(mss, 'f')});
  s.sent.clear();
  ASSERT_EQ(static_cast<int>(2 * mss), s.tcp->Recv(b.data(), b.size()));
  EXPECT_TRUE(s.sent.empty());
}

TEST(PseudoTcpSegment, PartlyOldSegmentDeliversOnlyNewBytes) {
  Scripted s;
  s.Establish();
  s.Feed(Wire{.seq = 1, .ack = 1, .data = "abcd"});
  s.Feed(Wire{.seq = 3, .ack = 1, .data = "cdefg"});
  char b[16];
  ASSERT_EQ(7, s.tcp->Recv(b, sizeof b));
  EXPECT_EQ("abcdefg", std::string(b, 7));
}

TEST(PseudoTcpSegment, OutOfOrderPiecesJoinWhenTheGapFills) {
  Scripted s;
  s.Establish();
  s.Feed(Wire{.seq = 9, .ack = 1, .data = "ij"});
  s.Feed(Wire{.seq = 5, .ack = 1, .data = "efgh"});
  ASSERT_FALSE(s.sent.empty());
  EXPECT_EQ(1u, s.sent.back().ack);  // immediate duplicate acknowledgements
  s.Feed(Wire{.seq = 1, .ack = 1, .data = "abcd"});
  EXPECT_EQ(11u, s.sent.back().ack);
  char b[16];
  ASSERT_EQ(10, s.tcp->Recv(b, sizeof b));
  EXPECT_EQ("abcdefghij", std::string(b, 10));
}

TEST(PseudoTcpSegment, CloseStopsTheClock) {
  for (bool force : {false, true}) {
    Scripted s;
    s.Establish();
    std::string data(5000, 'c');
    ASSERT_EQ(5000, s.tcp->Send(data.data(), data.size()));
    s.tcp->Close(force);
    long timeout = 0;
    // Graceful: the clock runs until the queue is acknowledged.
    EXPECT_EQ(!force, s.tcp->GetNextClock(s.now, timeout));
    s.Feed(Wire{.seq = 1, .ack = 5001, .wnd = 61440});
    EXPECT_FALSE(s.tcp->GetNextClock(s.now, timeout));
    s.tcp.reset();
  }
}

TEST(PseudoTcpSegment, NotEstablishedGracefulCloseNeedsNoTicks) {
  Scripted s;
  ASSERT_EQ(0, s.tcp->Connect());
  s.tcp->Close(false);
  long timeout = 0;
  EXPECT_FALSE(s.tcp->GetNextClock(s.now, timeout));
}

}  // namespace
}  // namespace p2p_test
