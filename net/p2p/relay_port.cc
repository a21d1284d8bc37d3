/*
 * Carries a port's packets to its peers through a relay server, to which it speaks in STUN-shaped
 * messages over UDP or a stream socket. The port keeps a list of servers and a list of entries,
 * each entry with its own socket, its own position in the server list and at most one peer. An
 * entry connects, sends an allocate request, and on the answer publishes the mapped address
 * through the port; silence or a closed stream moves it to the next server. Outgoing data is
 * wrapped in send requests until the server confirms a lock on the entry's peer, after which bytes
 * to and from that peer travel bare. Servers have to be added before PrepareAddress starts the
 * first entry.
 */
#include "net/p2p/relay_port.h"

#include <algorithm>
#include <string>

#include "net/base/byte_buffer.h"
#include "net/base/random.h"
#include "net/base/logging.h"
#include "net/base/proxy_info.h"
#include "net/base/time.h"

namespace cricket {

namespace {

const char kDefaultMagicCookie[] = "\x72\xC6\x4B\xC6";
// Given apart because the array also holds the literal's closing null, so sizeof would yield 5.
constexpr size_t kDefaultMagicCookieLength = 4;

std::unique_ptr<StunAddressAttribute> MakeAddress(uint16_t type,
                                                  const talk_base::SocketAddress& addr) {
  auto attr = StunAttribute::CreateAddress(type);
  attr->SetFamily(STUN_ADDRESS_IPV4);
  attr->SetIP(addr.GetIP());
  attr->SetPort(addr.GetPort());
  return attr;
}

std::unique_ptr<StunByteStringAttribute> MakeBytes(uint16_t type, const char* data, size_t size) {
  auto attr = StunAttribute::CreateByteString(type);
  attr->CopyBytes(data, size);
  return attr;
}

}  // namespace

RelayPort::RelayPort(talk_base::Thread* thread, talk_base::SocketFactory* factory,
                     const std::string& network_name,
                     const talk_base::SocketAddress& local_address, const std::string& username,
                     const std::string& password, const std::string& magic_cookie)
    : Port(thread, RELAY_PORT_TYPE, factory, network_name),
      local_addr_(local_address),
      magic_cookie_(magic_cookie.empty()
                        ? std::string(kDefaultMagicCookie, kDefaultMagicCookieLength)
                        : magic_cookie) {
  set_username_fragment(username);
  set_password(password);
  // The first entry starts with a blank peer address, which marks it as free for the first peer
  // that gets a payload. It stays in the list until the destructor, and the calls to
  // entries_.front() rely on that.
  entries_.push_back(new RelayEntry(this, talk_base::SocketAddress(), local_addr_));
}

RelayPort::~RelayPort() {
  for (RelayEntry* entry : entries_) delete entry;
  entries_.clear();
  // Drops messages still queued for this port, which would otherwise reach a destroyed handler.
  thread()->Clear(this);
}

void RelayPort::AddServerAddress(const ProtocolAddress& addr) {
  const talk_base::ProxyType proxy = talk_base::PortProxyInfo().type;
  // Through an HTTP proxy only the SSL-TCP opening is likely to pass.
  if (addr.proto == PROTO_SSLTCP &&
      (proxy == talk_base::ProxyType::Https || proxy == talk_base::ProxyType::Unknown)) {
    // Insertion at the front reverses the order of such servers: adding A and then B leaves B
    // first. Entries refer to servers by index, so an insertion here also shifts what an index
    // already in use names.
    server_addr_.push_front(addr);
  } else {
    server_addr_.push_back(addr);
  }
}

const ProtocolAddress* RelayPort::ServerAddress(size_t index) const {
  return index < server_addr_.size() ? &server_addr_[index] : nullptr;
}

bool RelayPort::HasMagicCookie(const char* data, size_t size) const {
  // The cookie has to be the value of the first attribute: the offset skips the STUN header and
  // the 4 bytes of that attribute's type and length. With a 20-byte header and a 4-byte cookie,
  // anything shorter than 28 bytes is turned down before the comparison could read past its end.
  constexpr size_t kOffset = kStunHeaderSize + 4;
  if (size < kOffset + magic_cookie_.size()) return false;
  return std::equal(magic_cookie_.begin(), magic_cookie_.end(), data + kOffset);
}

void RelayPort::AddExternalAddress(const ProtocolAddress& addr) {
  const std::string proto_name = ProtoToString(addr.proto);
  for (const Candidate& c : candidates()) {
    // Each keep-alive answer reports the mapped address again, so a known pair of address and
    // protocol must not become a second candidate.
    if (c.address() == addr.address && c.protocol() == proto_name) return;
  }
  AddAddress(addr.address, proto_name, false);
}

void RelayPort::SetReady() {
  if (ready_) return;
  ready_ = true;
  SignalAddressReady(this);
}

void RelayPort::PrepareAddress() {
  // The clock has to be in place before Connect, since an allocate request stamps its start time
  // from it on construction.
  for (RelayEntry* entry : entries_) entry->requests().set_clock(clock());
  entries_.front()->Connect();
  ready_ = false;
}

// Returns null for a remote candidate that is not UDP, unless it originates from this port, and
// for one that is itself of the relay type. The connection is tied to the first local candidate of
// the same protocol, or to index 0 when none matches.
Connection* RelayPort::CreateConnection(const Candidate& remote, CandidateOrigin origin) {
  if (remote.protocol() != "udp" && origin != ORIGIN_THIS_PORT) return nullptr;
  if (remote.type() == type()) return nullptr;
  size_t index = 0;
  for (size_t i = 0; i < candidates().size(); ++i) {
    if (candidates()[i].protocol() == remote.protocol()) {
      index = i;
      break;
    }
  }
  auto* conn = new ProxyConnection(this, index, remote);
  AddConnection(conn);
  return conn;
}

int RelayPort::SendTo(const void* data, size_t size, const talk_base::SocketAddress& addr,
                      bool payload) {
  RelayEntry* entry = nullptr;
  for (RelayEntry* e : entries_) {
    // Only a payload claims the blank entry; a connectivity check to some peer must not use it up,
    // as many peers may be checked before one is chosen.
    if (e->address() == talk_base::SocketAddress() && payload) {
      e->set_address(addr);
      entry = e;
      break;
    }
    if (e->address() == addr) {
      entry = e;
      break;
    }
  }
  if (entry == nullptr && payload) {
    entry = new RelayEntry(this, addr, local_addr_);
    entry->requests().set_clock(clock());
    // Starts at the server the first entry has reached, not at the top of the list: if that entry
    // has moved on to index 2, the new one does not try 0 and 1 again.
    entry->set_server_index(entries_.front()->server_index());
    entries_.push_back(entry);
    entry->Connect();
  }
  // While the peer's own entry is still allocating, or a check has no entry, the packet goes
  // through the first entry, which wraps it with its destination. Only when that one is not
  // connected either does the caller get kWouldBlock.
  if (entry == nullptr || !entry->connected()) {
    entry = entries_.front();
    if (!entry->connected()) {
      error_ = kWouldBlock;
      return -1;
    }
  }
  const int sent = entry->SendTo(data, size, addr);
  if (sent < 1) {
    error_ = entry->socket() != nullptr ? entry->socket()->GetError() : kNotConnected;
    return -1;
  }
  // The entry may have sent more bytes than it was given, because of the wrapping, so success
  // reports the caller's own size.
  return static_cast<int>(size);
}

int RelayPort::SetOption(talk_base::Socket::Option opt, int value) {
  int result = 0;
  for (RelayEntry* entry : entries_) {
    if (entry->SetOption(opt, value) < 0) {
      result = -1;
      error_ = entry->socket() != nullptr ? entry->socket()->GetError() : kNotConnected;
    }
  }
  // Kept even when a socket refused it, because Connect replays the list in order on every socket
  // made later. An entry without a socket counts as a success here.
  options_.emplace_back(opt, value);
  return result;
}

bool RelayPort::IsReadablePeer(const talk_base::SocketAddress& from) const {
  const Connection* conn = GetConnection(from);
  return conn != nullptr && conn->read_state() == Connection::STATE_READABLE;
}

void RelayPort::CheckPeer(const talk_base::SocketAddress& peer) {
  if (Connection* conn = GetConnection(peer)) conn->Ping(Now());
}

void RelayPort::RoutePacket(const char* data, size_t size, const talk_base::SocketAddress& from) {
  if (Connection* conn = GetConnection(from)) {
    conn->OnReadPacket(data, size);
  } else {
    Port::OnReadPacket(data, size, from);
  }
}

RelayEntry::RelayEntry(RelayPort* port, const talk_base::SocketAddress& ext_addr,
                       const talk_base::SocketAddress& local_addr)
    : port_(port), ext_addr_(ext_addr), local_addr_(local_addr), requests_(port->thread()) {
  requests_.SignalSendPacket.connect(this, &RelayEntry::OnSendPacket);
}

RelayEntry::~RelayEntry() {
  // Pending allocate requests hold a plain pointer to this entry, so they go before the rest of
  // it.
  requests_.Clear();
  socket_.reset();
}

void RelayEntry::Connect() {
  const ProtocolAddress* server = port_->ServerAddress(server_index_);
  if (server == nullptr) {
    talk_base::Trace(talk_base::TraceLevel::kWarning, "relay: no server address left to try");
    // The port never got its relayed address: it is of no use.
    if (!port_->ready()) port_->SignalAddressError(port_);
    return;
  }
  socket_ = port_->CreatePacketSocket(server->proto);
  if (!socket_) return;
  socket_->SignalReadPacket.connect(this, &RelayEntry::OnReadPacket);
  socket_->Bind(local_addr_);
  for (const auto& [opt, value] : port_->options_) socket_->SetOption(opt, value);
  if (server->proto == PROTO_UDP) {
    SendAllocate();
    return;
  }
  // The cast relies on CreatePacketSocket returning an AsyncTCPSocket for every protocol other
  // than UDP. On such a socket the allocate request waits for OnSocketConnect, as nothing can be
  // sent earlier.
  auto* tcp = static_cast<talk_base::AsyncTCPSocket*>(socket_.get());
  tcp->SignalConnect.connect(this, &RelayEntry::OnSocketConnect);
  tcp->SignalClose.connect(this, &RelayEntry::OnSocketClose);
  tcp->Connect(server->address);
}

void RelayEntry::SendAllocate() { requests_.Send(new AllocateRequest(this)); }

void RelayEntry::OnSocketConnect(talk_base::AsyncTCPSocket* /*socket*/) { SendAllocate(); }

void RelayEntry::OnSocketClose(talk_base::AsyncTCPSocket* /*socket*/, int error) {
  talk_base::Trace(talk_base::TraceLevel::kInfo,
                   "relay: stream to the server closed, error " + std::to_string(error));
  HandleConnectFailure();
}

int RelayEntry::SetOption(talk_base::Socket::Option opt, int value) {
  return socket_ ? socket_->SetOption(opt, value) : 0;
}

int RelayEntry::SendTo(const void* data, size_t size, const talk_base::SocketAddress& addr) {
  // Once locked, 100 bytes to the entry's peer leave as those 100 bytes; the same data to another
  // address still needs the request below to name its destination.
  if (locked_ && addr == ext_addr_) return SendPacket(data, size);

  StunMessage request;
  request.SetType(STUN_SEND_REQUEST);
  request.SetTransactionID(talk_base::CreateRandomString(kStunTransactionIdLength));
  const std::string& cookie = port_->magic_cookie();
  // The cookie goes in first, at the place where HasMagicCookie looks for it in what arrives.
  request.AddAttribute(MakeBytes(STUN_ATTR_MAGIC_COOKIE, cookie.data(), cookie.size()));
  const std::string& user = port_->username_fragment();
  request.AddAttribute(MakeBytes(STUN_ATTR_USERNAME, user.data(), user.size()));
  request.AddAttribute(MakeAddress(STUN_ATTR_DESTINATION_ADDRESS, addr));
  // Bit 0 of the options asks the server to lock onto this destination. It is set only for the
  // entry's own peer; OnReadPacket sets locked_ when the response carries the same bit.
  if (addr == ext_addr_) {
    auto options = StunAttribute::CreateUInt32(STUN_ATTR_OPTIONS);
    options->SetValue(1);
    request.AddAttribute(std::move(options));
  }
  request.AddAttribute(MakeBytes(STUN_ATTR_DATA, static_cast<const char*>(data), size));
  talk_base::ByteBuffer buf;
  request.Write(&buf);
  return SendPacket(buf.Data(), buf.Length());
}

int RelayEntry::SendPacket(const void* data, size_t size) {
  const ProtocolAddress* server = port_->ServerAddress(server_index_);
  if (server == nullptr || !socket_) {
    // RelayPort::SendTo reads the reason for a failure from the socket, so it has to be stored
    // there.
    if (socket_) socket_->SetError(RelayPort::kNotConnected);
    return -1;
  }
  return socket_->SendTo(data, size, server->address);
}

void RelayEntry::HandleConnectFailure() {
  connected_ = false;
  // This can run inside the socket's own close signal, so the socket is handed to the thread for
  // disposal, not deleted on the spot. The release also leaves socket_ null.
  if (socket_) port_->thread()->Dispose(socket_.release());
  requests_.Clear();
  ++server_index_;
  Connect();
}

void RelayEntry::OnConnect(const talk_base::SocketAddress& mapped) {
  // Set before the port signals, so that a listener that sends at once finds the entry connected.
  connected_ = true;
  port_->AddExternalAddress(ProtocolAddress{mapped, PROTO_UDP});
  port_->SetReady();
}

void RelayEntry::ScheduleKeepAlive() {
  requests_.SendDelayed(new AllocateRequest(this), AllocateRequest::kKeepAliveDelayMs);
}

void RelayEntry::OnSendPacket(const void* data, size_t size, StunRequest* /*request*/) {
  SendPacket(data, size);
}

void RelayEntry::OnReadPacket(const char* data, size_t size, const talk_base::SocketAddress& from,
                              talk_base::AsyncPacketSocket* socket) {
  // A socket given up in HandleConnectFailure may still deliver until it is disposed of; its
  // packets no longer count.
  if (socket != socket_.get()) return;
  const ProtocolAddress* server = port_->ServerAddress(server_index_);
  if (server == nullptr) return;
  // A UDP socket hears anyone: only the relay server may speak for the
  // peer, or a forged datagram would pass as the peer's.
  if (server->proto == PROTO_UDP && from != server->address) return;

  if (!port_->HasMagicCookie(data, size)) {
    // Without the cookie there is no wrapper naming a sender, so the bytes can only be attributed
    // to the locked peer; before the lock they are dropped.
    if (locked_) port_->RoutePacket(data, size, ext_addr_);
    return;
  }
  StunMessage msg;
  talk_base::ByteBuffer buf(data, size);
  if (!msg.Read(&buf)) return;
  // Answers to the entry's own allocate requests end here; what remains is sorted by type.
  if (requests_.CheckResponse(&msg, from)) return;
  if (msg.type() == STUN_SEND_RESPONSE) {
    const StunUInt32Attribute* options = msg.GetUInt32(STUN_ATTR_OPTIONS);
    if (options != nullptr && (options->value() & 1) != 0) locked_ = true;
    return;
  }
  if (msg.type() != STUN_DATA_INDICATION) return;
  const StunAddressAttribute* source = msg.GetAddress(STUN_ATTR_SOURCE_ADDRESS2);
  const StunByteStringAttribute* payload = msg.GetByteString(STUN_ATTR_DATA);
  if (source == nullptr || source->family() != STUN_ADDRESS_IPV4 || payload == nullptr) return;
  const talk_base::SocketAddress peer(source->ip(), source->port());
  const std::string& bytes = payload->bytes();
  // A peer's stream that reaches this allocation while this side sends by
  // another route (to the peer's own relay address, say) never passes a
  // payload through here: the first entry takes that peer on its data, as
  // it would on a payload sent, and checks the connection to it at once,
  // so that the send request asks the server for the lock and the rest of
  // the stream arrives unwrapped. Only a peer whose checks passed, and only
  // its data.
  const bool take_peer =
      ext_addr_ == talk_base::SocketAddress() && this == port_->entries_.front() &&
      !IsWholeStunMessage(bytes.data(), bytes.size()) && port_->IsReadablePeer(peer);
  // Set before routing, so that a reply sent while the packet is being handled already matches
  // this entry and asks for the lock.
  if (take_peer) ext_addr_ = peer;
  port_->RoutePacket(bytes.data(), bytes.size(), peer);
  if (take_peer) port_->CheckPeer(peer);
}

AllocateRequest::AllocateRequest(RelayEntry* entry)
    : entry_(entry), start_time_(entry->requests().Now()) {}

void AllocateRequest::Prepare(StunMessage* request) {
  request->SetType(STUN_ALLOCATE_REQUEST);
  const std::string& cookie = entry_->port()->magic_cookie();
  request->AddAttribute(MakeBytes(STUN_ATTR_MAGIC_COOKIE, cookie.data(), cookie.size()));
  const std::string& user = entry_->port()->username_fragment();
  request->AddAttribute(MakeBytes(STUN_ATTR_USERNAME, user.data(), user.size()));
}

int AllocateRequest::GetNextDelay() {
  // For count_ from 0 to 4 the delays are 200, 200, 400, 800 and 1600, or 3200 in all; the call
  // that returns 1600 also sets timeout_.
  const int delay = 100 * std::max(1 << count_, 2);
  count_ += 1;
  if (count_ == 5) timeout_ = true;
  return delay;
}

void AllocateRequest::OnResponse(StunMessage* response) {
  const StunAddressAttribute* mapped = response->GetAddress(STUN_ATTR_MAPPED_ADDRESS);
  if (mapped != nullptr && mapped->family() == STUN_ADDRESS_IPV4) {
    entry_->OnConnect(talk_base::SocketAddress(mapped->ip(), mapped->port()));
  } else {
    talk_base::Trace(talk_base::TraceLevel::kWarning,
                     "relay: allocation answer without a usable mapped address");
  }
  // Runs after an unusable answer too, so the entry asks the same server again later.
  entry_->ScheduleKeepAlive();
}

void AllocateRequest::OnErrorResponse(StunMessage* response) {
  const StunErrorCodeAttribute* error = response->GetErrorCode();
  talk_base::Trace(talk_base::TraceLevel::kWarning,
                   "relay: allocation refused, code " +
                       std::to_string(error != nullptr ? error->code() : 0));
  // A refusal does not move on to the next server: the entry asks this one again, provided the
  // answer came no later than kRetryWindowMs after this request was created.
  if (talk_base::TimeDiff(entry_->requests().Now(), start_time_) < kRetryWindowMs + 1) {
    entry_->ScheduleKeepAlive();
  }
}

// Keep-alives are allocate requests as well, so a server that falls silent after a successful
// allocation is also abandoned here.
void AllocateRequest::OnTimeout() {
  talk_base::Trace(talk_base::TraceLevel::kInfo, "relay: allocation not answered, next server");
  entry_->HandleConnectFailure();
}

}  // namespace cricket
