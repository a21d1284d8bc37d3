/*
 * Drives a port and its connections with hand-built STUN packets and checks the replies, states
 * and lifetimes that result. A recording port keeps each outgoing packet in a list instead of
 * using a socket, and a virtual thread supplies both clock and task queue, so time moves and
 * posted work runs when a test calls Advance. Packets go in through OnReadPacket or
 * GetStunMessage, and what comes out is read back from the list. Advance(0) runs work that is
 * already due, such as a queued ping or a deferred destruction, without moving the time.
 */
#include "net/p2p/port.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "net/base/byte_buffer.h"
#include "tests/net/p2p/virtual_thread.h"

namespace cricket {
namespace {

const talk_base::SocketAddress kLocal(0x7F000001, 5000);
const talk_base::SocketAddress kPeer(0x7F000001, 6000);
// Sixteen characters, the same length as the port's own fragment, and different from it so that
// the order of the two halves in a USERNAME can be checked.
const std::string kPeerFrag = "PEERFRAGPEERFRAG";

// The bytes are copied, so a test can parse them long after the sender's buffer is gone.
struct Sent {
  std::string bytes;
  talk_base::SocketAddress to;
  // True for data sent through a connection, false for the port's own STUN traffic.
  bool payload;
};

// A port that records what it sends instead of using a socket.
class RecordingPort : public Port {
 public:
  explicit RecordingPort(VirtualThread* thread) : Port(thread, LOCAL_PORT_TYPE, nullptr, "lo") {
    // Port and test must share one clock, otherwise round-trip times and time-outs would not
    // follow Advance.
    set_clock(thread->clock());
  }
  void PrepareAddress() override { AddAddress(kLocal, "udp", true); }
  // AddConnection registers the connection with the port under its remote address. A second call
  // for the same address replaces the first entry but does not delete the connection that held it.
  Connection* CreateConnection(const Candidate& remote, CandidateOrigin) override {
    auto* conn = new ProxyConnection(this, 0, remote);
    AddConnection(conn);
    return conn;
  }
  int SendTo(const void* data, size_t size, const talk_base::SocketAddress& addr,
             bool payload) override {
    sent.push_back({std::string(static_cast<const char*>(data), size), addr, payload});
    // Reports the whole packet as sent, so Connection::Send returns the full size and counts it.
    return static_cast<int>(size);
  }
  int SetOption(talk_base::Socket::Option, int) override { return 0; }
  int GetError() override { return 0; }

  std::vector<Sent> sent;
};

std::string Wire(const StunMessage& msg) {
  talk_base::ByteBuffer buf;
  msg.Write(&buf);
  return std::string(buf.Data(), buf.Length());
}

// Returns null when the bytes do not read as a STUN message, so callers can tell a malformed
// packet from a wrong one.
std::unique_ptr<StunMessage> Parse(const std::string& wire) {
  auto msg = std::make_unique<StunMessage>();
  talk_base::ByteBuffer buf(wire.data(), wire.size());
  if (!msg->Read(&buf)) return nullptr;
  return msg;
}

// Builds a packet of any type, including deliberately invalid ones: a null username leaves out the
// USERNAME attribute, which differs from an empty one, and error 0 leaves out ERROR-CODE.
std::string Message(uint16_t type, const std::string* username, int error = 0,
                    const std::string& id = "0123456789abcdef") {
  StunMessage msg;
  msg.SetType(type);
  msg.SetTransactionID(id);
  if (username != nullptr) {
    auto u = StunAttribute::CreateByteString(STUN_ATTR_USERNAME);
    u->CopyBytes(*username);
    msg.AddAttribute(std::move(u));
  }
  if (error != 0) {
    auto e = StunAttribute::CreateErrorCode();
    e->SetCode(error);
    msg.AddAttribute(std::move(e));
  }
  return Wire(msg);
}

// The port may delete itself during a test. OnPortDestroyed then clears port_, which makes the
// delete in the destructor a no-op and lets tests check for null to see that the port has gone.
class PortTest : public ::testing::Test, public sigslot::has_slots {
 protected:
  PortTest() : port_(new RecordingPort(&thread_)) {
    port_->PrepareAddress();
    port_->SignalDestroyed.connect(this, &PortTest::OnPortDestroyed);
  }
  ~PortTest() override { delete port_; }

  void OnPortDestroyed(Port*) { port_ = nullptr; }

  Candidate PeerCandidate() const {
    Candidate c;
    c.set_protocol("udp");
    c.set_address(kPeer);
    c.set_username(kPeerFrag);
    return c;
  }
  Connection* Connect() { return port_->CreateConnection(PeerCandidate(), ORIGIN_MESSAGE); }

  // Pings and lets the peer answer after |delay| ms.
  void PingAnswered(Connection* conn, uint32_t delay, uint16_t type = STUN_BINDING_RESPONSE,
                    int error = 0) {
    // The request goes out from the thread's queue, not from Ping itself, so Advance(0) must run
    // before the sent list is read.
    conn->Ping(thread_.now());
    thread_.Advance(0);
    ASSERT_FALSE(port_->sent.empty());
    auto request = Parse(port_->sent.back().bytes);
    ASSERT_NE(request, nullptr);
    thread_.Advance(delay);
    // The answer echoes the request's USERNAME, peer's fragment first and ours last, and its
    // transaction id. The port drops an answer whose USERNAME does not end with its own fragment.
    const std::string username = request->GetByteString(STUN_ATTR_USERNAME)->bytes();
    // The two Message calls build equal strings, and both temporaries live until OnReadPacket
    // returns, so pointer and size belong together.
    conn->OnReadPacket(Message(type, &username, error, request->transaction_id()).data(),
                       Message(type, &username, error, request->transaction_id()).size());
  }
  // The peer's check arrives.
  void PeerPings(Connection* conn) {
    // In an incoming check the receiver's fragment comes first, the reverse of the order in our
    // own pings.
    const std::string username = port_->username_fragment() + kPeerFrag;
    const std::string wire = Message(STUN_BINDING_REQUEST, &username);
    conn->OnReadPacket(wire.data(), wire.size());
  }

  // Declared before port_ because members are initialized in this order and the port's constructor
  // already uses the thread and its clock.
  VirtualThread thread_;
  RecordingPort* port_;
};

TEST_F(PortTest, CandidateCarriesThePortsIdentity) {
  ASSERT_EQ(port_->candidates().size(), 1u);
  const Candidate& c = port_->candidates()[0];
  EXPECT_EQ(c.type(), "local");
  EXPECT_EQ(c.protocol(), "udp");
  EXPECT_EQ(c.address(), kLocal);
  EXPECT_EQ(c.username(), port_->username_fragment());
  EXPECT_EQ(c.password(), port_->password());
  EXPECT_EQ(c.username().size(), 16u);
  EXPECT_NE(port_->username_fragment(), port_->password());
}

TEST_F(PortTest, ProtocolNames) {
  ProtocolType p;
  EXPECT_TRUE(StringToProto("ssltcp", &p));
  EXPECT_EQ(p, PROTO_SSLTCP);
  EXPECT_STREQ(ProtoToString(PROTO_TCP), "tcp");
  EXPECT_FALSE(StringToProto("sctp", &p));
}

// The USERNAME rules of connectivity checks, seen from a port.
TEST_F(PortTest, UsernameRules) {
  const std::string frag = port_->username_fragment();
  // The return value of GetStunMessage tells only whether the packet is STUN, while the message is
  // handed out only if it is also acceptable. A bad request is STUN, is not returned and is
  // answered with a 400; a bad answer is dropped without a reply.
  struct Case {
    const char* why;
    std::string wire;
    bool is_stun;
    bool returned;
    std::string remote;
    bool answered_400;
  };
  // with_peer and wrong_answer are the same string: a request must begin with our fragment, an
  // answer must end with it, so the text that is valid in one is refused in the other.
  const std::string exact = frag, with_peer = frag + "peer", wrong_prefix = "xxxx" + frag,
                    answer = "peer" + frag, wrong_answer = frag + "peer";
  const Case cases[] = {
      {"request, own fragment only", Message(1, &exact), true, true, "", false},
      {"request, own fragment and peer's", Message(1, &with_peer), true, true, "peer", false},
      {"request without USERNAME", Message(1, nullptr), true, false, "", true},
      {"request with someone else's fragment", Message(1, &wrong_prefix), true, false, "", true},
      {"answer ending with our fragment", Message(0x101, &answer), true, true, "peer", false},
      {"answer not ending with it", Message(0x101, &wrong_answer), true, false, "", false},
      {"answer without USERNAME", Message(0x101, nullptr), true, false, "", false},
      {"error answer with ERROR-CODE", Message(0x111, &answer, 430), true, true, "peer", false},
      {"error answer without ERROR-CODE", Message(0x111, &answer), true, false, "", false},
      {"other type", Message(0x0003, &with_peer), true, false, "", false},
      {"not STUN", "hello, world", false, false, "", false},
      {"STUN with bytes after it", Message(1, &with_peer) + "x", false, false, "", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    port_->sent.clear();
    std::unique_ptr<StunMessage> out;
    // A value no row expects, so the first row proves that an empty remote part is really written
    // and not just left alone.
    std::string remote = "unset";
    EXPECT_EQ(port_->GetStunMessage(c.wire.data(), c.wire.size(), kPeer, &out, &remote), c.is_stun);
    EXPECT_EQ(out != nullptr, c.returned);
    if (c.returned) {
      EXPECT_EQ(remote, c.remote);
    }
    ASSERT_EQ(port_->sent.size(), c.answered_400 ? 1u : 0u);
    if (c.answered_400) {
      auto error = Parse(port_->sent[0].bytes);
      ASSERT_NE(error, nullptr);
      EXPECT_EQ(error->type(), STUN_BINDING_ERROR_RESPONSE);
      EXPECT_EQ(error->transaction_id(), "0123456789abcdef");
      EXPECT_EQ(error->GetErrorCode()->code(), 400);
      EXPECT_EQ(error->GetErrorCode()->reason(), "BAD REQUEST");
      EXPECT_EQ(port_->sent[0].to, kPeer);
      EXPECT_FALSE(port_->sent[0].payload);
    }
  }
}

// Of the four packets only the first reaches the signal, with our fragment cut off the front of
// its USERNAME. The second is refused, the third is an answer that does not end with our fragment,
// and the last is not STUN.
TEST_F(PortTest, UnknownAddressIsReportedForAValidRequestOnly) {
  std::vector<std::string> remotes;
  struct Slot : sigslot::has_slots {
    std::vector<std::string>* remotes;
    void On(Port*, const talk_base::SocketAddress&, StunMessage* msg, const std::string& remote) {
      EXPECT_EQ(msg->type(), STUN_BINDING_REQUEST);
      remotes->push_back(remote);
    }
  } slot;
  slot.remotes = &remotes;
  port_->SignalUnknownAddress.connect(&slot, &Slot::On);
  const std::string good = port_->username_fragment() + "peer";
  for (const std::string& wire :
       {Message(1, &good), Message(1, nullptr), Message(0x101, &good), std::string("data")}) {
    port_->OnReadPacket(wire.data(), wire.size(), kPeer);
  }
  EXPECT_EQ(remotes, std::vector<std::string>{"peer"});
}

// The peer's check does two things at once: it is answered with the sender's address as the mapped
// address, and it makes the connection readable.
TEST_F(PortTest, BindingResponseEchoesUsernameAndMapsTheSender) {
  Connection* conn = Connect();
  PeerPings(conn);
  ASSERT_EQ(port_->sent.size(), 1u);
  auto response = Parse(port_->sent[0].bytes);
  ASSERT_NE(response, nullptr);
  EXPECT_EQ(response->type(), STUN_BINDING_RESPONSE);
  EXPECT_EQ(response->GetByteString(STUN_ATTR_USERNAME)->bytes(),
            port_->username_fragment() + kPeerFrag);
  EXPECT_EQ(response->GetAddress(STUN_ATTR_MAPPED_ADDRESS)->family(), 1);
  EXPECT_EQ(response->GetAddress(STUN_ATTR_MAPPED_ADDRESS)->port(), kPeer.GetPort());
  EXPECT_EQ(response->GetAddress(STUN_ATTR_MAPPED_ADDRESS)->ip(), kPeer.GetIP());
  EXPECT_EQ(conn->read_state(), Connection::STATE_READABLE);
}

// The port alone accepts a USERNAME with an empty remote part. The connection also compares that
// part with its candidate's username, here kPeerFrag, and so answers 400 and does not become
// readable.
TEST_F(PortTest, ConnectionRefusesChecksFromAnotherRemoteUser) {
  Connection* conn = Connect();
  const std::string username = port_->username_fragment();  // empty remote part
  const std::string wire = Message(STUN_BINDING_REQUEST, &username);
  conn->OnReadPacket(wire.data(), wire.size());
  ASSERT_EQ(port_->sent.size(), 1u);
  EXPECT_EQ(Parse(port_->sent[0].bytes)->GetErrorCode()->code(), 400);
  EXPECT_EQ(conn->read_state(), Connection::STATE_READ_TIMEOUT);
}

TEST_F(PortTest, PingCarriesBothFragmentsAndIsSentOnce) {
  Connection* conn = Connect();
  conn->Ping(thread_.now());
  thread_.Advance(0);
  ASSERT_EQ(port_->sent.size(), 1u);
  auto ping = Parse(port_->sent[0].bytes);
  EXPECT_EQ(ping->type(), STUN_BINDING_REQUEST);
  EXPECT_EQ(ping->GetByteString(STUN_ATTR_USERNAME)->bytes(),
            kPeerFrag + port_->username_fragment());
  // A request that was retransmitted would appear as a second packet within this minute. The
  // unanswered ping stays on the connection's list, where UpdateState can count it, but leaves no
  // task on the thread.
  thread_.Advance(60000);
  EXPECT_EQ(port_->sent.size(), 1u);
  EXPECT_EQ(conn->pings_since_last_response().size(), 1u);
  EXPECT_EQ(thread_.pending(), 0u);
}

TEST_F(PortTest, DataFlowsOnlyWhileReadableAndNeedsWritableToSend) {
  Connection* conn = Connect();
  std::vector<std::string> got;
  struct Slot : sigslot::has_slots {
    std::vector<std::string>* got;
    void On(Connection*, const char* data, size_t size) { got->emplace_back(data, size); }
  } slot;
  slot.got = &got;
  conn->SignalReadPacket.connect(&slot, &Slot::On);
  // Dropped because no check from the peer has come yet. It is not counted either:
  // recv_total_bytes below is 4, the size of "late" alone.
  conn->OnReadPacket("early", 5);
  EXPECT_TRUE(got.empty());
  EXPECT_EQ(conn->Send("x", 1), -1);
  // This comes from the connection, since the port's GetError returns 0.
  EXPECT_EQ(conn->GetError(), 10035);
  PeerPings(conn);
  conn->OnReadPacket("late", 4);
  EXPECT_EQ(got, std::vector<std::string>{"late"});
  EXPECT_EQ(conn->recv_total_bytes(), 4u);
  // The peer's check made the connection readable only; sending needs an answer to our own ping.
  PingAnswered(conn, 10);
  // Removes the check traffic, so the one packet left is the data. sent_total_bytes likewise
  // counts only the 5 bytes of "hello".
  port_->sent.clear();
  EXPECT_EQ(conn->Send("hello", 5), 5);
  ASSERT_EQ(port_->sent.size(), 1u);
  EXPECT_TRUE(port_->sent[0].payload);
  EXPECT_EQ(conn->sent_total_bytes(), 5u);
}

TEST_F(PortTest, AnswersSetWritabilityAndRtt) {
  Connection* conn = Connect();
  PingAnswered(conn, 400);
  EXPECT_EQ(conn->write_state(), Connection::STATE_WRITABLE);
  // The estimate starts at 0 and takes in a quarter of the first sample: 400 / 4 = 100.
  EXPECT_EQ(conn->rtt(), 100u);
  EXPECT_EQ(conn->rtt_samples(), 1u);
  EXPECT_TRUE(conn->pings_since_last_response().empty());
}

// A fatal code moves the connection straight to write time-out. After any other code it stays in
// the connecting state, where later pings can still succeed.
TEST_F(PortTest, ErrorAnswersThatAreFatal) {
  struct Case { int code; bool fatal; };
  // 0: an error answer without ERROR-CODE, which the port drops before
  // the connection sees it.
  const Case cases[] = {{401, false}, {420, false}, {430, false}, {500, false},
                        {400, true},  {431, true},  {600, true},  {0, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    Connection* conn = Connect();
    PingAnswered(conn, 10, STUN_BINDING_ERROR_RESPONSE, c.code);
    EXPECT_EQ(conn->write_state(),
              c.fatal ? Connection::STATE_WRITE_TIMEOUT : Connection::STATE_WRITE_CONNECT);
    // Destroy is deferred, so Advance(0) has to run before the connection leaves the port's map
    // and the next row can start with an empty one.
    conn->Destroy();
    thread_.Advance(0);
    EXPECT_TRUE(port_->connections().empty());
  }
}

// UpdateState: each row sets up pings relative to a writable connection and
// checks the state one call leaves.
TEST_F(PortTest, UpdateStateRules) {
  // Leaving the writable state takes at least five unanswered pings, the fifth older than twice
  // the rtt (no less than 100 ms) and the oldest older than 5000 ms. All limits are strict. An
  // answer after 400 ms gives rtt 100 and bound 200, so a fifth ping 201 ms old fails the
  // connection and one 200 ms old does not.
  struct Case {
    const char* why;
    uint32_t answer_delay;  // of the one answered ping (1 ms: rtt estimate 0)
    std::vector<uint32_t> ping_ages;  // ms before "now", oldest first
    Connection::WriteState expected;
  };
  const Case cases[] = {
      {"four unanswered pings, however old", 400, {20000, 19000, 18000, 17000}, Connection::STATE_WRITABLE},
      {"five, fifth older than the rtt bound, oldest over 5000", 400, {5001, 4000, 3000, 2000, 201},
       Connection::STATE_WRITE_CONNECT},
      {"five, fifth just inside the rtt bound of 200", 400, {5001, 4000, 3000, 2000, 200},
       Connection::STATE_WRITABLE},
      {"five, oldest only 5000 old", 400, {5000, 4000, 3000, 2000, 1000}, Connection::STATE_WRITABLE},
      {"rtt 0: bound clamped to 100", 1, {6000, 5000, 4000, 3500, 100}, Connection::STATE_WRITABLE},
      {"rtt 0, fifth past 100", 1, {6000, 5000, 4000, 3500, 101}, Connection::STATE_WRITE_CONNECT},
      {"rtt 1225: bound 2450", 4900, {6000, 5000, 4000, 3500, 2450}, Connection::STATE_WRITABLE},
      {"rtt 1225, fifth past 2450", 4900, {6000, 5000, 4000, 3500, 2451},
       Connection::STATE_WRITE_CONNECT},
      {"oldest over 15000: straight through to time-out", 400, {15001, 4000, 3000, 2000, 1000},
       Connection::STATE_WRITE_TIMEOUT},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    Connection* conn = Connect();
    PingAnswered(conn, c.answer_delay);
    ASSERT_EQ(conn->write_state(), Connection::STATE_WRITABLE);
    // Makes room for the largest age in the table: a ping 20000 ms old then falls on the moment of
    // the answer, not before it.
    thread_.Advance(20000);
    const uint32_t now = thread_.now();
    // Ping takes its time as an argument, so ages are set without moving the clock. The ages run
    // oldest first to keep the list in sending order.
    for (uint32_t age : c.ping_ages) conn->Ping(now - age);
    conn->UpdateState(now);
    EXPECT_EQ(conn->write_state(), c.expected);
    conn->Destroy();
    thread_.Advance(0);
    port_->sent.clear();
  }
}

TEST_F(PortTest, ReadabilityLapsesAfterThirtySeconds) {
  Connection* conn = Connect();
  PeerPings(conn);
  const uint32_t received = conn->last_ping_received();
  // The time is passed in directly and counted from the last ping received. Unlike the write
  // limits this one is inclusive: exactly 30000 ms already ends readability.
  conn->UpdateState(received + 29999);
  EXPECT_EQ(conn->read_state(), Connection::STATE_READABLE);
  conn->UpdateState(received + 30000);
  EXPECT_EQ(conn->read_state(), Connection::STATE_READ_TIMEOUT);
}

TEST_F(PortTest, WriteTimeoutRecoversOnLifeUnlessPruned) {
  Connection* conn = Connect();
  // Makes the connection readable, so that the data packets below are not dropped.
  PeerPings(conn);
  PingAnswered(conn, 10, STUN_BINDING_ERROR_RESPONSE, 400);
  EXPECT_EQ(conn->write_state(), Connection::STATE_WRITE_TIMEOUT);
  conn->OnReadPacket("data", 4);
  // Incoming data only gives the connection another chance; it is writable again only after an
  // answered ping.
  EXPECT_EQ(conn->write_state(), Connection::STATE_WRITE_CONNECT);
  // Pruning is final: neither data nor a check from the peer brings the connection back.
  conn->Prune();
  EXPECT_EQ(conn->write_state(), Connection::STATE_WRITE_TIMEOUT);
  conn->OnReadPacket("data", 4);
  PeerPings(conn);
  EXPECT_EQ(conn->write_state(), Connection::STATE_WRITE_TIMEOUT);
}

TEST_F(PortTest, ReplacedConnectionGoesWithThePort) {
  Connection* first = Connect();
  Connection* second = Connect();
  // Lookup is by remote address, and both connections use kPeer, so the later one is found.
  EXPECT_EQ(port_->GetConnection(kPeer), second);
  EXPECT_NE(first, second);
  first->Ping(thread_.now());  // still sends through the port
  thread_.Advance(0);
  EXPECT_EQ(port_->sent.size(), 1u);
  // Deleting the port deletes both (ASan would report the one left over).
}

// The replaced connection shares its address with the new one, so its removal must not erase the
// map entry, which now belongs to the second.
TEST_F(PortTest, ReplacedConnectionGoingLeavesTheNewOneInPlace) {
  Connection* first = Connect();
  Connection* second = Connect();
  first->Destroy();
  thread_.Advance(0);
  EXPECT_EQ(port_->GetConnection(kPeer), second);
}

// Losing its last connection early does not end the port. It deletes itself only once 29000 + 1000
// = 30000 ms have passed, and SignalDestroyed then clears port_.
TEST_F(PortTest, PortOutlivesItsLastConnectionUntilTheTimeOut) {
  port_->Start();
  Connection* conn = Connect();
  conn->Destroy();
  thread_.Advance(0);
  EXPECT_TRUE(port_->connections().empty());
  thread_.Advance(29000);
  ASSERT_NE(port_, nullptr);
  thread_.Advance(1000);
  EXPECT_EQ(port_, nullptr);
}

// The same two events in the opposite order: the time-out passes while a connection still exists,
// which keeps the port alive, and the port then goes as soon as that connection does.
TEST_F(PortTest, TimedOutPortGoesWithItsLastConnection) {
  port_->Start();
  Connection* conn = Connect();
  thread_.Advance(30000);
  ASSERT_NE(port_, nullptr);
  EXPECT_EQ(port_->lifetime_state(), 2);
  conn->Destroy();
  thread_.Advance(0);
  EXPECT_EQ(port_, nullptr);
}

}  // namespace
}  // namespace cricket
