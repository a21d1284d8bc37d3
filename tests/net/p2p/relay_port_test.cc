// The relay port against stand-in servers the test answers by hand, in
// virtual time: the allocation schedule across the tick wrap, moving to the
// next server, wrapping and the lock, and what it refuses to take.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "net/base/byte_buffer.h"
#include "net/base/proxy_info.h"
#include "net/p2p/relay_port.h"
#include "tests/net/p2p/raw_udp.h"
#include "tests/net/p2p/virtual_thread.h"
#include "tests/support/wait_until.h"

namespace cricket {
namespace {

// The length is passed explicitly, so the string holds exactly these four bytes. The helpers below
// put them in front of the other attributes of a message, and the tests compare them with what the
// port sends.
const std::string kCookie("\x72\xC6\x4B\xC6", 4);

// Gives null when the bytes don't read as a STUN message, which is what a bare packet such as
// "raw" is expected to give. Callers that expect a message must check the pointer first.
std::unique_ptr<StunMessage> Parse(const std::string& bytes) {
  auto msg = std::make_unique<StunMessage>();
  talk_base::ByteBuffer in(bytes.data(), bytes.size());
  if (!msg->Read(&in)) return nullptr;
  return msg;
}

// Built from pointer and length, since a serialized message can hold zero bytes that would cut a C
// string short.
std::string Bytes(const StunMessage& msg) {
  talk_base::ByteBuffer out;
  msg.Write(&out);
  return std::string(out.Data(), out.Length());
}

// Call it before adding any other attribute: attributes are written in the order they are added,
// and the cookie belongs first, where the port's own requests carry it too.
void AddCookie(StunMessage* msg) {
  auto cookie = StunAttribute::CreateByteString(STUN_ATTR_MAGIC_COOKIE);
  cookie->CopyBytes(kCookie);
  msg->AddAttribute(std::move(cookie));
}

void AddAddress(StunMessage* msg, uint16_t type, const talk_base::SocketAddress& addr) {
  auto attr = StunAttribute::CreateAddress(type);
  attr->SetFamily(STUN_ADDRESS_IPV4);
  attr->SetIP(addr.GetIP());
  attr->SetPort(addr.GetPort());
  msg->AddAttribute(std::move(attr));
}

// Repeats the transaction id of the request, since STUN matches an answer to its request by that
// id. The answer must therefore be built from the request just received, not from an earlier one.
std::string AllocateAnswer(const StunMessage& request, const talk_base::SocketAddress& mapped) {
  StunMessage answer;
  answer.SetType(STUN_ALLOCATE_RESPONSE);
  answer.SetTransactionID(request.transaction_id());
  AddCookie(&answer);
  AddAddress(&answer, STUN_ATTR_MAPPED_ADDRESS, mapped);
  return Bytes(answer);
}

std::string AllocateError(const StunMessage& request) {
  StunMessage answer;
  answer.SetType(STUN_ALLOCATE_ERROR_RESPONSE);
  answer.SetTransactionID(request.transaction_id());
  AddCookie(&answer);
  auto error = StunAttribute::CreateErrorCode();
  error->SetCode(401);
  error->SetReason(STUN_ERROR_REASON_UNAUTHORIZED);
  answer.AddAttribute(std::move(error));
  return Bytes(answer);
}

// An indication answers no request, so its transaction id is just filler of the 16 bytes STUN
// uses. The source attribute is what names the peer; the datagram itself comes from whichever
// socket sends it.
std::string DataIndication(const talk_base::SocketAddress& source, const std::string& data) {
  StunMessage msg;
  msg.SetType(STUN_DATA_INDICATION);
  msg.SetTransactionID(std::string(16, 'd'));
  AddCookie(&msg);
  AddAddress(&msg, STUN_ATTR_SOURCE_ADDRESS2, source);
  auto bytes = StunAttribute::CreateByteString(STUN_ATTR_DATA);
  bytes->CopyBytes(data);
  msg.AddAttribute(std::move(bytes));
  return Bytes(msg);
}

// With options 1, the value the port puts in its own lock request, this confirms the lock. The
// request must be the one that carried the payload, as its transaction id is repeated here.
std::string SendAnswer(const StunMessage& request, uint32_t options) {
  StunMessage answer;
  answer.SetType(STUN_SEND_RESPONSE);
  answer.SetTransactionID(request.transaction_id());
  AddCookie(&answer);
  auto attr = StunAttribute::CreateUInt32(STUN_ATTR_OPTIONS);
  attr->SetValue(options);
  answer.AddAttribute(std::move(attr));
  return Bytes(answer);
}

// Collects what the port passes on for addresses without a connection.
struct Owner : sigslot::has_slots {
  // One element for each packet, in order of arrival, so a test can check both how many came
  // through and which came first.
  std::vector<std::string> data;
  void OnData(Connection*, const char* bytes, size_t size) { data.emplace_back(bytes, size); }
};

// Timers run on virtual time while datagrams cross real loopback sockets. A test therefore
// advances the clock to make the port send, then polls in real time for what arrives. Answers to
// the port need the thread pumped as well, because the port handles them there.
class RelayPortTest : public ::testing::Test, public sigslot::has_slots {
 protected:
  // The 32-bit millisecond clock reaches 0 after 1001 ms. A send at 800 ms still falls before the
  // wrap, while the one at 1600 ms happens when the clock reads 599.
  static constexpr uint32_t kNearWrap = 0xFFFFFFFFu - 1000;

  RelayPortTest() {
    thread_.set_now(kNearWrap);
    port_ = std::make_unique<RelayPort>(&thread_, nullptr, "lo",
                                        talk_base::SocketAddress(0x7F000001, 0), "relay-user-00001",
                                        "relay-secret", "");
    // The port has to read the same virtual clock that drives the thread's timers, and has to have
    // it before a test calls PrepareAddress().
    port_->set_clock(thread_.clock());
    port_->SignalAddressReady.connect(this, &RelayPortTest::OnReady);
  }

  // Counts instead of setting a flag, so that a second announcement, for example after a refresh,
  // makes the checks for exactly 1 fail.
  void OnReady(Port*) { ++ready_; }

  // The next message the socket gets from the port, read through.
  std::unique_ptr<StunMessage> Next(RawUdp* server, std::string* raw = nullptr) {
    std::string got;
    // Only the server socket is polled here; the port's thread does not run. The port must already
    // have sent, usually through an Advance() just before, or this waits out its bound and fails.
    EXPECT_TRUE(testing_support::WaitUntil([&] { return !(got = server->Receive()).empty(); }));
    if (raw) *raw = got;
    return Parse(got);
  }
  // Runs the port's thread between looks at the condition. Use it whenever the condition depends
  // on the port reading something from its socket.
  bool PumpUntil(const std::function<bool()>& done) {
    return testing_support::WaitUntil(done, testing_support::kWaitBound,
                                      [this] { thread_.ProcessMessages(5); });
  }
  // For steps where the port should do nothing visible, so there is no condition to wait for. It
  // gives the thread ten short turns to take in what was sent.
  void Pump() {
    for (int i = 0; i < 10; ++i) thread_.ProcessMessages(5);
  }
  // Looks once after a single turn instead of waiting. A datagram it does find is consumed, so a
  // later Next() won't see it.
  bool NothingSent(RawUdp* server) {
    thread_.ProcessMessages(20);
    return server->Receive().empty();
  }
  talk_base::SocketAddress EntryAddress(size_t i = 0) {
    return port_->entries()[i]->socket()->GetLocalAddress();
  }
  // Allocates through |server| and gives the allocated address.
  talk_base::SocketAddress Allocate(RawUdp* server) {
    // Usable once in a test: it talks to the first entry and waits for ready_ to be exactly 1, and
    // nothing resets that count.
    port_->AddServerAddress({server->address(), PROTO_UDP});
    port_->PrepareAddress();
    thread_.Advance(0);
    auto request = Next(server);
    const talk_base::SocketAddress mapped(0x0A000001, 5000);
    server->SendTo(AllocateAnswer(*request, mapped), EntryAddress());
    EXPECT_TRUE(PumpUntil([&] { return ready_ == 1; }));
    return mapped;
  }

  // A readable connection to |peer| whose data |owner| collects.
  Connection* Connect(const talk_base::SocketAddress& peer, Owner* owner) {
    Candidate remote;
    remote.set_protocol("udp");
    // Given as a plain candidate instead of a relay one, since relay candidates don't pair up with
    // each other.
    remote.set_type("local");
    remote.set_address(peer);
    Connection* conn = port_->CreateConnection(remote, ORIGIN_MESSAGE);
    EXPECT_NE(conn, nullptr);
    conn->SignalReadPacket.connect(owner, &Owner::OnData);
    conn->ReceivedPing();
    // Heard from the peer but not writable yet, the connection checks the
    // peer at once; the server takes that check here, wrapped.
    thread_.Advance(0);
    // Taking the check off the socket here matters: otherwise the caller's next Next() would
    // return it in place of the packet the test has just sent.
    auto check = Next(&server_);
    EXPECT_TRUE(check && check->type() == STUN_SEND_REQUEST);
    return conn;
  }

  // Declared before the port, which keeps a pointer to it. Members are destroyed in reverse order,
  // so the port goes first.
  VirtualThread thread_;
  RawUdp server_;
  std::unique_ptr<RelayPort> port_;
  int ready_ = 0;
};

TEST_F(RelayPortTest, AllocateRequestCarriesCookieAndUserName) {
  port_->AddServerAddress({server_.address(), PROTO_UDP});
  port_->PrepareAddress();
  thread_.Advance(0);
  std::string raw;
  auto request = Next(&server_, &raw);
  ASSERT_TRUE(request);
  EXPECT_EQ(request->type(), STUN_ALLOCATE_REQUEST);
  ASSERT_GE(request->attributes().size(), 2u);
  EXPECT_EQ(request->attributes()[0]->type(), STUN_ATTR_MAGIC_COOKIE);
  EXPECT_EQ(request->GetByteString(STUN_ATTR_MAGIC_COOKIE)->bytes(), kCookie);
  EXPECT_EQ(request->GetByteString(STUN_ATTR_USERNAME)->bytes(), "relay-user-00001");
  EXPECT_TRUE(port_->HasMagicCookie(raw.data(), raw.size()));
  // A STUN header takes 20 bytes and an attribute header 4, so a cookie in the first attribute
  // fills bytes 24 to 27. At least 28 bytes are needed, and 27 cut off its last one.
  EXPECT_FALSE(port_->HasMagicCookie(raw.data(), 27));
}

TEST_F(RelayPortTest, UnansweredAllocationMovesToTheNextServerAcrossTheWrap) {
  RawUdp second;
  port_->AddServerAddress({server_.address(), PROTO_UDP});
  port_->AddServerAddress({second.address(), PROTO_UDP});
  port_->PrepareAddress();
  const uint32_t start = thread_.now();
  // Sends at 0, 200, 400, 800 and 1600 ms; the clock wraps on the way.
  for (uint32_t at : {0u, 200u, 400u, 800u, 1600u}) {
    // Advances by what is still missing, not by the whole offset: for 1600, with 800 already
    // elapsed, it moves 800. Unsigned subtraction keeps the elapsed time right after the wrap,
    // where now is smaller than start.
    thread_.Advance(at - (thread_.now() - start));
    EXPECT_TRUE(Next(&server_)) << at;
    EXPECT_TRUE(NothingSent(&second));
  }
  EXPECT_LT(thread_.now(), kNearWrap);  // wrapped
  // The fifth send, at 1600 ms, gets another 1600 ms to be answered. At 3199 the entry must still
  // be on the first server, and the next millisecond moves it to the second.
  thread_.Advance(3199 - (thread_.now() - start));
  EXPECT_TRUE(NothingSent(&server_));
  EXPECT_TRUE(NothingSent(&second));
  EXPECT_EQ(port_->entries()[0]->server_index(), 0u);
  thread_.Advance(1);
  EXPECT_EQ(port_->entries()[0]->server_index(), 1u);
  auto request = Next(&second);
  ASSERT_TRUE(request);
  second.SendTo(AllocateAnswer(*request, talk_base::SocketAddress(0x0A000002, 7)), EntryAddress());
  ASSERT_TRUE(PumpUntil([&] { return ready_ == 1; }));
  ASSERT_EQ(port_->candidates().size(), 1u);
  EXPECT_EQ(port_->candidates()[0].type(), "relay");
  EXPECT_EQ(port_->candidates()[0].protocol(), "udp");
  EXPECT_EQ(port_->candidates()[0].username(), "relay-user-00001");
}

TEST_F(RelayPortTest, LastServerUnansweredLeavesThePortUnconnected) {
  port_->AddServerAddress({server_.address(), PROTO_UDP});
  port_->PrepareAddress();
  // One jump over the whole schedule still has to produce all five sends, which then wait in the
  // server's socket to be read one by one.
  thread_.Advance(3200);
  for (int i = 0; i < 5; ++i) EXPECT_TRUE(Next(&server_));
  EXPECT_FALSE(port_->entries()[0]->connected());
  EXPECT_EQ(port_->SendTo("x", 1, talk_base::SocketAddress(0x0A000009, 9), true), -1);
  EXPECT_EQ(port_->GetError(), RelayPort::kWouldBlock);
  // A server that never answered gets no refresh either, so a full keep-alive delay passes in
  // silence.
  thread_.Advance(AllocateRequest::kKeepAliveDelayMs);
  EXPECT_TRUE(NothingSent(&server_));
}

TEST_F(RelayPortTest, AllocationIsRefreshedEveryTenMinutesWithoutADuplicateCandidate) {
  const talk_base::SocketAddress mapped = Allocate(&server_);
  for (int round = 0; round < 2; ++round) {
    // Stops one millisecond short to pin the delay exactly. This relies on the virtual clock
    // standing still while answers are pumped in.
    thread_.Advance(AllocateRequest::kKeepAliveDelayMs - 1);
    EXPECT_TRUE(NothingSent(&server_));
    thread_.Advance(1);
    auto request = Next(&server_);
    ASSERT_TRUE(request);
    EXPECT_EQ(request->type(), STUN_ALLOCATE_REQUEST);
    // The second round shows that the answer to a refresh schedules the next one, just as the
    // first answer did.
    server_.SendTo(AllocateAnswer(*request, mapped), EntryAddress());
    Pump();
  }
  EXPECT_EQ(ready_, 1);
  EXPECT_EQ(port_->candidates().size(), 1u);
}

TEST_F(RelayPortTest, RefusedAllocationIsAskedAgainAfterTenMinutes) {
  port_->AddServerAddress({server_.address(), PROTO_UDP});
  port_->PrepareAddress();
  thread_.Advance(0);
  server_.SendTo(AllocateError(*Next(&server_)), EntryAddress());
  Pump();
  EXPECT_EQ(ready_, 0);
  thread_.Advance(AllocateRequest::kKeepAliveDelayMs - 1);
  EXPECT_TRUE(NothingSent(&server_));
  thread_.Advance(1);
  auto again = Next(&server_);
  ASSERT_TRUE(again);
  // That request was made ten minutes before it went out: a refusal now
  // ends the attempts on this server.
  server_.SendTo(AllocateError(*again), EntryAddress());
  Pump();
  // Two delays, so that a retry put off by one more period would show up too.
  thread_.Advance(2 * AllocateRequest::kKeepAliveDelayMs);
  EXPECT_TRUE(NothingSent(&server_));
}

TEST_F(RelayPortTest, PacketsAreWrappedUntilTheServerLocksThenTravelBare) {
  Allocate(&server_);
  // Lives in the test body, so it is gone before the fixture's port. Its has_slots base
  // disconnects it from the connection's signal then.
  Owner owner;
  const talk_base::SocketAddress peer(0x0A000007, 4000);
  Connect(peer, &owner);

  // A check (no payload) goes wrapped without asking for the lock.
  ASSERT_EQ(port_->SendTo("ping", 4, peer, false), 4);
  auto send = Next(&server_);
  ASSERT_TRUE(send);
  EXPECT_EQ(send->type(), STUN_SEND_REQUEST);
  EXPECT_EQ(send->GetAddress(STUN_ATTR_DESTINATION_ADDRESS)->port(), peer.GetPort());
  // No options attribute at all, as opposed to one with value 0, is how a request that doesn't ask
  // for the lock looks.
  EXPECT_EQ(send->GetUInt32(STUN_ATTR_OPTIONS), nullptr);
  EXPECT_EQ(send->GetByteString(STUN_ATTR_DATA)->bytes(), "ping");

  // The first payload: the first entry takes the peer and asks for the lock.
  ASSERT_EQ(port_->SendTo("hello", 5, peer, true), 5);
  send = Next(&server_);
  ASSERT_TRUE(send);
  ASSERT_NE(send->GetUInt32(STUN_ATTR_OPTIONS), nullptr);
  EXPECT_EQ(send->GetUInt32(STUN_ATTR_OPTIONS)->value(), 1u);
  EXPECT_EQ(port_->entries().size(), 1u);
  EXPECT_EQ(port_->entries()[0]->address(), peer);

  // Unlocked: a bare packet is nobody's; a data indication is the peer's.
  server_.SendTo("bare", EntryAddress());
  server_.SendTo(DataIndication(peer, "wrapped"), EntryAddress());
  // The bare packet was sent first. Had the port passed it on, it would be the first element
  // instead of "wrapped".
  ASSERT_TRUE(PumpUntil([&] { return owner.data.size() == 1; }));
  EXPECT_EQ(owner.data[0], "wrapped");

  server_.SendTo(SendAnswer(*send, 1), EntryAddress());
  ASSERT_TRUE(PumpUntil([&] { return port_->entries()[0]->locked(); }));
  ASSERT_EQ(port_->SendTo("raw", 3, peer, true), 3);
  std::string raw;
  // The returned message is ignored, as these bytes are no STUN message; only the raw copy
  // matters.
  Next(&server_, &raw);
  EXPECT_EQ(raw, "raw");
  // Locked: bare packets from the server are the peer's, even one short
  // enough to never hold a cookie.
  server_.SendTo("bare", EntryAddress());
  ASSERT_TRUE(PumpUntil([&] { return owner.data.size() == 2; }));
  EXPECT_EQ(owner.data[1], "bare");

  // A payload to a second peer: a new entry on the same server, while it
  // allocates the packet goes wrapped through the first.
  const talk_base::SocketAddress other(0x0A000008, 4001);
  ASSERT_EQ(port_->SendTo("other", 5, other, true), 5);
  ASSERT_EQ(port_->entries().size(), 2u);
  EXPECT_EQ(port_->entries()[1]->server_index(), 0u);
  thread_.Advance(0);
  bool wrapped_via_first = false, allocate_from_second = false;
  // The two datagrams leave from different sockets, so either may arrive first. The loop accepts
  // both orders and tells them apart by type and sender, which is why it calls Receive() directly:
  // Next() doesn't give the sender.
  for (int i = 0; i < 2; ++i) {
    talk_base::SocketAddress from;
    std::string got;
    ASSERT_TRUE(testing_support::WaitUntil([&] { return !(got = server_.Receive(&from)).empty(); }));
    auto msg = Parse(got);
    ASSERT_TRUE(msg);
    if (msg->type() == STUN_SEND_REQUEST && from == EntryAddress(0)) wrapped_via_first = true;
    if (msg->type() == STUN_ALLOCATE_REQUEST && from == EntryAddress(1)) allocate_from_second = true;
  }
  EXPECT_TRUE(wrapped_via_first);
  EXPECT_TRUE(allocate_from_second);
}

TEST_F(RelayPortTest, OnlyTheRelayServerSpeaksForThePeer) {
  Allocate(&server_);
  Owner owner;
  const talk_base::SocketAddress peer(0x0A000007, 4000);
  Connection* conn = Connect(peer, &owner);
  ASSERT_EQ(port_->SendTo("hello", 5, peer, true), 5);
  auto send = Next(&server_);
  ASSERT_TRUE(send);

  // A stranger that knows the entry's socket forges the lock, a data
  // indication for the peer and, after the real lock, bare data.
  RawUdp stranger;
  // Carries the real transaction id, so nothing but the sender's address sets it apart from the
  // server's answer sent below.
  stranger.SendTo(SendAnswer(*send, 1), EntryAddress());
  stranger.SendTo(DataIndication(peer, "forged"), EntryAddress());
  Pump();
  EXPECT_FALSE(port_->entries()[0]->locked());
  server_.SendTo(SendAnswer(*send, 1), EntryAddress());
  ASSERT_TRUE(PumpUntil([&] { return port_->entries()[0]->locked(); }));
  stranger.SendTo("forged bare", EntryAddress());
  stranger.SendTo(DataIndication(peer, "forged again"), EntryAddress());
  Pump();
  EXPECT_TRUE(owner.data.empty());

  server_.SendTo("real", EntryAddress());
  ASSERT_TRUE(PumpUntil([&] { return owner.data.size() == 1; }));
  EXPECT_EQ(owner.data[0], "real");
  // The four bytes of "real" and nothing else: the forged packets must not reach the connection's
  // counters either.
  EXPECT_EQ(conn->recv_total_bytes(), 4u);
}

TEST(RelayPortServers, SslTcpGoesFirstOnlyBehindAnHttpProxy) {
  VirtualThread thread;
  const ProtocolAddress udp{talk_base::SocketAddress(0x7F000001, 1), PROTO_UDP};
  const ProtocolAddress tcp{talk_base::SocketAddress(0x7F000001, 2), PROTO_TCP};
  const ProtocolAddress ssl{talk_base::SocketAddress(0x7F000001, 3), PROTO_SSLTCP};
  // Each pair gives a proxy type and the protocol expected in front. The servers are always added
  // as UDP, TCP, SSLTCP, so UDP in front means the order was kept, and SSLTCP in front means the
  // last one added was moved up.
  for (auto [type, first] : {std::pair{talk_base::ProxyType::None, PROTO_UDP},
                             std::pair{talk_base::ProxyType::Https, PROTO_SSLTCP},
                             std::pair{talk_base::ProxyType::Socks5, PROTO_UDP},
                             std::pair{talk_base::ProxyType::Unknown, PROTO_SSLTCP}}) {
    talk_base::ProxyInfo proxy;
    proxy.type = type;
    // Set before the port exists and its servers are added, so that the proxy is known when they
    // are put in order.
    talk_base::SetPortProxy("", proxy);
    RelayPort port(&thread, nullptr, "lo", talk_base::SocketAddress(0x7F000001, 0), "u", "p", "");
    port.AddServerAddress(udp);
    port.AddServerAddress(tcp);
    port.AddServerAddress(ssl);
    EXPECT_EQ(port.ServerAddress(0)->proto, first) << static_cast<int>(type);
    // Three servers fill indexes 0 to 2; one past the end gives null.
    EXPECT_EQ(port.ServerAddress(3), nullptr);
    EXPECT_EQ(port.magic_cookie(), kCookie);
  }
  // The proxy setting outlives the ports made here, so it is put back to the default for tests
  // that run later in the same process.
  talk_base::SetPortProxy("", talk_base::ProxyInfo());
}

}  // namespace
}  // namespace cricket
