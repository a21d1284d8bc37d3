// The XMPP socket on a real loopback connection: what the socket cannot
// take at once waits in the buffer and leaves in order.
#include "net/xmpp/xmpp_socket.h"

#include <gtest/gtest.h>

#include <netinet/in.h>

#include <string>

#include "net/base/sigslot.h"
#include "net/base/thread.h"
#include "tests/support/pump.h"
#include "tests/support/tcp_echo_peer.h"

namespace {

using testing_support::PumpUntil;
using testing_support::TcpEchoPeer;

// Drives a socket against a loopback echo peer and checks that the echo equals everything written,
// byte for byte. Reader turns the socket's signals into flags and one growing string, which the
// test polls while pumping the thread. Writing goes on until bytes stay buffered, and only then is
// the peer resumed.
class Reader : public sigslot::has_slots {
 public:
  explicit Reader(XmppSocket* socket) : socket_(socket) {
    socket->SignalConnected.connect(this, &Reader::OnConnected);
    socket->SignalRead.connect(this, &Reader::OnRead);
    socket->SignalClosed.connect(this, &Reader::OnClosed);
  }
  void OnConnected() { connected = true; }
  void OnRead() {
    char buffer[4096];
    size_t count = 0;
    while (socket_->Read(buffer, sizeof(buffer), &count)) received.append(buffer, count);
  }
  void OnClosed() { closed = true; }

  bool connected = false;
  bool closed = false;
  std::string received;

 private:
  XmppSocket* socket_;
};

TEST(XmppSocketTest, WritesTheSocketRefusesLeaveInOrderLater) {
  talk_base::Thread* thread = talk_base::Thread::Current();
  TcpEchoPeer peer(4096, true);
  buzz::XmppClientSettings settings;
  XmppSocket socket(settings);
  Reader reader(&socket);
  EXPECT_FALSE(socket.Close()) << "nothing to close yet";
  EXPECT_FALSE(reader.closed);

  ASSERT_TRUE(socket.Connect(talk_base::SocketAddress(INADDR_LOOPBACK, peer.port())));
  ASSERT_TRUE(PumpUntil(thread, [&] { return reader.connected; }));
  EXPECT_EQ(socket.state(), buzz::AsyncSocket::STATE_OPEN);

  // Numbered blocks until the connection is full and the buffer holds some.
  std::string sent;
  // Stops at the first block that leaves bytes buffered; the cap ends the loop if none ever does,
  // and the assertion after it then fails. Number and letter change together, so block 27 is
  // "<27>" and 16384 times 'b', and a swapped block shows.
  for (int i = 0; socket.buffered() == 0 && i < 100000; ++i) {
    std::string block = "<" + std::to_string(i) + ">" + std::string(16384, 'a' + i % 26);
    sent += block;
    ASSERT_TRUE(socket.Write(block.data(), block.size()));
  }
  ASSERT_GT(socket.buffered(), 0u);
  std::string tail = "<last/>";
  sent += tail;
  // Written while older bytes still wait, so it must queue behind them.
  socket.Write(tail.data(), tail.size());

  peer.Resume();
  ASSERT_TRUE(PumpUntil(thread, [&] { return reader.received.size() >= sent.size(); }, 60000));
  EXPECT_EQ(socket.buffered(), 0u);
  EXPECT_TRUE(reader.received == sent) << "the echo differs from what was written";
  EXPECT_FALSE(reader.closed);
}

}  // namespace
