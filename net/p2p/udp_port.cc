/*
 * Sends and receives datagrams over one UDP socket, and learns the socket's outside address from a
 * STUN server. A plain UDP port offers its local address at once; a STUN port sends a binding
 * request and offers the mapped address when the answer comes. Incoming data on a STUN port is
 * first tried as an answer to a pending request, then goes to the connection for its sender, and
 * otherwise to the base port. Binding requests leave through the same socket as the data, so the
 * address the server sees is the one peers can reach.
 */
#include "net/p2p/udp_port.h"

#include "net/base/logging.h"
#include "net/base/time.h"

namespace cricket {

// The binding request of a STUN port; each one ends by scheduling the next.
class StunPortBindingRequest : public StunRequest {
 public:
  // |server| is kept as well as set as the destination, because Again needs it to build the next
  // request.
  StunPortBindingRequest(StunPort* port, bool keep_alive, const talk_base::SocketAddress& server)
      : port_(port), keep_alive_(keep_alive), server_(server), start_time_(port->Now()) {
    set_destination(server);
  }

 protected:
  void Prepare(StunMessage* request) override { request->SetType(STUN_BINDING_REQUEST); }

  void OnResponse(StunMessage* response) override {
    const StunAddressAttribute* mapped = response->GetAddress(STUN_ATTR_MAPPED_ADDRESS);
    if (mapped != nullptr && mapped->family() == STUN_ADDRESS_IPV4) {
      // With keep-alive on, this runs again for every later answer, so the same address may be
      // reported many times.
      port_->AddAddress(talk_base::SocketAddress(mapped->ip(), mapped->port()), "udp", true);
    } else {
      talk_base::Trace(talk_base::TraceLevel::kWarning,
                       "STUN binding answer without a usable mapped address");
    }
    // After an answer the next request is scheduled whatever the age of this one; the retry window
    // limits only errors and timeouts.
    if (keep_alive_) Again(StunPort::kKeepAliveDelayMs);
  }

  void OnErrorResponse(StunMessage* /*response*/) override {
    port_->SignalAddressError(port_);
    // An error answer shows that the server is reachable, so the next try waits the keep-alive
    // delay, while a timeout uses the retry delay.
    if (keep_alive_ && InRetryWindow()) Again(StunPort::kKeepAliveDelayMs);
  }

  void OnTimeout() override {
    port_->SignalAddressError(port_);
    if (keep_alive_ && InRetryWindow()) Again(StunPort::kRetryDelayMs);
  }

 private:
  bool InRetryWindow() const {
    // The age counts from the making of this request object, so a delay given to SendDelayed is
    // part of it. Each follow-up request starts a window of its own.
    return talk_base::TimeDiff(port_->Now(), start_time_) <= StunPort::kRetryWindowMs;
  }
  void Again(int delay) {
    port_->requests_.SendDelayed(new StunPortBindingRequest(port_, true, server_), delay);
  }

  StunPort* port_;
  bool keep_alive_;
  talk_base::SocketAddress server_;
  uint32_t start_time_;
};

UDPPort::UDPPort(talk_base::Thread* thread, talk_base::SocketFactory* factory,
                 const std::string& network_name, const talk_base::SocketAddress& address)
    : UDPPort(thread, LOCAL_PORT_TYPE, factory, network_name, address) {}

UDPPort::UDPPort(talk_base::Thread* thread, const std::string& type,
                 talk_base::SocketFactory* factory, const std::string& network_name,
                 const talk_base::SocketAddress& address)
    : Port(thread, type, factory, network_name), socket_(CreatePacketSocket(PROTO_UDP)) {
  // Without a socket the port still exists but does nothing: SendTo gives -1, SendBurstTo 0,
  // SetOption -1, and the local address is an empty one.
  if (!socket_) return;
  socket_->SignalReadPacket.connect(this, &UDPPort::OnReadPacket);
  // A failed bind shows later as failed sends and their error.
  socket_->Bind(address);
}

UDPPort::~UDPPort() = default;

talk_base::SocketAddress UDPPort::GetLocalAddress() const {
  return socket_ ? socket_->GetLocalAddress() : talk_base::SocketAddress();
}

void UDPPort::PrepareAddress() { AddAddress(GetLocalAddress(), "udp", true); }

Connection* UDPPort::CreateConnection(const Candidate& remote, CandidateOrigin /*origin*/) {
  // Null tells the caller that this port cannot reach a candidate of another protocol.
  if (remote.protocol() != "udp") return nullptr;
  auto* conn = new ProxyConnection(this, 0, remote);
  AddConnection(conn);
  return conn;
}

int UDPPort::SendTo(const void* data, size_t size, const talk_base::SocketAddress& addr,
                    bool /*payload*/) {
  if (!socket_) return -1;
  const int sent = socket_->SendTo(data, size, addr);
  // The error is stored only on failure, so a later success does not clear it.
  if (sent < 0) error_ = socket_->GetError();
  return sent;
}

int UDPPort::SendBurstTo(const char* data, const size_t* sizes, size_t count,
                         const talk_base::SocketAddress& addr) {
  if (!socket_) return 0;
  const int sent = socket_->SendBurstTo(data, sizes, count, addr);
  // The cast keeps the comparison signed. Against an unsigned count a result of -1 would turn into
  // a huge number and the error would not be stored. A partial burst, say 3 of 5, stores it as
  // well.
  if (sent < static_cast<int>(count)) error_ = socket_->GetError();
  return sent;
}

int UDPPort::SetOption(talk_base::Socket::Option opt, int value) {
  return socket_ ? socket_->SetOption(opt, value) : -1;
}

void UDPPort::OnReadPacket(const char* data, size_t size, const talk_base::SocketAddress& from,
                           talk_base::AsyncPacketSocket* /*socket*/) {
  RoutePacket(data, size, from);
}

void UDPPort::RoutePacket(const char* data, size_t size, const talk_base::SocketAddress& from) {
  // Connections are found by the sender's address; a packet from an address with no connection yet
  // is left to the base port.
  if (Connection* conn = GetConnection(from)) {
    conn->OnReadPacket(data, size);
  } else {
    Port::OnReadPacket(data, size, from);
  }
}

StunPort::StunPort(talk_base::Thread* thread, talk_base::SocketFactory* factory,
                   const std::string& network_name, const talk_base::SocketAddress& address,
                   const talk_base::SocketAddress& server)
    : UDPPort(thread, STUN_PORT_TYPE, factory, network_name, address),
      server_(server),
      requests_(thread) {
  requests_.SignalSendPacket.connect(this, &StunPort::OnSendPacket);
}

StunPort::~StunPort() = default;

void StunPort::PrepareAddress() {
  // The clock is set before the first request goes out, so that the request manager and the retry
  // window, which uses the port's Now(), go by the same time.
  requests_.set_clock(clock());
  requests_.Send(new StunPortBindingRequest(this, true, server_));
}

void StunPort::OnSendPacket(const void* data, size_t size, StunRequest* request) {
  // Sent to the request's own destination, the STUN server, and marked as not payload. A failed
  // send is not reported here; the request then ends in its timeout.
  UDPPort::SendTo(data, size, request->destination(), false);
}

void StunPort::OnReadPacket(const char* data, size_t size, const talk_base::SocketAddress& from,
                            talk_base::AsyncPacketSocket* /*socket*/) {
  // Answers must be taken out first: the server is not a peer, and its packets would otherwise be
  // routed as if they came from one.
  if (requests_.CheckResponse(data, size, from)) return;
  RoutePacket(data, size, from);
}

}  // namespace cricket
