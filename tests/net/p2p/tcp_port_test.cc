/*
 * Runs a TCPPort on loopback against real sockets, with the port's clock under the test's control.
 * RawClient plays the remote side with blocking calls, and Pump lets the port's thread work until
 * a condition holds. Because both sides share one thread, a test must pump until the port has
 * taken in a stream or packet before it relies on it. The cases follow a stream from being
 * accepted, through being claimed by a connection, to being closed by a cap, a timeout or the
 * peer.
 */
#include "net/p2p/tcp_port.h"

#include <arpa/inet.h>
#include <errno.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "net/base/byte_buffer.h"
#include "tests/net/p2p/virtual_thread.h"
#include "tests/support/wait_until.h"

namespace cricket {
namespace {

// A plain blocking TCP client on loopback standing in for a peer.
class RawClient {
 public:
  // Connecting can block here without a deadlock: the kernel completes the handshake for a
  // listening socket before the port accepts the stream.
  explicit RawClient(const talk_base::SocketAddress& to) {
    fd_ = socket(AF_INET, SOCK_STREAM, 0);
    timeval tv{30, 0};  // a generous bound for reads
    setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv));
    sockaddr_in sa{};
    to.ToSockAddr(&sa);
    connected_ = connect(fd_, reinterpret_cast<sockaddr*>(&sa), sizeof(sa)) == 0;
  }
  ~RawClient() { close(fd_); }
  bool connected() const { return connected_; }
  // The kernel picks the client's port number while connecting, so this is how a test learns the
  // address under which the port knows the stream.
  talk_base::SocketAddress address() const {
    sockaddr_in sa{};
    socklen_t len = sizeof(sa);
    getsockname(fd_, reinterpret_cast<sockaddr*>(&sa), &len);
    talk_base::SocketAddress addr;
    addr.FromSockAddr(sa);
    return addr;
  }
  bool Write(const std::string& bytes) {
    // MSG_NOSIGNAL turns a write to a closed stream into an error instead of a signal that would
    // end the test. A partial send counts as failure.
    return send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size());
  }
  // Exactly |count| bytes, or what came before the end of the stream.
  std::string Read(size_t count) {
    std::string out;
    char buf[4096];
    while (out.size() < count) {
      // Never asks for more than is still wanted, so later bytes stay in the socket for the next
      // Read, as when a length is read first and then its packet.
      ssize_t n = recv(fd_, buf, std::min(sizeof(buf), count - out.size()), 0);
      if (n <= 0) break;
      out.append(buf, static_cast<size_t>(n));
    }
    return out;
  }
  // True when the port closed the stream (end of stream or reset).
  bool Closed() {
    // Waits for up to the receive timeout, and a timeout counts as still open. On an open stream
    // with data waiting, it takes one byte away.
    char byte;
    errno = 0;
    const ssize_t n = recv(fd_, &byte, 1, 0);
    return n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK);
  }

 private:
  int fd_ = -1;
  bool connected_ = false;
};

// Puts a two-byte length, high byte first, before the packet: 300 bytes get 01 2C. A packet must
// stay below 65536 bytes for its size to fit.
std::string Framed(const std::string& packet) {
  std::string out;
  out.push_back(static_cast<char>(packet.size() >> 8));
  out.push_back(static_cast<char>(packet.size() & 0xFF));
  return out + packet;
}

class TCPPortTest : public ::testing::Test, public sigslot::has_slots {
 protected:
  void SetUp() override { port_ = MakePort(0); }
  void TearDown() override {
    // Deleting null does nothing, so a test that deletes a port early must also reset its pointer,
    // or the port would be deleted twice. This runs before thread_, which the ports use, is
    // destroyed.
    delete port_;
    delete fixed_;
  }

  // A fixed value of 0 leaves the choice of port number to the kernel. The caller owns the result
  // and keeps it in port_ or fixed_ for TearDown. The clock is set before PrepareAddress so that
  // the port runs on virtual time from the start.
  TCPPort* MakePort(int fixed) {
    auto* port = new TCPPort(&thread_, nullptr, "lo", talk_base::SocketAddress(0x7F000001, fixed));
    port->set_clock(thread_.clock());
    port->PrepareAddress();
    port->SignalUnknownAddress.connect(this, &TCPPortTest::OnUnknown);
    return port;
  }
  void OnUnknown(Port*, const talk_base::SocketAddress& from, StunMessage*, const std::string& remote) {
    unknown_.push_back({from, remote});
  }
  bool Pump(const std::function<bool()>& done) {
    return testing_support::WaitUntil(done, testing_support::kWaitBound,
                                      [this] { thread_.ProcessMessages(5); });
  }
  Candidate Remote(const std::string& protocol, const talk_base::SocketAddress& addr) {
    Candidate c;
    c.set_protocol(protocol);
    c.set_address(addr);
    // The same name that the binding check appends to the port's own fragment.
    c.set_username("peer");
    return c;
  }

  VirtualThread thread_;
  TCPPort* port_ = nullptr;
  TCPPort* fixed_ = nullptr;
  std::vector<std::pair<talk_base::SocketAddress, std::string>> unknown_;
};

TEST_F(TCPPortTest, OffersOneTcpCandidate) {
  ASSERT_EQ(port_->candidates().size(), 1u);
  EXPECT_EQ(port_->candidates()[0].protocol(), "tcp");
  EXPECT_EQ(port_->candidates()[0].type(), "local");
  EXPECT_EQ(port_->candidates()[0].address(), port_->GetLocalAddress());
  EXPECT_NE(port_->GetLocalAddress().GetPort(), 0);
  EXPECT_FALSE(port_->incoming_only());
}

TEST_F(TCPPortTest, WhichCandidatesGetAConnection) {
  // Nothing listens there: outgoing connections simply never come up.
  const talk_base::SocketAddress nowhere(0x7F000001, 9);
  fixed_ = MakePort(0);
  delete fixed_;
  // Null again, which makes the first incoming-only row below create the port.
  fixed_ = nullptr;
  struct Case {
    const char* protocol;
    CandidateOrigin origin;
    bool incoming_only;
    bool made;
  };
  // By the rows, udp gets no connection, tcp is refused only from another port's origin, and
  // ssltcp is accepted only from a message. An incoming-only port also refuses candidates from a
  // message, since it does not dial out, but still accepts tcp with its own origin.
  const Case cases[] = {
      {"udp", ORIGIN_MESSAGE, false, false},   {"tcp", ORIGIN_THIS_PORT, false, true},
      {"tcp", ORIGIN_OTHER_PORT, false, false}, {"tcp", ORIGIN_MESSAGE, false, true},
      {"ssltcp", ORIGIN_THIS_PORT, false, false}, {"ssltcp", ORIGIN_MESSAGE, false, true},
      {"tcp", ORIGIN_MESSAGE, true, false},    {"ssltcp", ORIGIN_MESSAGE, true, false},
      {"tcp", ORIGIN_THIS_PORT, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.protocol) + " " + std::to_string(c.origin) +
                 (c.incoming_only ? " incoming-only" : ""));
    TCPPort* port = port_;
    if (c.incoming_only) {
      if (fixed_ == nullptr) {
        // A fixed port of our own choosing: the kernel's pick, then reused.
        const int chosen = port_->GetLocalAddress().GetPort();
        // The old port must go first, as it still holds the number that the fixed one is about to
        // bind.
        delete port_;
        port_ = nullptr;
        fixed_ = MakePort(chosen);
        port_ = MakePort(0);
      }
      port = fixed_;
      EXPECT_TRUE(port->incoming_only());
    }
    Connection* conn = port->CreateConnection(Remote(c.protocol, nowhere), c.origin);
    EXPECT_EQ(conn != nullptr, c.made);
    if (conn != nullptr) {
      EXPECT_FALSE(conn->connected());  // dialling out
      EXPECT_EQ(conn->Send("x", 1), -1);
      EXPECT_EQ(conn->GetError(), 10035);
      conn->Destroy();
      // Runs what is due now without moving the clock, before the next row uses the port again.
      thread_.Advance(0);
    }
  }
}

TEST_F(TCPPortTest, PacketsGoOutBehindTheirLength) {
  RawClient client(port_->GetLocalAddress());
  ASSERT_TRUE(client.connected());
  // Until the port has accepted the stream, it has nothing to send on for this address.
  ASSERT_TRUE(Pump([&] { return port_->incoming_count() == 1; }));
  const std::string packet(300, 'p');
  // The result counts the payload alone; the client reads 302 bytes, with the length in front.
  EXPECT_EQ(port_->SendTo(packet.data(), packet.size(), client.address(), true), 300);
  const std::string got = client.Read(302);
  ASSERT_EQ(got.size(), 302u);
  EXPECT_EQ(static_cast<uint8_t>(got[0]), 0x01);
  EXPECT_EQ(static_cast<uint8_t>(got[1]), 0x2C);
  EXPECT_EQ(got.substr(2), packet);
  // No stream leads to this address, so the send fails, while the port's error stays 0.
  EXPECT_EQ(port_->SendTo("x", 1, talk_base::SocketAddress(0x7F000001, 9), true), -1);
  EXPECT_EQ(port_->GetError(), 0);
}

TEST_F(TCPPortTest, CheckOnAnAcceptedStreamIsAnsweredOverIt) {
  RawClient client(port_->GetLocalAddress());
  ASSERT_TRUE(client.connected());
  StunMessage request;
  request.SetType(STUN_BINDING_REQUEST);
  auto username = StunAttribute::CreateByteString(STUN_ATTR_USERNAME);
  // The port's own fragment comes first and the sender's after it; the signal hands on only the
  // second part, "peer".
  username->CopyBytes(port_->username_fragment() + "peer");
  request.AddAttribute(std::move(username));
  talk_base::ByteBuffer buf;
  request.Write(&buf);
  ASSERT_TRUE(client.Write(Framed(std::string(buf.Data(), buf.Length()))));
  ASSERT_TRUE(Pump([&] { return !unknown_.empty(); }));
  EXPECT_EQ(unknown_[0].first, client.address());
  EXPECT_EQ(unknown_[0].second, "peer");

  Connection* conn = port_->CreateConnection(Remote("tcp", client.address()), ORIGIN_THIS_PORT);
  ASSERT_NE(conn, nullptr);
  EXPECT_TRUE(conn->connected());  // the accepted stream, not a new one
  // The connection has taken the stream over, so it no longer counts as unclaimed.
  EXPECT_EQ(port_->incoming_count(), 0u);
  port_->SendBindingResponse(&request, client.address());
  const std::string header = client.Read(2);
  ASSERT_EQ(header.size(), 2u);
  // Without the casts a byte above 0x7F could be sign-extended and spoil the length.
  const size_t length = (static_cast<uint8_t>(header[0]) << 8) | static_cast<uint8_t>(header[1]);
  const std::string body = client.Read(length);
  talk_base::ByteBuffer in(body.data(), body.size());
  StunMessage response;
  ASSERT_TRUE(response.Read(&in));
  EXPECT_EQ(response.type(), STUN_BINDING_RESPONSE);
  EXPECT_EQ(conn->read_state(), Connection::STATE_READABLE);
}

TEST_F(TCPPortTest, UnclaimedStreamsAreCappedAndTimedOut) {
  std::vector<std::unique_ptr<RawClient>> clients;
  for (size_t i = 0; i < TCPPort::kMaxIncoming + 1; ++i) {
    clients.push_back(std::make_unique<RawClient>(port_->GetLocalAddress()));
    ASSERT_TRUE(clients.back()->connected());
    // Each stream is accepted before the next one connects, which makes clients[0] the oldest for
    // certain. accepted_count keeps rising when a stream is dropped, whereas incoming_count gives
    // those still held.
    ASSERT_TRUE(Pump([&] { return port_->accepted_count() == i + 1; }));
  }
  EXPECT_EQ(port_->incoming_count(), TCPPort::kMaxIncoming);
  EXPECT_TRUE(clients[0]->Closed());  // the oldest made room

  // Only the virtual clock moves, so the timeout passes without a real wait.
  thread_.Advance(TCPPort::kIncomingTimeoutMs);
  EXPECT_EQ(port_->incoming_count(), 0u);
  EXPECT_TRUE(clients.back()->Closed());
}

TEST_F(TCPPortTest, StreamClosedByThePeerIsFreed) {
  auto client = std::make_unique<RawClient>(port_->GetLocalAddress());
  ASSERT_TRUE(Pump([&] { return port_->incoming_count() == 1; }));
  client.reset();
  ASSERT_TRUE(Pump([&] {
    // The clock stands still here, so it is the peer's close and not the incoming timeout that
    // empties the count.
    thread_.Advance(0);
    return port_->incoming_count() == 0;
  }));
}

}  // namespace
}  // namespace cricket
