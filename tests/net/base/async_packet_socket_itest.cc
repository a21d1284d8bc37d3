// Packet sockets on loopback: framed TCP against socat's echo and against a
// hand-driven peer that controls how the bytes are split, UDP against
// socat's datagram echo.
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "net/base/async_tcp_socket.h"
#include "net/base/async_udp_socket.h"
#include "net/base/socket_address.h"
#include "net/base/thread.h"
#include "platform/socket_error.h"
#include "tests/support/peer_process.h"
#include "tests/support/pump.h"
#include "tests/support/raw_tcp_peer.h"

namespace talk_base {
namespace {

using testing_support::PeerProcess;
using testing_support::PumpUntil;
using testing_support::RawTcpPeer;

std::string Pattern(size_t size, uint8_t seed) {
  std::string bytes(size, '\0');
  for (size_t i = 0; i < size; ++i) {
    bytes[i] = static_cast<char>((i * 7 + seed) & 0xFF);
  }
  return bytes;
}

std::string Frame(const std::string& payload) {
  std::string frame(2, '\0');
  frame[0] = static_cast<char>(payload.size() >> 8);
  frame[1] = static_cast<char>(payload.size() & 0xFF);
  return frame + payload;
}

class PacketSink : public sigslot::has_slots {
 public:
  struct Packet {
    std::string data;
    SocketAddress from;
  };
  std::vector<Packet> packets;
  bool connected = false;
  bool closed = false;
  int close_error = -1;

  void Watch(AsyncTCPSocket* socket) {
    socket->SignalReadPacket.connect(this, &PacketSink::OnPacket);
    socket->SignalConnect.connect(this, &PacketSink::OnConnect);
    socket->SignalClose.connect(this, &PacketSink::OnClose);
  }
  void OnPacket(const char* data, size_t size, const SocketAddress& from,
                AsyncPacketSocket* /*socket*/) {
    packets.push_back({std::string(data, size), from});
  }
  void OnConnect(AsyncTCPSocket* /*socket*/) { connected = true; }
  void OnClose(AsyncTCPSocket* /*socket*/, int error) {
    closed = true;
    close_error = error;
  }
};

// Sees every fill of the input buffer that reaches the framing step.
class RecordingTCPSocket : public AsyncTCPSocket {
 public:
  using AsyncTCPSocket::AsyncTCPSocket;
  std::vector<size_t> fills;

 protected:
  void ProcessInput(char* data, size_t& length) override {
    fills.push_back(length);
    AsyncTCPSocket::ProcessInput(data, length);
  }
};

// socat echoes through a blocking pipe it also reads itself: a block larger
// than the pipe's atomic write size can block on a pipe still holding an
// earlier echo, and the echo stalls for good. TCP needs no larger blocks;
// a datagram must fit in one, and one is in the pipe at a time.
int StartSocatEcho(PeerProcess* socat, const std::string& listen) {
  const std::string block = listen.rfind("TCP", 0) == 0 ? "4096" : "65536";
  EXPECT_TRUE(socat->Start({"socat", "-d", "-d", "-b", block,
                            listen + ":0,bind=127.0.0.1", "PIPE"}));
  std::string port;
  EXPECT_TRUE(socat->WaitForErrorLine(R"(listening on .*:(\d+))", &port))
      << socat->err();
  return port.empty() ? 0 : std::stoi(port);
}

class PacketSocketTest : public ::testing::Test {
 protected:
  std::unique_ptr<AsyncSocket> NewSocket(int type) {
    return thread_.socketserver()->CreateAsyncSocket(type);
  }

  // A framed socket connected to 127.0.0.1:|port|.
  template <class T = AsyncTCPSocket>
  std::unique_ptr<T> ConnectTcp(int port, PacketSink* sink) {
    auto socket = std::make_unique<T>(NewSocket(SOCK_STREAM));
    sink->Watch(socket.get());
    socket->Connect(SocketAddress(INADDR_LOOPBACK, port));
    EXPECT_TRUE(PumpUntil(&thread_, [&] { return sink->connected; }));
    return socket;
  }

  AutoThread thread_;
};

TEST_F(PacketSocketTest, TcpFramesRoundTripThroughSocatEcho) {
  PeerProcess socat;
  int port = StartSocatEcho(&socat, "TCP-LISTEN");
  ASSERT_NE(port, 0);
  PacketSink sink;
  auto socket = ConnectTcp(port, &sink);

  // The largest packet goes last: nothing may follow it while it is still
  // partly unsent.
  const std::vector<size_t> sizes = {0, 1, 1000, 65535};
  for (size_t i = 0; i < sizes.size(); ++i) {
    EXPECT_EQ(socket->Send(Pattern(sizes[i], static_cast<uint8_t>(i)).data(),
                           sizes[i]),
              static_cast<int>(sizes[i]));
  }
  ASSERT_TRUE(PumpUntil(&thread_, [&] { return sink.packets.size() == 4; }));
  SocketAddress peer(INADDR_LOOPBACK, port);
  for (size_t i = 0; i < sizes.size(); ++i) {
    EXPECT_EQ(sink.packets[i].data, Pattern(sizes[i], static_cast<uint8_t>(i)))
        << sizes[i];
    EXPECT_EQ(sink.packets[i].from, peer);
  }

  std::string too_big(65536, 'x');
  EXPECT_EQ(socket->Send(too_big.data(), too_big.size()), -1);
  EXPECT_EQ(socket->GetError(), platform::WSAEMSGSIZE);

  SocketAddress other_port(INADDR_LOOPBACK, port == 65535 ? 1 : port + 1);
  EXPECT_EQ(socket->SendTo("a", 1, other_port), -1);
  EXPECT_EQ(socket->GetError(), platform::WSAENOTCONN);
  EXPECT_EQ(socket->SendTo("to peer", 7, peer), 7);
  ASSERT_TRUE(PumpUntil(&thread_, [&] { return sink.packets.size() == 5; }));
  EXPECT_EQ(sink.packets[4].data, "to peer");

  socat.Stop();
  ASSERT_TRUE(PumpUntil(&thread_, [&] { return sink.closed; }));
}

TEST_F(PacketSocketTest, TcpReadsSplitAnyWayYieldWholePackets) {
  RawTcpPeer peer;
  PacketSink sink;
  auto socket = ConnectTcp<RecordingTCPSocket>(peer.port(), &sink);
  ASSERT_TRUE(PumpUntil(&thread_, [&] { return peer.TryAccept(); }));

  // Two frames in one read come out as two packets, in order.
  ASSERT_TRUE(peer.Send(Frame("first") + Frame("second")));
  ASSERT_TRUE(PumpUntil(&thread_, [&] { return sink.packets.size() == 2; }));
  EXPECT_EQ(sink.packets[0].data, "first");
  EXPECT_EQ(sink.packets[1].data, "second");
  EXPECT_EQ(socket->fills, std::vector<size_t>{15});

  // One frame over three reads comes out once, after the third.
  socket->fills.clear();
  const std::string frame = Frame(Pattern(300, 3));
  const std::vector<std::string> pieces = {frame.substr(0, 1),
                                           frame.substr(1, 100),
                                           frame.substr(101)};
  size_t sent = 0;
  for (size_t i = 0; i < pieces.size(); ++i) {
    ASSERT_TRUE(peer.Send(pieces[i]));
    sent += pieces[i].size();
    ASSERT_TRUE(PumpUntil(&thread_, [&] { return socket->fills.size() == i + 1; }));
    EXPECT_EQ(socket->fills[i], sent);
    EXPECT_EQ(sink.packets.size(), i < 2 ? 2u : 3u) << "after piece " << i;
  }
  EXPECT_EQ(sink.packets[2].data, Pattern(300, 3));

  // A frame of length 0 is one empty packet.
  ASSERT_TRUE(peer.Send(Frame("") + Frame("z")));
  ASSERT_TRUE(PumpUntil(&thread_, [&] { return sink.packets.size() == 5; }));
  EXPECT_EQ(sink.packets[3].data, "");
  EXPECT_EQ(sink.packets[4].data, "z");

  peer.Close();
  ASSERT_TRUE(PumpUntil(&thread_, [&] { return sink.closed; }));
  EXPECT_EQ(sink.close_error, 0);
}

TEST_F(PacketSocketTest, PacketOfferedWhileAFrameIsPendingIsDropped) {
  RawTcpPeer peer;
  PacketSink sink;
  auto socket = ConnectTcp(peer.port(), &sink);
  ASSERT_TRUE(PumpUntil(&thread_, [&] { return peer.TryAccept(); }));

  // The peer reads nothing, so the connection fills up and one frame ends
  // up partly sent; every packet after it is dropped with its length.
  const size_t kPayload = 60000;
  const uint32_t kFrames = 400;  // far more than loopback buffers hold
  std::vector<int> results;
  for (uint32_t seq = 0; seq < kFrames; ++seq) {
    std::string payload = Pattern(kPayload, static_cast<uint8_t>(seq));
    payload.replace(0, 4, std::string(reinterpret_cast<char*>(&seq), 4));
    results.push_back(socket->Send(payload.data(), payload.size()));
  }

  // Now the peer reads; write events flush the pending rest, after which a
  // new packet goes out again.
  const uint32_t kMarker = 0xFFFFFFFF;
  std::string marker(reinterpret_cast<const char*>(&kMarker), 4);
  std::string received;
  std::vector<uint32_t> seqs;
  auto parse = [&] {
    while (received.size() >= 2) {
      size_t size = (static_cast<uint8_t>(received[0]) << 8) |
                    static_cast<uint8_t>(received[1]);
      if (received.size() < size + 2) break;
      std::string payload = received.substr(2, size);
      received.erase(0, size + 2);
      uint32_t seq = 0;
      memcpy(&seq, payload.data(), 4);
      seqs.push_back(seq);
      if (seq != kMarker) {
        std::string expected = Pattern(kPayload, static_cast<uint8_t>(seq));
        EXPECT_EQ(payload.substr(4), expected.substr(4)) << seq;
      }
    }
  };
  ASSERT_TRUE(PumpUntil(&thread_, [&] {
    while (peer.ReadAvailable(&received) > 0) {
    }
    parse();
    if (!seqs.empty() && seqs.back() == kMarker) return true;
    socket->Send(marker.data(), marker.size());
    return false;
  }, 60000));

  // What arrived came whole and in order, and had been reported sent; some
  // packet reported sent never arrived: it was dropped, not queued.
  std::vector<bool> arrived(kFrames, false);
  uint32_t previous = 0;
  bool first = true;
  for (uint32_t seq : seqs) {
    if (seq == kMarker) continue;
    ASSERT_LT(seq, kFrames);
    EXPECT_TRUE(first || seq > previous) << seq;
    EXPECT_EQ(results[seq], static_cast<int>(kPayload)) << seq;
    arrived[seq] = true;
    previous = seq;
    first = false;
  }
  EXPECT_TRUE(arrived[0]);
  bool dropped = false;
  for (uint32_t seq = 0; seq < kFrames; ++seq) {
    dropped = dropped || (!arrived[seq] && results[seq] == static_cast<int>(kPayload));
  }
  EXPECT_TRUE(dropped);
}

TEST_F(PacketSocketTest, UdpDatagramsRoundTripThroughSocatEcho) {
  PeerProcess socat;
  int port = StartSocatEcho(&socat, "UDP-LISTEN");
  ASSERT_NE(port, 0);

  std::unique_ptr<AsyncSocket> raw = NewSocket(SOCK_DGRAM);
  ASSERT_EQ(raw->Bind(SocketAddress(INADDR_LOOPBACK, 0)), 0);
  AsyncUDPSocket socket(std::move(raw));
  PacketSink sink;
  socket.SignalReadPacket.connect(&sink, &PacketSink::OnPacket);

  SocketAddress echo(INADDR_LOOPBACK, port);
  const std::vector<size_t> sizes = {1, 1400, 60000};
  for (size_t i = 0; i < sizes.size(); ++i) {
    std::string payload = Pattern(sizes[i], static_cast<uint8_t>(i));
    ASSERT_EQ(socket.SendTo(payload.data(), payload.size(), echo),
              static_cast<int>(payload.size()));
    // One at a time: datagrams may be reordered or lost in principle.
    ASSERT_TRUE(PumpUntil(&thread_, [&] { return sink.packets.size() == i + 1; }));
    EXPECT_EQ(sink.packets[i].data, payload);
    EXPECT_EQ(sink.packets[i].from, echo);
  }
  EXPECT_EQ(socket.GetLocalAddress().GetIP(), INADDR_LOOPBACK);
}

}  // namespace
}  // namespace talk_base

namespace talk_base {
namespace {

// Datagrams already queued when the thread next looks at the socket: more
// than one read event's worth, sent from a plain socket on loopback.
class QueuedDatagramsTest : public PacketSocketTest {
 protected:
  void SetUp() override {
    std::unique_ptr<AsyncSocket> raw = NewSocket(SOCK_DGRAM);
    ASSERT_EQ(raw->Bind(SocketAddress(INADDR_LOOPBACK, 0)), 0);
    socket_ = std::make_unique<AsyncUDPSocket>(std::move(raw));
    sender_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(sender_, 0);
  }
  void TearDown() override {
    if (sender_ >= 0) close(sender_);
  }
  // Sends |count| numbered datagrams to the socket before anything pumps.
  void Queue(int count) {
    sockaddr_in to;
    socket_->GetLocalAddress().ToSockAddr(&to);
    for (int i = 0; i < count; ++i) {
      const std::string payload = "datagram " + std::to_string(i);
      ASSERT_EQ(sendto(sender_, payload.data(), payload.size(), 0, reinterpret_cast<sockaddr*>(&to),
                       sizeof(to)),
                static_cast<ssize_t>(payload.size()));
    }
  }

  std::unique_ptr<AsyncUDPSocket> socket_;
  int sender_ = -1;
};

TEST_F(QueuedDatagramsTest, AllArriveInOrderAcrossReadEvents) {
  const int count = 3 * AsyncUDPSocket::kMaxReadsPerEvent + 5;
  PacketSink sink;
  socket_->SignalReadPacket.connect(&sink, &PacketSink::OnPacket);
  Queue(count);
  ASSERT_TRUE(
      PumpUntil(&thread_, [&] { return sink.packets.size() == static_cast<size_t>(count); }));
  for (int i = 0; i < count; ++i) EXPECT_EQ(sink.packets[i].data, "datagram " + std::to_string(i));
}

// A handler may close the socket on any datagram; what is still queued is
// then none of its business.
class Closer : public sigslot::has_slots {
 public:
  explicit Closer(AsyncUDPSocket* socket) : socket_(socket) {}
  void OnPacket(const char* data, size_t size, const SocketAddress&, AsyncPacketSocket*) {
    seen.emplace_back(data, size);
    socket_->Close();
  }
  std::vector<std::string> seen;

 private:
  AsyncUDPSocket* socket_;
};

TEST_F(QueuedDatagramsTest, AHandlerThatClosesTheSocketGetsNoMore) {
  Closer closer(socket_.get());
  socket_->SignalReadPacket.connect(&closer, &Closer::OnPacket);
  Queue(5);
  // The rest would follow in the same read event if the socket were read
  // on after its close.
  ASSERT_TRUE(PumpUntil(&thread_, [&] { return !closer.seen.empty(); }));
  EXPECT_EQ(closer.seen, std::vector<std::string>{"datagram 0"});
}

}  // namespace
}  // namespace talk_base
