/*
 * Listens on one local TCP address and gives each peer its own framed stream. An accepted stream
 * first waits in incoming_, where its packets go to the port's own read path. CreateConnection
 * hands it to a TCPConnection once a candidate with the same address turns up; without such a
 * stream the connection dials out itself. Unclaimed streams leave the list by age, by count or by
 * closing, with one delayed message at a time, tracked by incoming_timer_, driving the expiry.
 */
#include "net/p2p/tcp_port.h"

#include <utility>

#include "net/base/logging.h"
#include "net/base/time.h"

namespace cricket {

namespace {
constexpr int kWouldBlock = 10035;
constexpr int kListenBacklog = 5;
}  // namespace

// A nonzero port in the address makes this port incoming-only, so CreateConnection refuses
// candidates that came by message.
TCPPort::TCPPort(talk_base::Thread* thread, talk_base::SocketFactory* factory,
                 const std::string& network_name, const talk_base::SocketAddress& address)
    : Port(thread, LOCAL_PORT_TYPE, factory, network_name),
      address_(address),
      incoming_only_(address.GetPort() != 0),
      socket_(socket_factory()->CreateAsyncSocket(SOCK_STREAM)) {
  if (!socket_) return;
  socket_->SignalReadEvent.connect(this, &TCPPort::OnAcceptEvent);
  if (socket_->Bind(address) < 0) {
    talk_base::Trace(talk_base::TraceLevel::kWarning, "TCP port: bind failed");
  }
}

TCPPort::~TCPPort() {
  // The connections go first (the base does it too, but they hold
  // sockets of this port's making and refer to the port).
  incoming_.clear();
}

talk_base::SocketAddress TCPPort::GetLocalAddress() const {
  return socket_ ? socket_->GetLocalAddress() : talk_base::SocketAddress();
}

void TCPPort::PrepareAddress() {
  if (socket_ && socket_->Listen(kListenBacklog) < 0) {
    talk_base::Trace(talk_base::TraceLevel::kWarning, "TCP port: listen failed");
  }
  // Asks the socket rather than using address_: after a bind to port 0 the system has picked the
  // real port.
  AddAddress(GetLocalAddress(), "tcp", true);
}

Connection* TCPPort::CreateConnection(const Candidate& remote, CandidateOrigin origin) {
  if (remote.protocol() != "tcp" && remote.protocol() != "ssltcp") return nullptr;
  if (origin == ORIGIN_OTHER_PORT) return nullptr;
  if (origin == ORIGIN_MESSAGE && incoming_only_) return nullptr;
  // We do not act as an SSL server.
  if (remote.protocol() == "ssltcp" && origin == ORIGIN_THIS_PORT) return nullptr;

  std::unique_ptr<talk_base::AsyncTCPSocket> socket;
  for (auto it = incoming_.begin(); it != incoming_.end(); ++it) {
    if (it->addr == remote.address()) {
      socket = std::move(it->socket);
      // The port's handlers must go before TCPConnection connects its own, or each packet would be
      // delivered twice, once through the port and once through the connection.
      socket->SignalReadPacket.disconnect(this);
      socket->SignalClose.disconnect(this);
      incoming_.erase(it);
      break;
    }
  }
  // A null socket here means no waiting stream matched, which tells the constructor to dial.
  auto* conn = new TCPConnection(this, remote, std::move(socket));
  AddConnection(conn);
  return conn;
}

// Falls back to unclaimed streams so that a peer can be answered before it has a connection. With
// no stream for the address it returns -1 and leaves error_ as it was.
int TCPPort::SendTo(const void* data, size_t size, const talk_base::SocketAddress& addr,
                    bool /*payload*/) {
  talk_base::AsyncTCPSocket* socket = nullptr;
  if (auto* conn = static_cast<TCPConnection*>(GetConnection(addr))) {
    socket = conn->socket();
  } else {
    for (Incoming& in : incoming_) {
      if (in.addr == addr) {
        socket = in.socket.get();
        break;
      }
    }
  }
  if (socket == nullptr) return -1;
  const int sent = socket->Send(data, size);
  if (sent < 0) error_ = socket->GetError();
  return sent;
}

int TCPPort::SetOption(talk_base::Socket::Option opt, int value) {
  return socket_ ? socket_->SetOption(opt, value) : -1;
}

void TCPPort::OnAcceptEvent(talk_base::AsyncSocket* listener) {
  talk_base::SocketAddress from;
  std::unique_ptr<talk_base::AsyncSocket> accepted = listener->Accept(&from);
  if (!accepted) return;
  ++accepted_count_;
  talk_base::AsyncSocket* raw = accepted.get();
  auto socket = std::make_unique<talk_base::AsyncTCPSocket>(std::move(accepted));
  socket->SignalReadPacket.connect(this, &TCPPort::OnIncomingPacket);
  socket->SignalClose.connect(this, &TCPPort::OnIncomingClose);
  // With 16 streams waiting, a new one pushes out the front. Entries are appended as they are
  // accepted, so the front is the oldest, which DropExpiredIncoming relies on too.
  if (incoming_.size() >= kMaxIncoming) incoming_.pop_front();
  if (!incoming_timer_) {
    incoming_timer_ = true;
    thread()->PostDelayed(kIncomingTimeoutMs, this, kMsgIncomingTimeout);
  }
  incoming_.push_back({from, std::move(socket), Now()});
  // Data that came with the connection is read now.
  raw->SignalReadEvent(raw);
}

void TCPPort::OnIncomingPacket(const char* data, size_t size, const talk_base::SocketAddress& from,
                               talk_base::AsyncPacketSocket* /*socket*/) {
  Port::OnReadPacket(data, size, from);
}

void TCPPort::OnIncomingClose(talk_base::AsyncTCPSocket* socket, int /*error*/) {
  for (auto it = incoming_.begin(); it != incoming_.end(); ++it) {
    if (it->socket.get() == socket) {
      // Not inside its own signal: the queue deletes it.
      socket->SignalReadPacket.disconnect(this);
      thread()->Dispose(it->socket.release());
      incoming_.erase(it);
      return;
    }
  }
}

// Re-arms for the oldest survivor. With streams accepted at 0 and 12000 ms, the run at 30000 drops
// the first, finds the second 18000 old and posts again in 12000. If the front was claimed
// meanwhile, a run may drop nothing and just re-arm.
void TCPPort::DropExpiredIncoming() {
  const uint32_t now = Now();
  while (!incoming_.empty() &&
         talk_base::TimeDiff(now, incoming_.front().accepted) >= kIncomingTimeoutMs) {
    incoming_.pop_front();
  }
  incoming_timer_ = !incoming_.empty();
  if (incoming_timer_) {
    const int left = kIncomingTimeoutMs - talk_base::TimeDiff(now, incoming_.front().accepted);
    thread()->PostDelayed(left, this, kMsgIncomingTimeout);
  }
}

void TCPPort::OnMessage(talk_base::Message* msg) {
  if (msg->message_id == kMsgIncomingTimeout) {
    DropExpiredIncoming();
    return;
  }
  Port::OnMessage(msg);  // may delete the port
}

TCPConnection::TCPConnection(TCPPort* port, const Candidate& candidate,
                             std::unique_ptr<talk_base::AsyncTCPSocket> socket)
    : Connection(port, 0, candidate), socket_(std::move(socket)) {
  if (!socket_) {
    const int proto = candidate.protocol() == "ssltcp" ? PROTO_SSLTCP : PROTO_TCP;
    std::unique_ptr<talk_base::AsyncPacketSocket> made = port->CreatePacketSocket(proto);
    // Protocols 1 and 2 always give the stream framing.
    socket_.reset(static_cast<talk_base::AsyncTCPSocket*>(made.release()));
    // Holds until OnConnect; an accepted stream skips this, being connected already.
    set_connected(false);
    if (socket_) {
      socket_->SignalConnect.connect(this, &TCPConnection::OnConnect);
      // Same interface as the port but a system-chosen port number, so the peer sees a source port
      // other than the listening one.
      socket_->Bind(talk_base::SocketAddress(port->address_.GetIP(), 0));
      socket_->Connect(candidate.address());
    }
  }
  if (socket_) {
    socket_->SignalReadPacket.connect(this, &TCPConnection::OnPacket);
    socket_->SignalClose.connect(this, &TCPConnection::OnClose);
  }
}

TCPConnection::~TCPConnection() = default;

// Refuses data until the connection is writable; TCPPort::SendTo has no such gate and can use the
// same socket earlier.
int TCPConnection::Send(const void* data, size_t size) {
  if (write_state() != STATE_WRITABLE) {
    error_ = kWouldBlock;
    return -1;
  }
  if (!socket_) return -1;
  const int sent = socket_->Send(data, size);
  if (sent < 0) {
    error_ = socket_->GetError();
  } else {
    add_sent_bytes(static_cast<uint32_t>(sent));
  }
  return sent;
}

void TCPConnection::OnConnect(talk_base::AsyncTCPSocket* /*socket*/) { set_connected(true); }

void TCPConnection::OnClose(talk_base::AsyncTCPSocket* /*socket*/, int /*error*/) {
  set_connected(false);
  // From here Send fails with kWouldBlock, as the state is no longer writable. The socket itself
  // stays owned until the connection is destroyed.
  set_write_state(STATE_WRITE_TIMEOUT);
}

void TCPConnection::OnPacket(const char* data, size_t size, const talk_base::SocketAddress& /*from*/,
                             talk_base::AsyncPacketSocket* /*socket*/) {
  OnReadPacket(data, size);
}

}  // namespace cricket
