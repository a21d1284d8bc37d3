// Gathering, pairing, pinging and ranking of the connections of one channel.
#include "net/p2p/p2p_transport_channel.h"

#include <algorithm>
#include <set>
#include <string>
#include <utility>

#include "net/base/logging.h"
#include "net/base/socket.h"
#include "net/base/time.h"
#include "net/p2p/p2p_transport.h"

namespace cricket {

namespace {

// A datagram handed in on another thread.
struct PacketData : public talk_base::MessageData {
  // Copied, since the caller's buffer may be gone by the time the worker handles the message.
  PacketData(const char* data, size_t length) : bytes(data, length) {}
  std::string bytes;
};

// An option set on another thread.
struct OptionData : public talk_base::MessageData {
  OptionData(int option, int value) : option(option), value(value) {}
  int option;
  int value;
};

// Continues the message ids of the header, which end at 4. OnMessage switches over both sets, so
// the values must not overlap.
constexpr uint32_t kMsgSetOption = 5;

}  // namespace

// The tests for being off the worker compare against the thread settled here. transport may be
// null, which OnChannelMessage allows for; allocator must be there by the time OnSignalingReady
// runs.
P2PTransportChannel::P2PTransportChannel(const std::string& name, const std::string& session_type,
                                         P2PTransport* transport, PortAllocator* allocator,
                                         talk_base::Thread* worker)
    : TransportChannelImpl(name, session_type),
      transport_(transport),
      allocator_(allocator),
      worker_(worker != nullptr ? worker : talk_base::Thread::Current()) {}

P2PTransportChannel::~P2PTransportChannel() {
  // The sessions own the ports, which own the connections; the lists only
  // point into them.
  best_connection_ = nullptr;
  // The pointer lists are emptied before the sessions, so nothing here still points to a port or
  // connection while the sessions take them down.
  connections_.clear();
  ports_.clear();
  allocator_sessions_.clear();
  // Queued ticks and sorts name this object as their handler and must not be delivered once it is
  // gone.
  worker_->Clear(this);
}

uint32_t P2PTransportChannel::Now() const { return clock_ ? clock_() : talk_base::Time(); }

Transport* P2PTransportChannel::GetTransport() { return transport_; }

void P2PTransportChannel::Connect() {
  // Raised before the signal, because a handler may call OnSignalingReady at once, and that
  // returns early while the flag is down.
  waiting_for_signaling_ = true;
  SignalRequestSignaling();
  // One ping loop, even when a reset already started one.
  worker_->Clear(this, MSG_PING);
  worker_->Post(this, MSG_PING);
}

// Returns the channel to its starting state but keeps options_, which OnPortReady applies to the
// ports of the next round. With the sessions gone, generations count from 0 again.
void P2PTransportChannel::Reset() {
  best_connection_ = nullptr;
  connections_.clear();
  ports_.clear();
  remote_candidates_.clear();
  allocator_sessions_.clear();
  set_readable(false);
  set_writable(false);
  // The transport clears its own connect request before it resets its
  // channels, and asks for signalling again with its next Connect.
  waiting_for_signaling_ = false;
  remote_candidates_known_ = false;
  sort_pending_ = false;
  was_writable_ = false;
  all_timed_out_ = true;
  paired_ = false;
  ever_writable_ = false;
  connect_failed_ = false;
  // This also drops a queued sort, which is why sort_pending_ is lowered above: left up, it would
  // make RequestSort wait for a message that never comes. The ping loop is cleared too and
  // therefore posted anew.
  worker_->Clear(this);
  worker_->Post(this, MSG_PING);
}

// Starts a round of gathering. The flag is taken down first, so a second ready for the same
// request creates no second session.
void P2PTransportChannel::OnSignalingReady() {
  if (!waiting_for_signaling_) return;
  waiting_for_signaling_ = false;
  AddAllocatorSession(allocator_->CreateSession(name(), session_type()));
  // If no pair is writable after 20 seconds, this asks for signalling again, and the next
  // OnSignalingReady adds a further session. HandleWritable cancels it.
  worker_->PostDelayed(kNewGenerationDelayMs, this, MSG_REQUEST_SIGNALING);
}

void P2PTransportChannel::OnChannelMessage(const buzz::XmlElement* element) {
  if (transport_ == nullptr) return;
  Candidate candidate;
  // The transport checked it already on the signalling thread; one that
  // fails here is simply not used.
  if (!transport_->ParseCandidate(nullptr, element, &candidate)) return;
  OnRemoteCandidate(candidate);
}

// The null origin marks the candidate as signalled, which IsPeerReflexive relies on. Sorting at
// once lets a new pair count as connecting; until then all_timed_out_ may still be up and
// CheckForFailure could take it for a failure.
void P2PTransportChannel::OnRemoteCandidate(const Candidate& candidate) {
  CreateConnections(candidate, nullptr, false);
  SortConnections();
}

int P2PTransportChannel::SendPacket(const char* data, size_t length) {
  if (talk_base::Thread::Current() != worker_) {
    // The lists belong to the worker thread; only its writability may be
    // read here.
    if (!writable()) {
      error_.store(kErrorWouldBlock, std::memory_order_relaxed);
      return -1;
    }
    // The message carries the packet as a raw pointer; OnMessage takes it back into a unique_ptr.
    // A failure on the worker no longer reaches this caller as a result, only through GetError.
    worker_->Post(this, MSG_SEND, new PacketData(data, length));
    return static_cast<int>(length);
  }
  return SendOnWorker(data, length);
}

int P2PTransportChannel::SendOnWorker(const char* data, size_t length) {
  if (best_connection_ == nullptr) {
    error_.store(kErrorWouldBlock, std::memory_order_relaxed);
    return -1;
  }
  const int sent = best_connection_->Send(data, length);
  if (sent <= 0) error_.store(best_connection_->GetError(), std::memory_order_relaxed);
  return sent;
}

// The result counts datagrams, not bytes, so a missing connection gives 0 here where SendPacket
// gives -1. A result below count means the rest was not sent, and GetError has the reason.
int P2PTransportChannel::SendPackets(const char* data, const size_t* sizes, size_t count) {
  if (talk_base::Thread::Current() != worker_) {
    return TransportChannelImpl::SendPackets(data, sizes, count);
  }
  if (best_connection_ == nullptr) {
    error_.store(kErrorWouldBlock, std::memory_order_relaxed);
    return 0;
  }
  const int sent = best_connection_->SendBurst(data, sizes, count);
  if (sent < static_cast<int>(count)) {
    error_.store(best_connection_->GetError(), std::memory_order_relaxed);
  }
  return sent;
}

// Off the worker, 0 means that the option is queued, not that it is set. On the worker the value
// is kept for later ports as well as set on the present ones; a value already stored touches no
// port.
int P2PTransportChannel::SetOption(int option, int value) {
  if (talk_base::Thread::Current() != worker_) {
    worker_->Post(this, kMsgSetOption, new OptionData(option, value));
    return 0;
  }
  auto it = options_.find(option);
  if (it != options_.end() && it->second == value) return 0;
  options_[option] = value;
  for (Port* port : ports_) port->SetOption(static_cast<talk_base::Socket::Option>(option), value);
  return 0;
}

void P2PTransportChannel::AddAllocatorSession(std::unique_ptr<PortAllocatorSession> session) {
  if (!session) return;
  // The number of sessions before this one: the first gets generation 0, the next 1.
  // RememberRemoteCandidate compares the generations of the peer's candidates in the same way,
  // newer being higher.
  session->set_generation(static_cast<uint32_t>(allocator_sessions_.size()));
  PortAllocatorSession* raw = session.get();
  allocator_sessions_.push_back(std::move(session));
  // Candidates from now on pair only with the newest session's ports.
  ports_.clear();
  // Connected before GetInitialPorts, so that a port reported during that call is not missed.
  raw->SignalPortReady.connect(this, &P2PTransportChannel::OnPortReady);
  raw->SignalCandidatesReady.connect(this, &P2PTransportChannel::OnCandidatesReady);
  raw->GetInitialPorts();
  // RememberRemoteCandidate starts full gathering just once, on the first remote candidate. A
  // session added after that has to be started here.
  if (remote_candidates_known_) raw->StartGetAllPorts();
}

// Pairs a new port with the remote candidates known so far; CreateConnections does the reverse for
// a new candidate. The two together cover either order of arrival. The options go in before any
// connection is made on the port.
void P2PTransportChannel::OnPortReady(PortAllocatorSession*, Port* port) {
  for (const auto& [option, value] : options_) {
    port->SetOption(static_cast<talk_base::Socket::Option>(option), value);
  }
  ports_.push_back(port);
  port->SignalUnknownAddress.connect(this, &P2PTransportChannel::OnUnknownAddress);
  port->SignalDestroyed.connect(this, &P2PTransportChannel::OnPortDestroyed);
  // A copy: pairing may forget older generations as it goes.
  const std::vector<RemoteCandidate> remotes = remote_candidates_;
  for (const RemoteCandidate& remote : remotes) {
    CreateConnection(port, remote.candidate, remote.origin_port, false);
  }
  SortConnections();
}

void P2PTransportChannel::OnCandidatesReady(PortAllocatorSession*,
                                            const std::vector<Candidate>& candidates) {
  for (const Candidate& candidate : candidates) {
    // release() gives the element up here, so whoever receives the signal has to see to its
    // lifetime.
    SignalChannelMessage(this, P2PTransport::WriteCandidate(candidate).release());
  }
}

// Returns true when the port ends up with a connection for this candidate, be it new or already
// there. A connection to the same address for a candidate that is not equivalent is left alone and
// gives false, as does a port that cannot make the pair.
bool P2PTransportChannel::CreateConnection(Port* port, const Candidate& remote, Port* origin,
                                           bool readable) {
  Connection* conn = port->GetConnection(remote.address());
  if (conn != nullptr) {
    if (!conn->remote_candidate().IsEquivalent(remote)) return false;
  } else {
    const CandidateOrigin code =
        origin == port ? ORIGIN_THIS_PORT : (origin != nullptr ? ORIGIN_OTHER_PORT : ORIGIN_MESSAGE);
    conn = port->CreateConnection(remote, code);
    if (conn == nullptr) return false;
    connections_.push_back(conn);
    paired_ = true;
    conn->SignalReadPacket.connect(this, &P2PTransportChannel::OnConnectionReadPacket);
    conn->SignalStateChange.connect(this, &P2PTransportChannel::OnConnectionStateChange);
    conn->SignalDestroyed.connect(this, &P2PTransportChannel::OnConnectionDestroyed);
  }
  // Applies to an existing connection too: the check that led here counts as heard, which makes
  // the connection readable and may send a check of our own at once.
  if (readable) conn->ReceivedPing();
  return true;
}

// The result speaks for the origin port alone, since that is where the answer to the peer's check
// goes out. For a signalled candidate, with no origin, it stays false even when pairs were made.
bool P2PTransportChannel::CreateConnections(const Candidate& remote, Port* origin, bool readable) {
  bool created = false;
  const std::vector<Port*> ports = ports_;
  for (Port* port : ports) {
    const bool ok = CreateConnection(port, remote, origin, readable);
    if (port == origin) created = ok;
  }
  // AddAllocatorSession empties ports_, but a port of an earlier session can still hear checks. It
  // is paired here, as the loop above did not reach it.
  if (origin != nullptr && std::find(ports.begin(), ports.end(), origin) == ports.end()) {
    created = CreateConnection(origin, remote, origin, readable);
  }
  RememberRemoteCandidate(remote, origin);
  return created;
}

void P2PTransportChannel::RememberRemoteCandidate(const Candidate& remote, Port* origin) {
  // A newer generation replaces the older ones: a candidate of generation 1 removes those of
  // generation 0. Connections already made to them stay.
  std::erase_if(remote_candidates_, [&](const RemoteCandidate& known) {
    return known.candidate.generation() < remote.generation();
  });
  for (const RemoteCandidate& known : remote_candidates_) {
    if (known.candidate.IsEquivalent(remote)) return;
  }
  remote_candidates_.push_back({remote, origin});
  // The first remote candidate shows that there is a peer to connect to, so the sessions now go
  // beyond their initial ports.
  if (remote_candidates_known_) return;
  remote_candidates_known_ = true;
  for (auto& session : allocator_sessions_) {
    if (!session->IsGettingAllPorts()) session->StartGetAllPorts();
  }
}

// Handles a check from an address that has no connection on the port. The sender is recognised by
// its username among the remote candidates, and the rest of that candidate is reused with the new
// address.
void P2PTransportChannel::OnUnknownAddress(Port* port, const talk_base::SocketAddress& address,
                                           StunMessage* request,
                                           const std::string& remote_username) {
  const RemoteCandidate* known = nullptr;
  for (const RemoteCandidate& remote : remote_candidates_) {
    if (remote.candidate.username() == remote_username) {
      known = &remote;
      break;
    }
  }
  // The check may have overtaken the candidate message. A stale credentials error does not end the
  // connection at a peer running this code: OnConnectionRequestErrorResponse ignores it, so later
  // checks can still succeed.
  if (known == nullptr) {
    port->SendBindingErrorResponse(request, address, STUN_ERROR_STALE_CREDENTIALS,
                                   STUN_ERROR_REASON_STALE_CREDENTIALS);
    return;
  }
  // A copy, because CreateConnections changes remote_candidates_ and could leave the known pointer
  // dangling.
  Candidate learned = known->candidate;
  learned.set_address(address);
  // The connection must exist before the response goes out, since SendBindingResponse looks it up
  // by address to record the check.
  if (CreateConnections(learned, port, true)) {
    port->SendBindingResponse(request, address);
    SortConnections();
  } else {
    port->SendBindingErrorResponse(request, address, STUN_ERROR_SERVER_ERROR,
                                   STUN_ERROR_REASON_SERVER_ERROR);
  }
}

void P2PTransportChannel::OnPortDestroyed(Port* port) {
  std::erase(ports_, port);
  // Entries learned on this port hold a pointer to it, which OnPortReady would otherwise pass on
  // after the port is gone.
  std::erase_if(remote_candidates_,
                [port](const RemoteCandidate& remote) { return remote.origin_port == port; });
}

// An address that was both learned and signalled counts as signalled, whichever came first, so the
// answer can change when the candidate message arrives.
bool P2PTransportChannel::IsPeerReflexive(const Connection* conn) const {
  const talk_base::SocketAddress& address = conn->remote_candidate().address();
  for (const RemoteCandidate& remote : remote_candidates_) {
    if (remote.origin_port == nullptr && remote.candidate.address() == address) return false;
  }
  return true;
}

// Multiplication gives the same result in either order, so two ends that see the same two
// preferences rank the pair alike: 1.0 by 0.9 equals 0.9 by 1.0.
double P2PTransportChannel::PreferenceProduct(const Connection* conn) {
  const float product = conn->local_candidate().preference() * conn->remote_candidate().preference();
  return static_cast<double>(product);
}

// Write state outweighs preference, and preference outweighs round-trip time, so a writable pair
// with product 0.3 ranks before a connecting one with 0.9. This relies on the write states being
// declared from best to worst.
bool P2PTransportChannel::Ranks(const Connection* a, const Connection* b) {
  if (a->write_state() != b->write_state()) return a->write_state() < b->write_state();
  const double pa = PreferenceProduct(a);
  const double pb = PreferenceProduct(b);
  if (pa != pb) return pa > pb;
  return a->rtt() < b->rtt();
}

bool P2PTransportChannel::ShouldSwitch(const Connection* a, const Connection* b) {
  if (a == b) return false;
  if (a == nullptr || b == nullptr) return true;
  if (a->write_state() < b->write_state()) return false;
  if (a->write_state() > b->write_state()) return true;
  const double pa = PreferenceProduct(a);
  const double pb = PreferenceProduct(b);
  if (pb > pa) return true;
  if (pb < pa) return false;
  // Small differences in round-trip time do not flip the route back and
  // forth, but the top connection is never much slower than the best.
  return b->rtt() <= a->rtt() + kSwitchRttMarginMs;
}

void P2PTransportChannel::OnConnectionStateChange(Connection*) { RequestSort(); }

void P2PTransportChannel::RequestSort() {
  // Many state changes in a row, such as several connections pruned in one sort, lead to one
  // queued sort.
  if (sort_pending_) return;
  worker_->Post(this, MSG_SORT);
  sort_pending_ = true;
}

void P2PTransportChannel::SortConnections() {
  const uint32_t now = Now();
  // Brought up to date first, as the ranking reads the write states. A connection that times out
  // here is deleted later through the queue, so the list does not change under the loop.
  for (Connection* conn : connections_) conn->UpdateState(now);
  sort_pending_ = false;

  std::set<std::string> networks;
  for (Connection* conn : connections_) networks.insert(conn->port()->network_name());

  // Stable, so connections that tie keep their order.
  std::stable_sort(connections_.begin(), connections_.end(), Ranks);
  Connection* top = connections_.empty() ? nullptr : connections_.front();
  if (ShouldSwitch(best_connection_, top)) SwitchBestConnectionTo(top);

  // On each network, the connections that cannot beat a writable one are given up. On the best
  // connection's network that one is the measure; elsewhere it is the first in rank.
  for (const std::string& network : networks) {
    Connection* premier = nullptr;
    if (best_connection_ != nullptr && best_connection_->port()->network_name() == network) {
      premier = best_connection_;
    } else {
      for (Connection* conn : connections_) {
        if (conn->port()->network_name() == network) {
          premier = conn;
          break;
        }
      }
    }
    if (premier == nullptr || premier->write_state() != Connection::STATE_WRITABLE) continue;
    const double premier_product = PreferenceProduct(premier);
    for (Connection* conn : connections_) {
      // With a writable premier of product 0.5, a connecting pair of 0.4 or 0.5 is pruned, while
      // one of 0.8 keeps being checked because it may still take over.
      if (conn != premier && conn->port()->network_name() == network &&
          PreferenceProduct(conn) <= premier_product) {
        conn->Prune();
      }
    }
  }

  size_t writable = 0;
  size_t connecting = 0;
  bool readable = false;
  for (Connection* conn : connections_) {
    if (conn->write_state() == Connection::STATE_WRITABLE) ++writable;
    if (conn->write_state() == Connection::STATE_WRITE_CONNECT) ++connecting;
    if (conn->read_state() == Connection::STATE_READABLE) readable = true;
  }
  // Counted after the pruning. One writable pair is enough; with none, a pair still connecting
  // keeps hope alive. An empty list counts as timed out.
  if (writable > 0) {
    HandleWritable();
  } else if (connecting == 0) {
    HandleAllTimedOut();
  } else {
    HandleNotWritable();
  }
  set_readable(readable);
  CheckForFailure();
}

void P2PTransportChannel::SwitchBestConnectionTo(Connection* conn) {
  best_connection_ = conn;
  // Losing the connection is not a route change; listeners hear of the next route once one is
  // chosen.
  if (conn == nullptr) return;
  if (talk_base::TraceEnabled(talk_base::TraceLevel::kInfo)) {
    talk_base::Trace(
        talk_base::TraceLevel::kInfo,
        "channel " + name() + " now sends from " + conn->local_candidate().type() + "/" +
            conn->local_candidate().protocol() + " to " + conn->remote_candidate().type() + "/" +
            conn->remote_candidate().protocol() + " (" + conn->Describe() + ")" +
            (conn->write_state() == Connection::STATE_WRITABLE ? "" : ", not writable yet"));
  }
  SignalRouteChange(this, conn->remote_candidate().address());
}

void P2PTransportChannel::HandleWritable() {
  // Done just on the change to writable, so this test must come before set_writable. With a
  // working pair, further ports and a new round of candidates are not needed.
  if (!writable()) {
    if (best_connection_ != nullptr && talk_base::TraceEnabled(talk_base::TraceLevel::kInfo)) {
      talk_base::Trace(talk_base::TraceLevel::kInfo, "channel " + name() + " is writable on (" +
                                                         best_connection_->Describe() + ")");
    }
    for (auto& session : allocator_sessions_) {
      if (session->IsGettingAllPorts()) session->StopGetAllPorts();
    }
    worker_->Clear(this, MSG_REQUEST_SIGNALING);
  }
  was_writable_ = true;
  all_timed_out_ = false;
  ever_writable_ = true;
  set_writable(true);
}

void P2PTransportChannel::HandleNotWritable() {
  // was_writable_ is lowered with the request, so one loss asks for signalling once, however many
  // sorts follow.
  if (was_writable_) {
    was_writable_ = false;
    RequestSignaling();
  }
  all_timed_out_ = false;
  set_writable(false);
}

void P2PTransportChannel::HandleAllTimedOut() {
  // all_timed_out_ starts out true, so a sort with no connections yet does not ask for signalling.
  if (!all_timed_out_) RequestSignaling();
  was_writable_ = false;
  all_timed_out_ = true;
  set_writable(false);
}

void P2PTransportChannel::CheckForFailure() {
  // paired_ keeps the initial all_timed_out_ from passing for a failure before there is a pair.
  // Once a pair has been writable, a later loss is left to RequestSignaling. The failure is told
  // at most once until Reset.
  if (connect_failed_ || ever_writable_ || !paired_ || !all_timed_out_) return;
  for (const auto& session : allocator_sessions_) {
    if (session->IsGathering()) return;
  }
  connect_failed_ = true;
  SignalConnectFailed(this);
}

void P2PTransportChannel::RequestSignaling() {
  waiting_for_signaling_ = true;
  SignalRequestSignaling();
}

// While the channel is writable, pairs whose writing has timed out, pruned ones among them, are no
// longer checked. While it is not, they are tried again as long as their reading has not timed out
// as well.
bool P2PTransportChannel::IsPingable(const Connection* conn) const {
  if (!conn->connected()) return false;
  if (writable()) return conn->write_state() != Connection::STATE_WRITE_TIMEOUT;
  return !(conn->write_state() == Connection::STATE_WRITE_TIMEOUT &&
           conn->read_state() == Connection::STATE_READ_TIMEOUT);
}

Connection* P2PTransportChannel::FindNextPingableConnection(uint32_t now) {
  // The best connection goes ahead of the others once 900 ms have passed. With ticks of 480 ms and
  // a ping at 0, the tick at 480 serves another pair and the one at 960 comes back to this one.
  if (best_connection_ != nullptr &&
      best_connection_->write_state() == Connection::STATE_WRITABLE &&
      talk_base::TimeDiff(now, best_connection_->last_ping_sent()) >=
          static_cast<int32_t>(kBestRepingMs)) {
    return best_connection_;
  }
  Connection* oldest = nullptr;
  for (Connection* conn : connections_) {
    if (!IsPingable(conn)) continue;
    // The signed difference picks the connection whose last ping lies furthest back, so the pairs
    // take turns. On a tie the earlier in rank is kept.
    if (oldest == nullptr ||
        talk_base::TimeDiff(conn->last_ping_sent(), oldest->last_ping_sent()) < 0) {
      oldest = conn;
    }
  }
  return oldest;
}

void P2PTransportChannel::OnPing() {
  const uint32_t now = Now();
  for (Connection* conn : connections_) conn->UpdateState(now);
  if (Connection* conn = FindNextPingableConnection(now)) conn->Ping(now);
  // Ports that failed to come say so only here.
  CheckForFailure();
  // Posted again at the end of the tick, so there is one tick in the queue at a time. The delay
  // follows the writability as it stands now.
  worker_->PostDelayed(writable() ? kPingDelayWritableMs : kPingDelayConnectingMs, this, MSG_PING);
}

// The connection is still alive during this signal and is deleted right after it, so its pointers
// must go now.
void P2PTransportChannel::OnConnectionDestroyed(Connection* conn) {
  std::erase(connections_, conn);
  if (conn == best_connection_) {
    SwitchBestConnectionTo(nullptr);
    // Sorted from the queue instead of here, while the connection is still being taken down. Until
    // then there is no best connection and SendOnWorker reports that it would block.
    RequestSort();
  }
}

void P2PTransportChannel::OnConnectionReadPacket(Connection*, const char* data, size_t length) {
  SignalReadPacket(this, data, length);
}

void P2PTransportChannel::OnMessage(talk_base::Message* msg) {
  switch (msg->message_id) {
    case MSG_SORT:
      SortConnections();
      break;
    case MSG_PING:
      OnPing();
      break;
    case MSG_REQUEST_SIGNALING:
      RequestSignaling();
      break;
    case MSG_SEND: {
      std::unique_ptr<PacketData> packet(static_cast<PacketData*>(msg->pdata));
      // The result is dropped because the sender has already been given the size; an error stays
      // in error_.
      SendOnWorker(packet->bytes.data(), packet->bytes.size());
      break;
    }
    case kMsgSetOption: {
      std::unique_ptr<OptionData> option(static_cast<OptionData*>(msg->pdata));
      SetOption(option->option, option->value);
      break;
    }
    default:
      break;
  }
}

}  // namespace cricket
