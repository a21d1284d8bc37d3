/*
 * Implements a local port and the connections it keeps to remote addresses, along with the STUN
 * checks that show whether a connection works. Incoming bytes pass through GetStunMessage, which
 * tells binding messages from payload: a request reaching the port itself is signalled as coming
 * from an unknown address, while a connection answers requests, matches responses to its checks
 * and passes payload on. The peer's checks drive a connection's read state and the answers to its
 * own drive the write state; when both time out it is deleted through the thread's queue. Timeouts
 * are noticed in UpdateState, so the owner has to call it regularly, as well as Ping. The port
 * owns its connections.
 */
#include "net/p2p/port.h"

#include <algorithm>
#include <utility>

#include "net/base/async_tcp_socket.h"
#include "net/base/async_udp_socket.h"
#include "net/base/byte_buffer.h"
#include "net/base/logging.h"
#include "net/base/proxy_info.h"
#include "net/base/random.h"
#include "net/base/socket_adapters.h"
#include "net/base/time.h"

namespace cricket {

namespace {
constexpr int kWouldBlock = 10035;
constexpr size_t kFragmentLength = 16;
constexpr int kConnectionPingTimeoutMs = 5000;
// Timed from the peer's last check. The two limits below are timed from our oldest unanswered ping
// instead.
constexpr uint32_t kReadTimeoutMs = 30000;
constexpr uint32_t kUnwritableAfterMs = 5000;
constexpr uint32_t kWriteTimeoutMs = 15000;
constexpr size_t kMinUnansweredPings = 5;
// Limits for the wait of twice the round-trip time in UpdateState.
constexpr uint32_t kMaxRttBound = 3000;
constexpr uint32_t kMinRttBound = 100;

bool StartsWith(const std::string& text, const std::string& prefix) {
  return text.size() >= prefix.size() && text.compare(0, prefix.size(), prefix) == 0;
}
bool EndsWith(const std::string& text, const std::string& suffix) {
  return text.size() >= suffix.size() &&
         text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}
}  // namespace

const char LOCAL_PORT_TYPE[] = "local";
const char STUN_PORT_TYPE[] = "stun";
const char RELAY_PORT_TYPE[] = "relay";

// The empty string is for a value outside the enum.
const char* ProtoToString(ProtocolType proto) {
  switch (proto) {
    case PROTO_UDP:
      return "udp";
    case PROTO_TCP:
      return "tcp";
    case PROTO_SSLTCP:
      return "ssltcp";
  }
  return "";
}

// Compares with the names of ProtoToString, so the two cannot drift apart, but a new protocol must
// be added to this list. The match is case-sensitive, and on failure the output is left as it was.
bool StringToProto(const std::string& text, ProtocolType* proto) {
  for (ProtocolType p : {PROTO_UDP, PROTO_TCP, PROTO_SSLTCP}) {
    if (text == ProtoToString(p)) {
      *proto = p;
      return true;
    }
  }
  return false;
}

// Without a factory the thread's socket server makes the sockets, so thread must not be null. The
// fragment is the port's half of the username in a check, by which GetStunMessage tells that a
// message is meant for this port.
Port::Port(talk_base::Thread* thread, const std::string& type, talk_base::SocketFactory* factory,
           const std::string& network_name)
    : thread_(thread),
      factory_(factory != nullptr ? factory : thread->socketserver()),
      type_(type),
      network_name_(network_name),
      username_frag_(talk_base::CreateRandomString(kFragmentLength)),
      password_(talk_base::CreateRandomString(kFragmentLength)) {}

Port::~Port() {
  // Connections first: they send through the port's sockets as they go.
  std::map<talk_base::SocketAddress, Connection*> copy;
  // Emptied before the deletes, so a lookup made while the connections go down finds none of them.
  copy.swap(connections_);
  for (auto& [addr, conn] : copy) delete conn;
  std::vector<Connection*> replaced;
  replaced.swap(replaced_);
  for (Connection* conn : replaced) delete conn;
  thread_->Clear(this);
}

uint32_t Port::Now() const { return clock_ ? clock_() : talk_base::Time(); }

void Port::Start() {
  // lifetime_ runs from 0 (not started) to 1 (running) to 2 (timed out). A second call must not
  // queue a second timeout.
  if (lifetime_ != 0) return;
  lifetime_ = 1;
  thread_->PostDelayed(kLifetimeMs, this, kMsgTimeout);
}

void Port::OnMessage(talk_base::Message* msg) {
  if (msg->message_id == kMsgTimeout) {
    lifetime_ = 2;
    // A port still in use stays; OnConnectionDestroyed then ends it when the last connection
    // leaves the map.
    if (connections_.empty()) Destroy();
  } else if (msg->message_id == kMsgDestroy) {
    Destroy();
  }
}

// Deletes the port, so the caller must not touch it afterwards. Listeners get the signal while the
// port is still whole and can drop their pointers.
void Port::Destroy() {
  SignalDestroyed(this);
  delete this;
}

// The candidate copies the port's name, preference and generation as they are now, so these must
// be set beforehand. Candidates are appended, because connections refer to them by index.
void Port::AddAddress(const talk_base::SocketAddress& address, const std::string& protocol,
                      bool final) {
  Candidate c;
  c.set_name(name_);
  c.set_type(type_);
  c.set_protocol(protocol);
  c.set_address(address);
  c.set_preference(preference_);
  c.set_username(username_frag_);
  c.set_password(password_);
  c.set_network_name(network_name_);
  c.set_generation(generation_);
  candidates_.push_back(c);
  if (final) SignalAddressReady(this);
}

// One connection per remote address is found by GetConnection, and the newest takes the place.
void Port::AddConnection(Connection* conn) {
  auto& slot = connections_[conn->remote_candidate().address()];
  if (slot != nullptr && slot != conn) {
    // The replaced connection leaves the map but stays the port's: it
    // still sends through the port, so it must not outlive it.
    replaced_.push_back(slot);
  }
  slot = conn;
  conn->SignalDestroyed.connect(this, &Port::OnConnectionDestroyed);
  SignalConnectionCreated(this, conn);
}

void Port::OnConnectionDestroyed(Connection* conn) {
  auto it = connections_.find(conn->remote_candidate().address());
  // The pointer is compared too, since a replaced connection has the same remote address as its
  // successor. Removing by address alone would drop the wrong one.
  if (it != connections_.end() && it->second == conn) {
    connections_.erase(it);
  } else {
    replaced_.erase(std::remove(replaced_.begin(), replaced_.end(), conn), replaced_.end());
    return;
  }
  // Deleting the port here would pull it from under the connection that is
  // still being destroyed; the queue does it right after.
  if (lifetime_ == 2 && connections_.empty()) thread_->Post(this, kMsgDestroy);
}

Connection* Port::GetConnection(const talk_base::SocketAddress& remote) const {
  auto it = connections_.find(remote);
  return it == connections_.end() ? nullptr : it->second;
}

// Builds the socket in layers and returns null for an unknown protocol or when the factory gives
// no socket. UDP goes without a proxy.
std::unique_ptr<talk_base::AsyncPacketSocket> Port::CreatePacketSocket(int proto) {
  if (proto == PROTO_UDP) {
    auto socket = factory_->CreateAsyncSocket(SOCK_DGRAM);
    if (!socket) return nullptr;
    return std::make_unique<talk_base::AsyncUDPSocket>(std::move(socket));
  }
  if (proto != PROTO_TCP && proto != PROTO_SSLTCP) return nullptr;
  std::unique_ptr<talk_base::AsyncSocket> socket = factory_->CreateAsyncSocket(SOCK_STREAM);
  if (!socket) return nullptr;
  const talk_base::ProxyInfo proxy = talk_base::PortProxyInfo();
  if (proxy.type == talk_base::ProxyType::Socks5) {
    // The proxy is wrapped around the raw socket first and SSL around that, so the SSL exchange
    // travels through the proxy. In the other order the proxy's own handshake would be inside it.
    socket = std::make_unique<talk_base::AsyncSocksProxySocket>(
        std::move(socket), proxy.address, proxy.username, proxy.password);
  } else if (proxy.type != talk_base::ProxyType::None) {
    socket = std::make_unique<talk_base::AsyncHttpsProxySocket>(
        std::move(socket), talk_base::PortProxyAgent(), proxy.address, proxy.username,
        proxy.password);
  }
  if (proto == PROTO_SSLTCP) {
    socket = std::make_unique<talk_base::AsyncSSLSocket>(std::move(socket));
  }
  return std::make_unique<talk_base::AsyncTCPSocket>(std::move(socket));
}

// Returns false when the bytes are not a complete STUN message, and the caller may then treat them
// as payload. True means the packet was STUN; if out is empty it has been dealt with or is to be
// dropped. Callers have to test both.
bool Port::GetStunMessage(const char* data, size_t size, const talk_base::SocketAddress& from,
                          std::unique_ptr<StunMessage>* out, std::string* remote_username) {
  out->reset();
  if (!IsWholeStunMessage(data, size)) return false;
  auto msg = std::make_unique<StunMessage>();
  talk_base::ByteBuffer buf(data, size);
  // Bytes left over after the parse make the packet payload, not STUN.
  if (!msg->Read(&buf) || buf.Length() != 0) return false;

  const StunByteStringAttribute* username = msg->GetByteString(STUN_ATTR_USERNAME);
  if (msg->type() == STUN_BINDING_REQUEST) {
    // A check carries the receiver's fragment followed by the sender's. If ours is AAAA and the
    // peer's BBBB, its check says AAAABBBB, and BBBB is returned as the remote username.
    if (username == nullptr || !StartsWith(username->bytes(), username_frag_)) {
      SendBindingErrorResponse(msg.get(), from, STUN_ERROR_BAD_REQUEST,
                               STUN_ERROR_REASON_BAD_REQUEST);
      return true;
    }
    *remote_username = username->bytes().substr(username_frag_.size());
    *out = std::move(msg);
    return true;
  }
  if (msg->type() == STUN_BINDING_RESPONSE || msg->type() == STUN_BINDING_ERROR_RESPONSE) {
    // A response echoes the username of our own check, so here our fragment comes last: BBBBAAAA
    // again gives BBBB. Anything else is swallowed without an answer.
    if (username == nullptr || !EndsWith(username->bytes(), username_frag_)) return true;
    if (msg->type() == STUN_BINDING_ERROR_RESPONSE && msg->GetErrorCode() == nullptr) return true;
    *remote_username =
        username->bytes().substr(0, username->bytes().size() - username_frag_.size());
    *out = std::move(msg);
    return true;
  }
  return true;
}

void Port::SendBindingResponse(const StunMessage* request, const talk_base::SocketAddress& to) {
  StunMessage response;
  response.SetType(STUN_BINDING_RESPONSE);
  response.SetTransactionID(request->transaction_id());
  // Echoed because the asking side recognises its response by the end of this username.
  if (const StunByteStringAttribute* username = request->GetByteString(STUN_ATTR_USERNAME)) {
    auto copy = StunAttribute::CreateByteString(STUN_ATTR_USERNAME);
    copy->CopyBytes(username->bytes());
    response.AddAttribute(std::move(copy));
  }
  auto mapped = StunAttribute::CreateAddress(STUN_ATTR_MAPPED_ADDRESS);
  mapped->SetFamily(STUN_ADDRESS_IPV4);
  // The address the check came from, as seen here.
  mapped->SetPort(to.GetPort());
  mapped->SetIP(to.GetIP());
  response.AddAttribute(std::move(mapped));

  talk_base::ByteBuffer buf;
  response.Write(&buf);
  SendTo(buf.Data(), buf.Length(), to, false);
  // Recorded after the answer is sent. ReceivedPing may send a check of our own at once, which
  // then follows the response.
  if (Connection* conn = GetConnection(to)) conn->ReceivedPing();
}

// Unlike SendBindingResponse this does not record a ping, so a refused check does not make a
// connection readable.
void Port::SendBindingErrorResponse(const StunMessage* request, const talk_base::SocketAddress& to,
                                    int code, const std::string& reason) {
  StunMessage response;
  response.SetType(STUN_BINDING_ERROR_RESPONSE);
  response.SetTransactionID(request->transaction_id());
  if (const StunByteStringAttribute* username = request->GetByteString(STUN_ATTR_USERNAME)) {
    auto copy = StunAttribute::CreateByteString(STUN_ATTR_USERNAME);
    copy->CopyBytes(username->bytes());
    response.AddAttribute(std::move(copy));
  }
  auto error = StunAttribute::CreateErrorCode();
  error->SetCode(code);
  error->SetReason(reason);
  response.AddAttribute(std::move(error));

  talk_base::ByteBuffer buf;
  response.Write(&buf);
  SendTo(buf.Data(), buf.Length(), to, false);
}

void Port::OnReadPacket(const char* data, size_t size, const talk_base::SocketAddress& from) {
  std::unique_ptr<StunMessage> msg;
  std::string remote_username;
  // Payload is dropped here, as there is no connection to attribute it to.
  if (!GetStunMessage(data, size, from, &msg, &remote_username) || !msg) return;
  if (msg->type() == STUN_BINDING_REQUEST) {
    // The request is freed when this function returns, so a handler has to answer it within the
    // call.
    SignalUnknownAddress(this, from, msg.get(), remote_username);
  }
}

// The datagrams lie back to back in data. Stops at the first that is not sent, to keep their
// order: with sizes 100, 200 and 50 and a failure on the second, the result is 1.
int Port::SendBurstTo(const char* data, const size_t* sizes, size_t count,
                      const talk_base::SocketAddress& addr) {
  for (size_t i = 0; i < count; ++i) {
    if (SendTo(data, sizes[i], addr, true) < 1) return static_cast<int>(i);
    data += sizes[i];
  }
  return static_cast<int>(count);
}

// Connection

Connection::Connection(Port* port, size_t index, const Candidate& candidate)
    : port_(port),
      thread_(port->thread()),
      local_candidate_index_(index),
      remote_candidate_(candidate),
      requests_(port->thread()),
      created_(port->Now()) {
  // The port's clock is handed on, so that round-trip times and the timeouts of this connection
  // run on the same ticks.
  requests_.set_clock(port->clock());
  requests_.SignalSendPacket.connect(this, &Connection::OnSendStunPacket);
}

// Removes a queued delete message, which would otherwise reach a connection that the port has
// already deleted.
Connection::~Connection() { thread_->Clear(this); }

const Candidate& Connection::local_candidate() const {
  static const Candidate* const kEmpty = new Candidate();
  const auto& candidates = port_->candidates();
  // Looked up afresh on each call, because the vector may move its elements when a candidate is
  // added. An index beyond the end gives an empty candidate that is never destroyed.
  return local_candidate_index_ < candidates.size() ? candidates[local_candidate_index_] : *kEmpty;
}

void Connection::set_read_state(ReadState state) {
  if (state == read_state_) return;
  read_state_ = state;
  SignalStateChange(this);
  // The delete is posted because the callers up the stack, such as a sort walking its list, still
  // use the connection. Whichever of the two states times out last posts it.
  if (read_state_ == STATE_READ_TIMEOUT && write_state_ == STATE_WRITE_TIMEOUT) {
    thread_->Post(this, kMsgDelete);
  }
}

void Connection::set_write_state(WriteState state) {
  if (state == write_state_) return;
  write_state_ = state;
  SignalStateChange(this);
  if (read_state_ == STATE_READ_TIMEOUT && write_state_ == STATE_WRITE_TIMEOUT) {
    thread_->Post(this, kMsgDelete);
  }
}

void Connection::OnSendStunPacket(const void* data, size_t size, StunRequest* /*request*/) {
  port_->SendTo(data, size, remote_candidate_.address(), false);
}

std::string Connection::Describe() const {
  return local_candidate().address().ToString() + " -> " + remote_candidate_.address().ToString();
}

void Connection::Ping(uint32_t now) {
  last_ping_sent_ = now;
  // Holds the times of the pings not answered yet, oldest first. One answer clears the whole list.
  pings_.push_back(now);
  if (talk_base::TraceEnabled(talk_base::TraceLevel::kVerbose)) {
    talk_base::Trace(talk_base::TraceLevel::kVerbose,
                     "channel " + port_->name() + " checks " + Describe());
  }
  requests_.Send(new ConnectionRequest(this));
}

void Connection::ReceivedPing() {
  const bool was_readable = read_state_ == STATE_READABLE;
  // Renewed even when the connection is readable already, since this is what puts off the read
  // timeout.
  last_ping_received_ = port_->Now();
  if (was_readable) return;
  if (talk_base::TraceEnabled(talk_base::TraceLevel::kVerbose)) {
    talk_base::Trace(talk_base::TraceLevel::kVerbose,
                     "channel " + port_->name() + " heard the peer's check on " + Describe() +
                         (write_state_ == STATE_WRITABLE ? " (answering ours already)" : ""));
  }
  set_read_state(STATE_READABLE);
  // The peer reached us on this pair, so it very likely works both ways;
  // only an answer to a check of ours may make it writable, so we check
  // it now instead of in its turn among pairs that may never answer.
  if (write_state_ != STATE_WRITABLE && !pruned_ && connected_) Ping(port_->Now());
}

// Moves the states on by the clock alone: readable to timed out, writable to connecting,
// connecting to timed out. It never makes a state better; that takes a packet from the peer.
void Connection::UpdateState(uint32_t now) {
  if (read_state_ == STATE_READABLE &&
      talk_base::TimeDiff(now, last_ping_received_ + kReadTimeoutMs) >= 0) {
    set_read_state(STATE_READ_TIMEOUT);
  }

  uint32_t bound = kMaxRttBound;
  // With a round-trip time of 200 ms the wait is 400 ms; 20 ms is raised to 100 and 2000 ms cut to
  // 3000. Before the first sample the upper limit holds.
  if (rtt_samples_ > 0) bound = std::clamp<uint32_t>(2 * rtt_, kMinRttBound, kMaxRttBound);

  if (write_state_ == STATE_WRITABLE && pings_.size() >= kMinUnansweredPings) {
    // At least five pings must be open, the fifth of them longer than the wait, and the oldest for
    // more than 5 seconds. Fast pinging alone, or a few lost packets, therefore does not end
    // writability.
    const uint32_t fifth = *std::next(pings_.begin(), kMinUnansweredPings - 1);
    if (talk_base::TimeDiff(now, fifth + bound) > 0 &&
        talk_base::TimeDiff(now, pings_.front() + kUnwritableAfterMs) > 0) {
      set_write_state(STATE_WRITE_CONNECT);
    }
  }
  // The list is not cleared on leaving the writable state, so the 15 seconds also count from the
  // oldest open ping. After a long gap between calls, both steps can happen in one call.
  if (write_state_ == STATE_WRITE_CONNECT && !pings_.empty() &&
      talk_base::TimeDiff(now, pings_.front() + kWriteTimeoutMs) > 0) {
    set_write_state(STATE_WRITE_TIMEOUT);
  }
  // A connection that never got to send its first check (a stream whose
  // connect goes unanswered) gives up as one whose checks go unanswered.
  if (write_state_ == STATE_WRITE_CONNECT && pings_.empty() && !connected_ &&
      talk_base::TimeDiff(now, created_ + kWriteTimeoutMs) > 0) {
    set_write_state(STATE_WRITE_TIMEOUT);
  }
}

// Gives up writing but leaves the read state alone: packets still arriving are delivered, and the
// connection is deleted once reading has timed out too. pruned_ keeps incoming traffic from
// putting it back to connecting.
void Connection::Prune() {
  if (pruned_) return;
  pruned_ = true;
  // Drops the checks still open before the state changes.
  requests_.Clear();
  set_write_state(STATE_WRITE_TIMEOUT);
}

// Does not delete at once. Setting the second state posts the delete message, so the connection
// stays valid until the queue gets to it.
void Connection::Destroy() {
  set_read_state(STATE_READ_TIMEOUT);
  set_write_state(STATE_WRITE_TIMEOUT);
}

void Connection::OnMessage(talk_base::Message* msg) {
  if (msg->message_id != kMsgDelete) return;
  // The port and the channel remove their pointers during this signal; the port still reads the
  // remote address from the connection to do so.
  SignalDestroyed(this);
  delete this;
}

void Connection::OnReadPacket(const char* data, size_t size) {
  std::unique_ptr<StunMessage> msg;
  std::string remote_username;
  const talk_base::SocketAddress& addr = remote_candidate_.address();
  if (!port_->GetStunMessage(data, size, addr, &msg, &remote_username)) {
    // Payload counts only after a check from the peer has been heard on this pair.
    if (read_state_ != STATE_READABLE) return;
    recv_total_bytes_ += static_cast<uint32_t>(size);
    SignalReadPacket(this, data, size);
    // Traffic from the peer shows that the pair may work after all, so a timed-out write side goes
    // back to connecting. An answer to a check is still needed to make it writable.
    if (!pruned_ && write_state_ == STATE_WRITE_TIMEOUT) set_write_state(STATE_WRITE_CONNECT);
    return;
  }
  if (!msg) return;
  // The address matches but the username belongs to someone else. A request is refused, while a
  // response is ignored, as answering it serves no purpose.
  if (remote_username != remote_candidate_.username()) {
    if (msg->type() == STUN_BINDING_REQUEST) {
      port_->SendBindingErrorResponse(msg.get(), addr, STUN_ERROR_BAD_REQUEST,
                                      STUN_ERROR_REASON_BAD_REQUEST);
    }
    return;
  }
  if (msg->type() == STUN_BINDING_REQUEST) {
    port_->SendBindingResponse(msg.get(), addr);
    if (!pruned_ && write_state_ == STATE_WRITE_TIMEOUT) set_write_state(STATE_WRITE_CONNECT);
  } else {
    // A response that matches an open check comes back through ConnectionRequest to
    // OnConnectionRequestResponse or its error counterpart.
    requests_.CheckResponse(msg.get(), addr);
  }
}

// The username must be longer than our fragment and end with it, so there has to be a remote part
// too. Otherwise the answer changes nothing and the ping stays open.
void Connection::OnConnectionRequestResponse(StunMessage* response, uint32_t rtt) {
  const StunByteStringAttribute* username = response->GetByteString(STUN_ATTR_USERNAME);
  const std::string& frag = port_->username_fragment();
  if (username == nullptr || username->bytes().size() <= frag.size() ||
      !EndsWith(username->bytes(), frag)) {
    return;
  }
  set_write_state(STATE_WRITABLE);
  pings_.clear();
  // A moving average that gives the new sample a quarter of the weight: from 100 ms, a sample of
  // 200 gives (300 + 200) >> 2 = 125. The result is rounded down.
  rtt_ = (3 * rtt_ + rtt) >> 2;
  rtt_samples_ += 1;
}

void Connection::OnConnectionRequestErrorResponse(StunMessage* response, uint32_t /*rtt*/) {
  const StunErrorCodeAttribute* error = response->GetErrorCode();
  // An error without a code counts as a global failure and so falls to the default, which ends
  // writing.
  const int code = error != nullptr ? error->code() : STUN_ERROR_GLOBAL_FAILURE;
  switch (code) {
    case STUN_ERROR_UNAUTHORIZED:
    case STUN_ERROR_UNKNOWN_ATTRIBUTE:
    case STUN_ERROR_STALE_CREDENTIALS:
    case STUN_ERROR_SERVER_ERROR:
      return;  // passing trouble: the next pings will tell
    default:
      set_write_state(STATE_WRITE_TIMEOUT);
  }
}

// The general form, with a state check and an error for each datagram through Send.
// ProxyConnection replaces it.
int Connection::SendBurst(const char* data, const size_t* sizes, size_t count) {
  for (size_t i = 0; i < count; ++i) {
    if (Send(data, sizes[i]) < 1) return static_cast<int>(i);
    data += sizes[i];
  }
  return static_cast<int>(count);
}

// ProxyConnection

ProxyConnection::ProxyConnection(Port* port, size_t index, const Candidate& candidate)
    : Connection(port, index, candidate) {}

// Refuses payload until a check has been answered. A result below 1 leaves the reason in error_;
// sent bytes are counted on success alone.
int ProxyConnection::Send(const void* data, size_t size) {
  if (write_state() != STATE_WRITABLE) {
    error_ = kWouldBlock;
    return -1;
  }
  const int sent = port()->SendTo(data, size, remote_candidate().address(), true);
  if (sent < 1) {
    error_ = port()->GetError();
  } else {
    add_sent_bytes(static_cast<uint32_t>(sent));
  }
  return sent;
}

// Tests the state once for the whole burst and leaves the sending to the port. The result counts
// datagrams, so a refusal gives 0.
int ProxyConnection::SendBurst(const char* data, const size_t* sizes, size_t count) {
  if (write_state() != STATE_WRITABLE) {
    error_ = kWouldBlock;
    return 0;
  }
  const int sent = port()->SendBurstTo(data, sizes, count, remote_candidate().address());
  size_t bytes = 0;
  // Adds up the sizes of the datagrams that went out: with sizes 100, 200 and 50 and a result of
  // 2, 300 bytes are counted.
  for (int i = 0; i < sent; ++i) bytes += sizes[i];
  add_sent_bytes(static_cast<uint32_t>(bytes));
  if (sent < static_cast<int>(count)) error_ = port()->GetError();
  return sent;
}

// ConnectionRequest

ConnectionRequest::ConnectionRequest(Connection* connection) : connection_(connection) {
  set_destination(connection->remote_candidate().address());
}

// The peer's fragment comes first and ours last, the order GetStunMessage expects on both the
// request and its echo.
void ConnectionRequest::Prepare(StunMessage* request) {
  request->SetType(STUN_BINDING_REQUEST);
  auto username = StunAttribute::CreateByteString(STUN_ATTR_USERNAME);
  username->CopyBytes(connection_->remote_candidate().username() +
                      connection_->port()->username_fragment());
  request->AddAttribute(std::move(username));
}

// The elapsed time since the check becomes the round-trip sample.
void ConnectionRequest::OnResponse(StunMessage* response) {
  connection_->OnConnectionRequestResponse(response, static_cast<uint32_t>(Elapsed()));
}

void ConnectionRequest::OnErrorResponse(StunMessage* response) {
  connection_->OnConnectionRequestErrorResponse(response, static_cast<uint32_t>(Elapsed()));
}

// The request is flagged as timed out on the first call and the delay does not grow. Repeats come
// from the owner's ping loop, where Ping makes a new request for each check.
int ConnectionRequest::GetNextDelay() {
  timeout_ = true;
  return kConnectionPingTimeoutMs;
}

}  // namespace cricket
