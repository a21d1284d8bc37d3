// Bursts of datagrams on loopback: what a socket sends as one segmented
// send arrives as the datagrams it was, at a plain socket and at one that
// takes coalesced receives; with the offload switched off the same arrives.
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "net/base/async_udp_socket.h"
#include "net/base/physical_socket_server.h"
#include "net/base/socket_address.h"
#include "net/base/thread.h"
#include "tests/support/pump.h"

namespace talk_base {
namespace {

using testing_support::PumpUntil;

// Datagram |index| of a burst: |size| bytes that name it.
std::string Datagram(size_t index, size_t size) {
  std::string bytes(size, '\0');
  for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((index * 31 + i * 7) & 0xFF);
  return bytes;
}

struct Burst {
  std::string bytes;
  std::vector<size_t> sizes;
  std::vector<std::string> datagrams;
};

Burst MakeBurst(const std::vector<size_t>& sizes, size_t first_index = 0) {
  Burst burst;
  burst.sizes = sizes;
  for (size_t i = 0; i < sizes.size(); ++i) {
    burst.datagrams.push_back(Datagram(first_index + i, sizes[i]));
    burst.bytes += burst.datagrams.back();
  }
  return burst;
}

// A plain UDP socket on a free loopback port, its address in |to|; -1 when
// none can be had.
int LoopbackReceiver(SocketAddress* to) {
  const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_in at{};
  at.sin_family = AF_INET;
  at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof(at);
  if (bind(fd, reinterpret_cast<sockaddr*>(&at), sizeof(at)) != 0 ||
      getsockname(fd, reinterpret_cast<sockaddr*>(&at), &length) != 0) {
    close(fd);
    return -1;
  }
  to->FromSockAddr(at);
  return fd;
}

std::vector<size_t> Repeat(size_t size, size_t count, std::vector<size_t> tail = {}) {
  std::vector<size_t> sizes(count, size);
  sizes.insert(sizes.end(), tail.begin(), tail.end());
  return sizes;
}

// Switches the offload for the sockets a test opens, and back on.
class OffloadScope {
 public:
  explicit OffloadScope(bool on) { SetDatagramOffload(on); }
  ~OffloadScope() { SetDatagramOffload(true); }
};

class Collector : public sigslot::has_slots {
 public:
  void OnPacket(const char* data, size_t size, const SocketAddress&, AsyncPacketSocket*) {
    packets.emplace_back(data, size);
  }
  std::vector<std::string> packets;
};

class DatagramBurstTest : public ::testing::TestWithParam<bool> {
 protected:
  std::unique_ptr<AsyncSocket> NewUdpSocket() {
    std::unique_ptr<AsyncSocket> socket = thread_.socketserver()->CreateAsyncSocket(SOCK_DGRAM);
    EXPECT_NE(socket, nullptr);
    if (socket) {
      EXPECT_EQ(socket->Bind(SocketAddress(INADDR_LOOPBACK, 0)), 0);
    }
    return socket;
  }

  AutoThread thread_;
};

// The cases: equal runs with a shorter last datagram; runs broken by other
// sizes; more than one segmented send takes; a single datagram.
const std::vector<std::vector<size_t>> kBursts = {
    Repeat(1404, 10, {500}),
    Repeat(1200, 5, {300, 1200, 1200, 1200, 24, 24, 24, 1404}),
    Repeat(1404, 60, {17}),
    Repeat(24, 3, {1404, 60, 60}),
    {777},
};

// A plain system socket receives each datagram on its own.
TEST_P(DatagramBurstTest, ABurstArrivesAtAPlainSocketAsItsDatagramsInOrder) {
  OffloadScope offload(GetParam());
  SocketAddress to;
  const int receiver = LoopbackReceiver(&to);
  ASSERT_GE(receiver, 0);
  int room = 4 << 20;
  setsockopt(receiver, SOL_SOCKET, SO_RCVBUF, &room, sizeof(room));

  std::unique_ptr<AsyncSocket> sender = NewUdpSocket();
  ASSERT_NE(sender, nullptr);
  for (const std::vector<size_t>& sizes : kBursts) {
    SCOPED_TRACE(sizes.size());
    const Burst burst = MakeBurst(sizes);
    ASSERT_EQ(sender->SendBurstTo(burst.bytes.data(), burst.sizes.data(), burst.sizes.size(), to),
              static_cast<int>(burst.sizes.size()));
    std::vector<char> buffer(65536);
    for (const std::string& expected : burst.datagrams) {
      const ssize_t got = recv(receiver, buffer.data(), buffer.size(), MSG_DONTWAIT);
      ASSERT_EQ(got, static_cast<ssize_t>(expected.size()));
      EXPECT_EQ(std::string(buffer.data(), static_cast<size_t>(got)), expected);
    }
    EXPECT_LT(recv(receiver, buffer.data(), buffer.size(), MSG_DONTWAIT), 0);
  }
  close(receiver);
}

// A packet socket hands up the datagrams that were sent, one per emission,
// whether the kernel coalesced them or not: bursts and single sends mixed.
TEST_P(DatagramBurstTest, APacketSocketHandsUpTheDatagramsThatWereSent) {
  OffloadScope offload(GetParam());
  AsyncUDPSocket receiver(NewUdpSocket());
  Collector collector;
  receiver.SignalReadPacket.connect(&collector, &Collector::OnPacket);
  std::unique_ptr<AsyncSocket> sender = NewUdpSocket();
  ASSERT_NE(sender, nullptr);

  std::vector<std::string> expected;
  size_t index = 0;
  for (const std::vector<size_t>& sizes : kBursts) {
    const Burst burst = MakeBurst(sizes, index);
    index += sizes.size();
    ASSERT_EQ(sender->SendBurstTo(burst.bytes.data(), burst.sizes.data(), burst.sizes.size(),
                                  receiver.GetLocalAddress()),
              static_cast<int>(burst.sizes.size()));
    expected.insert(expected.end(), burst.datagrams.begin(), burst.datagrams.end());
    const std::string single = Datagram(index++, 900);
    ASSERT_EQ(sender->SendTo(single.data(), single.size(), receiver.GetLocalAddress()), 900);
    expected.push_back(single);
    // Each burst is taken before the next, so that no receive buffer
    // overflows.
    ASSERT_TRUE(PumpUntil(&thread_, [&] { return collector.packets.size() >= expected.size(); }));
  }
  EXPECT_EQ(collector.packets, expected);
}

INSTANTIATE_TEST_SUITE_P(Offload, DatagramBurstTest, ::testing::Values(true, false),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return info.param ? "On" : "Off";
                         });

// A socket the kernel will not segment for (here: one sending without UDP
// checksums, which segmentation needs) sends the same datagrams one by one,
// for that burst and the ones after it.
TEST(DatagramBurstRefusedTest, ARefusedBurstGoesDatagramByDatagram) {
  AutoThread thread;
  std::unique_ptr<AsyncSocket> sender = thread.socketserver()->CreateAsyncSocket(SOCK_DGRAM);
  ASSERT_NE(sender, nullptr);
  ASSERT_EQ(sender->Bind(SocketAddress(INADDR_LOOPBACK, 0)), 0);
  auto* dispatcher = dynamic_cast<Dispatcher*>(sender.get());
  ASSERT_NE(dispatcher, nullptr);
  int on = 1;
  ASSERT_EQ(setsockopt(dispatcher->GetDescriptor(), SOL_SOCKET, SO_NO_CHECK, &on, sizeof(on)), 0);

  SocketAddress to;
  const int receiver = LoopbackReceiver(&to);
  ASSERT_GE(receiver, 0);
  for (int round = 0; round < 2; ++round) {
    const Burst burst = MakeBurst(Repeat(1000, 8, {10}), round * 9);
    ASSERT_EQ(sender->SendBurstTo(burst.bytes.data(), burst.sizes.data(), burst.sizes.size(), to),
              9);
    std::vector<char> buffer(65536);
    for (const std::string& expected : burst.datagrams) {
      const ssize_t got = recv(receiver, buffer.data(), buffer.size(), MSG_DONTWAIT);
      ASSERT_EQ(got, static_cast<ssize_t>(expected.size()));
      EXPECT_EQ(std::string(buffer.data(), static_cast<size_t>(got)), expected);
    }
  }
  close(receiver);
}

// On loopback the kernel keeps a segmented send whole for a socket that
// takes coalesced receives: one receive, with the size it was cut at.
TEST(DatagramCoalescingTest, ASegmentedSendIsReceivedWholeWithItsSegmentSize) {
  AutoThread thread;
  std::unique_ptr<AsyncSocket> receiver = thread.socketserver()->CreateAsyncSocket(SOCK_DGRAM);
  std::unique_ptr<AsyncSocket> sender = thread.socketserver()->CreateAsyncSocket(SOCK_DGRAM);
  ASSERT_TRUE(receiver && sender);
  ASSERT_EQ(receiver->Bind(SocketAddress(INADDR_LOOPBACK, 0)), 0);
  ASSERT_EQ(sender->Bind(SocketAddress(INADDR_LOOPBACK, 0)), 0);
  if (!receiver->EnableReceiveCoalescing()) GTEST_SKIP() << "no coalesced receives here";
  const Burst burst = MakeBurst(Repeat(1404, 20, {100}));
  ASSERT_EQ(sender->SendBurstTo(burst.bytes.data(), burst.sizes.data(), burst.sizes.size(),
                                receiver->GetLocalAddress()),
            21);
  std::vector<char> buffer(65536);
  SocketAddress from;
  size_t segment_size = 0;
  const int got = receiver->RecvCoalescedFrom(buffer.data(), buffer.size(), &from, &segment_size);
  ASSERT_EQ(got, static_cast<int>(burst.bytes.size()));
  EXPECT_EQ(segment_size, 1404u);
  EXPECT_EQ(std::string(buffer.data(), static_cast<size_t>(got)), burst.bytes);
  EXPECT_EQ(from, sender->GetLocalAddress());
}

}  // namespace
}  // namespace talk_base
