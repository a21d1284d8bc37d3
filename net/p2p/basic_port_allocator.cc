/*
 * Gathers a channel's local ports in timed steps, one sequence for each network and address found.
 * A session learns its servers first, looking up names where needed, and posts itself the
 * configuration; that starts a repeating look at the interfaces. Each sequence makes ports phase
 * by phase and hands them to the session, which owns them and announces a candidate once its port
 * is ready and its protocol is open. Connections that become writable are recorded in the
 * allocator, so later sequences run the phases up to that one at once. The work runs as messages
 * on the thread that called GetInitialPorts.
 */
#include "net/p2p/basic_port_allocator.h"

#include <algorithm>
#include <iterator>
#include <utility>

#include "net/base/logging.h"
#include "net/base/random.h"
#include "net/p2p/tcp_port.h"
#include "net/p2p/udp_port.h"

namespace cricket {

namespace {

constexpr float kUdpPreference = 1.0f;
constexpr float kStunPreference = 0.9f;
constexpr float kTcpPreference = 0.8f;
// The base for relay ports; the server's pref_modifier is added to it, so 0.0 leaves 0.5, below
// every direct port.
constexpr float kRelayPreference = 0.5f;
constexpr size_t kCredentialLength = 16;

}  // namespace

// STUN counts as the UDP phase because CreateUDPPorts makes both kinds of port. A type or protocol
// matched by no branch also falls back to PHASE_UDP.
int CandidatePhase(const Candidate& c) {
  if (c.type() == LOCAL_PORT_TYPE) {
    if (c.protocol() == "udp") return PHASE_UDP;
    if (c.protocol() == "tcp") return PHASE_TCP;
  } else if (c.type() == STUN_PORT_TYPE) {
    return PHASE_UDP;
  } else if (c.type() == RELAY_PORT_TYPE) {
    if (c.protocol() == "udp") return PHASE_RELAY;
    if (c.protocol() == "tcp") return PHASE_TCP;
    if (c.protocol() == "ssltcp") return PHASE_SSLTCP;
  }
  return PHASE_UDP;
}

BasicPortAllocator::BasicPortAllocator(talk_base::NetworkManager* network_manager)
    : network_manager_(network_manager) {}

BasicPortAllocator::BasicPortAllocator(talk_base::NetworkManager* network_manager,
                                       const talk_base::SocketAddress& stun_address,
                                       const talk_base::SocketAddress& relay_address)
    : network_manager_(network_manager), stun_(stun_address), relay_(relay_address) {}

std::unique_ptr<PortAllocatorSession> BasicPortAllocator::CreateSession(
    const std::string& name, const std::string& session_type) {
  return std::make_unique<BasicPortAllocatorSession>(this, name, session_type);
}

// A recorded phase wins over the proxy guess. The -1 means nothing is known, and
// AllocationSequence raises it to 0 before use.
int BasicPortAllocator::best_writable_phase() const {
  if (best_writable_phase_ != -1) return best_writable_phase_;
  const talk_base::ProxyType type = proxy().type;
  if (type == talk_base::ProxyType::Https || type == talk_base::ProxyType::Unknown) {
    return PHASE_RELAY;
  }
  return -1;
}

// Keeps the minimum over all sessions of this allocator: after TCP (2), a writable UDP connection
// lowers it to 0, and a later relay (1) changes nothing.
void BasicPortAllocator::AddWritablePhase(int phase) {
  if (best_writable_phase_ == -1 || phase < best_writable_phase_) best_writable_phase_ = phase;
}

PortConfiguration::PortConfiguration(const talk_base::SocketAddress& stun_address,
                                     const std::string& username, const std::string& password,
                                     const std::string& magic_cookie)
    : stun_address(stun_address),
      username(username),
      password(password),
      magic_cookie(magic_cookie) {}

void PortConfiguration::AddRelay(const std::vector<ProtocolAddress>& addresses,
                                 float pref_modifier) {
  relays.push_back({addresses, pref_modifier});
}

BasicPortAllocatorSession::BasicPortAllocatorSession(BasicPortAllocator* allocator,
                                                     const std::string& name,
                                                     const std::string& session_type)
    : allocator_(allocator), name_(name), session_type_(session_type) {
  // Flags are read from the allocator once, here; the sequences consult the session's copy.
  set_flags(allocator->flags());
}

BasicPortAllocatorSession::~BasicPortAllocatorSession() {
  for (auto& resolver : resolvers_) {
    // Lookups are cancelled before the queue is cleared, so that an answer already posted goes
    // with the other messages.
    if (resolver) resolver->Cancel();
  }
  if (network_thread_ != nullptr) network_thread_->Clear(this);
  // Ports first: their destruction signals reach this session, which must
  // still hold its lists.
  std::vector<PortData> ports;
  // The list is moved to a local one so that a signal raised during a delete cannot change the
  // vector being walked.
  ports.swap(ports_);
  for (PortData& data : ports) {
    // Disconnected first, or the delete would call back into OnPortDestroyed.
    data.port->SignalDestroyed.disconnect(this);
    delete data.port;
  }
  // Sequences hold raw pointers to configurations, and their destructors ask this session for its
  // thread, so they go before configs_ and while the session is still whole.
  sequences_.clear();
  configs_.clear();
}

std::vector<Port*> BasicPortAllocatorSession::ports() const {
  std::vector<Port*> result;
  for (const PortData& data : ports_) result.push_back(data.port);
  return result;
}

// Must run on the thread that is to carry the ports: it becomes the target of every later post.
// The first step is posted, so nothing is gathered inside this call.
void BasicPortAllocatorSession::GetInitialPorts() {
  network_thread_ = talk_base::Thread::Current();
  network_thread_->Post(this, kMsgConfigStart);
  if ((flags() & PORTALLOCATOR_ENABLE_SHAKER) != 0) PostShake();
}

void BasicPortAllocatorSession::StartGetAllPorts() {
  running_ = true;
  // Before the first OnAllocate there is nothing to schedule: that pass sees running_ and posts
  // the next one itself.
  if (allocation_started_) network_thread_->PostDelayed(kAllocateDelayMs, this, kMsgAllocate);
  for (auto& seq : sequences_) seq->Start();
  for (PortData& data : ports_) data.port->Start();
}

// Ends the look at interfaces and the timed phases; ports already made stay. The thread is null if
// GetInitialPorts has not been called yet.
void BasicPortAllocatorSession::StopGetAllPorts() {
  running_ = false;
  if (network_thread_ != nullptr) network_thread_->Clear(this, kMsgAllocate);
  for (auto& seq : sequences_) seq->Stop();
}

void BasicPortAllocatorSession::OnMessage(talk_base::Message* msg) {
  switch (msg->message_id) {
    case kMsgConfigStart:
      GetPortConfigurations();
      break;
    case kMsgConfigReady:
      // The configuration's ownership passes on here; the pointer is null when no servers are set.
      OnConfigReady(static_cast<PortConfiguration*>(msg->pdata));
      break;
    case kMsgAllocate:
      OnAllocate();
      break;
    case kMsgShake:
      OnShake();
      break;
    case kMsgNameResolved: {
      auto* answer = static_cast<HostResolver::Answer*>(msg->pdata);
      OnNameResolved(answer->token, answer->ip);
      delete answer;
      break;
    }
    default:
      break;
  }
}

// Without a STUN address the session goes on with no configuration, and then only local UDP and
// TCP ports are made. Otherwise each configuration gets fresh random credentials, which its relay
// ports use.
void BasicPortAllocatorSession::GetPortConfigurations() {
  if (!allocator_->stun_address()) {
    ConfigReady(nullptr);
    return;
  }
  auto config = std::make_unique<PortConfiguration>(
      *allocator_->stun_address(), talk_base::CreateRandomString(kCredentialLength),
      talk_base::CreateRandomString(kCredentialLength), "");
  if (allocator_->relay_address()) {
    config->AddRelay({ProtocolAddress{*allocator_->relay_address(), PROTO_UDP}}, 0.0f);
  }
  ConfigReadyAfterLookup(std::move(config));
}

void BasicPortAllocatorSession::ConfigReadyAfterLookup(std::unique_ptr<PortConfiguration> config) {
  pending_config_ = std::move(config);
  pending_names_.clear();
  resolvers_.clear();
  auto ask = [this](const talk_base::SocketAddress& address) {
    if (!address.IsUnresolved()) return;
    const std::string& name = address.hostname();
    // A name shared by several servers is looked up once; OnNameResolved fills in every address
    // that carries it.
    if (std::find(pending_names_.begin(), pending_names_.end(), name) != pending_names_.end()) {
      return;
    }
    pending_names_.push_back(name);
  };
  ask(pending_config_->stun_address);
  for (const auto& server : pending_config_->relays) {
    for (const ProtocolAddress& address : server.addresses) ask(address.address);
  }
  if (pending_names_.empty()) {
    ConfigReady(pending_config_.release());
    return;
  }
  for (size_t i = 0; i < pending_names_.size(); ++i) {
    // The token is the name's index, which ties an answer to the same slot in pending_names_ and
    // resolvers_.
    resolvers_.push_back(HostResolver::Start(pending_names_[i], network_thread_, this,
                                             kMsgNameResolved, static_cast<uint32_t>(i)));
  }
}

void BasicPortAllocatorSession::OnNameResolved(uint32_t token, uint32_t ip) {
  // Drops an answer that comes after the configuration was handed on, that is out of range, or
  // whose slot has been answered already.
  if (!pending_config_ || token >= resolvers_.size() || !resolvers_[token]) return;
  // An empty slot marks the name as answered; the loop at the end waits until every slot is empty.
  resolvers_[token].reset();
  const std::string& name = pending_names_[token];
  if (pending_config_->stun_address.IsUnresolved() &&
      pending_config_->stun_address.hostname() == name) {
    // A failed lookup gives 0 here, and CreateUDPPorts then makes no STUN port.
    pending_config_->stun_address.SetIP(ip);
  }
  auto named = [&name](const ProtocolAddress& a) {
    return a.address.IsUnresolved() && a.address.hostname() == name;
  };
  for (auto& server : pending_config_->relays) {
    auto& addresses = server.addresses;
    if (ip == 0) {
      addresses.erase(std::remove_if(addresses.begin(), addresses.end(), named), addresses.end());
      continue;
    }
    for (ProtocolAddress& address : addresses) {
      if (named(address)) address.address.SetIP(ip);
    }
  }
  if (ip == 0) {
    talk_base::TraceFormat(talk_base::TraceLevel::kWarning, "server %s has no address",
                           name.c_str());
  }
  for (const auto& resolver : resolvers_) {
    if (resolver) return;
  }
  // release leaves pending_config_ null, so the guard at the top turns away any further answer.
  ConfigReady(pending_config_.release());
}

void BasicPortAllocatorSession::ConfigReady(PortConfiguration* config) {
  network_thread_->Post(this, kMsgConfigReady, config);
}

void BasicPortAllocatorSession::OnConfigReady(PortConfiguration* config) {
  if (config != nullptr) configs_.emplace_back(config);
  // The proxy is handed over before the allocation is posted, so it is in place when the first
  // ports are made.
  if (allocator_->proxy().type != talk_base::ProxyType::None) {
    talk_base::SetPortProxy(allocator_->user_agent(), allocator_->proxy());
  }
  network_thread_->Post(this, kMsgAllocate);
}

// Runs once even if the session is not started, which makes the first step's ports early; after
// that it repeats only while running_. A network whose address changed no longer matches its old
// sequence and gets a new one.
void BasicPortAllocatorSession::OnAllocate() {
  std::vector<talk_base::Network*> networks;
  allocator_->network_manager()->GetNetworks(&networks);
  for (talk_base::Network* network : networks) {
    const bool known = std::any_of(sequences_.begin(), sequences_.end(), [&](const auto& seq) {
      return seq->network() == network && seq->ip() == network->ip();
    });
    if (known) continue;
    // The sequence keeps this raw pointer. It stays valid because configs_ only grows until the
    // destructor.
    PortConfiguration* config = configs_.empty() ? nullptr : configs_.back().get();
    sequences_.push_back(std::make_unique<AllocationSequence>(this, network, config));
    AllocationSequence* seq = sequences_.back().get();
    if (running_) seq->Start();
  }
  allocation_started_ = true;
  if (running_) network_thread_->PostDelayed(kAllocateDelayMs, this, kMsgAllocate);
}

// Takes ownership of the port. It is listed and its signals connected before PrepareAddress, since
// OnAddressReady must find it in ports_ even if the address is ready at once. Relay ports pass
// prepare as false because their servers are added afterwards.
void BasicPortAllocatorSession::AddAllocatedPort(Port* port, AllocationSequence* seq, float pref,
                                                 bool prepare) {
  port->set_name(name_);
  port->set_preference(pref);
  port->set_generation(generation());
  ports_.push_back({port, seq, false});
  port->SignalAddressReady.connect(this, &BasicPortAllocatorSession::OnAddressReady);
  port->SignalAddressError.connect(this, &BasicPortAllocatorSession::OnAddressError);
  port->SignalConnectionCreated.connect(this, &BasicPortAllocatorSession::OnConnectionCreated);
  port->SignalDestroyed.connect(this, &BasicPortAllocatorSession::OnPortDestroyed);
  if (prepare) port->PrepareAddress();
  if (running_) port->Start();
}

void BasicPortAllocatorSession::OnAddressReady(Port* port) {
  auto it = std::find_if(ports_.begin(), ports_.end(),
                         [port](const PortData& d) { return d.port == port; });
  if (it == ports_.end() || it->ready) return;
  it->ready = true;
  SignalPortReady(this, port);
  std::vector<Candidate> candidates;
  for (const Candidate& c : port->candidates()) {
    ProtocolType proto;
    // A candidate whose protocol is not open yet is held back; OnProtocolEnabled announces it
    // later. A relay port's TCP candidate, for instance, waits for the TCP phase.
    if (StringToProto(c.protocol(), &proto) && it->sequence->ProtocolEnabled(proto)) {
      candidates.push_back(c);
    }
  }
  if (!candidates.empty()) SignalCandidatesReady(this, candidates);
}

void BasicPortAllocatorSession::OnAddressError(Port* port) {
  for (PortData& data : ports_) {
    // A failed port no longer keeps IsGathering true; one that was ready before stays ready.
    if (data.port == port && !data.ready) data.failed = true;
  }
}

bool BasicPortAllocatorSession::IsGathering() {
  // Until the servers are known and every network's phases have run, more
  // ports are to come.
  if (!allocation_started_ || sequences_.empty()) return true;
  for (const auto& seq : sequences_) {
    if (!seq->finished()) return true;
  }
  return std::any_of(ports_.begin(), ports_.end(),
                     [](const PortData& data) { return !data.ready && !data.failed; });
}

// The other half of OnAddressReady: ports that became ready before the protocol opened are
// announced here, and ports not ready yet are left to that method.
void BasicPortAllocatorSession::OnProtocolEnabled(AllocationSequence* seq, ProtocolType proto) {
  std::vector<Candidate> candidates;
  for (const PortData& data : ports_) {
    if (data.sequence != seq || !data.ready) continue;
    for (const Candidate& c : data.port->candidates()) {
      ProtocolType p;
      if (StringToProto(c.protocol(), &p) && p == proto) candidates.push_back(c);
    }
  }
  if (!candidates.empty()) SignalCandidatesReady(this, candidates);
}

void BasicPortAllocatorSession::OnConnectionCreated(Port* /*port*/, Connection* conn) {
  conn->SignalStateChange.connect(this, &BasicPortAllocatorSession::OnConnectionStateChange);
}

// Affects only sequences built afterwards, in any session of the allocator, since a sequence fixes
// its timetable in its constructor.
void BasicPortAllocatorSession::OnConnectionStateChange(Connection* conn) {
  if (conn->write_state() == Connection::STATE_WRITABLE) {
    allocator_->AddWritablePhase(CandidatePhase(conn->local_candidate()));
  }
}

// Only the entry is dropped; the port is already being destroyed and must not be deleted here.
void BasicPortAllocatorSession::OnPortDestroyed(Port* port) {
  ports_.erase(std::remove_if(ports_.begin(), ports_.end(),
                              [port](const PortData& d) { return d.port == port; }),
               ports_.end());
}

void BasicPortAllocatorSession::PostShake() {
  // The added 1 makes the upper end reachable: the remainder is 0 to 45000, so the delay is 45000
  // to 90000 ms.
  const int delay = kShakeMinDelayMs + static_cast<int>(talk_base::CreateRandomId() %
                                                        (static_cast<uint32_t>(kShakeSpreadMs) + 1));
  network_thread_->PostDelayed(delay, this, kMsgShake);
}

// A test aid: tearing down every connection now and then shows how the
// channels above recover.
void BasicPortAllocatorSession::OnShake() {
  // Destroying only marks a connection; it goes later from the queue. The
  // list is taken first since the state change reaches the channel.
  std::vector<Connection*> connections;
  for (const PortData& data : ports_) {
    if (!data.ready) continue;
    for (const auto& entry : data.port->connections()) connections.push_back(entry.second);
  }
  for (Connection* conn : connections) conn->Destroy();
  // After a stop, shaking goes on until a round finds no connections.
  if (running_ || !connections.empty()) PostShake();
}

AllocationSequence::AllocationSequence(BasicPortAllocatorSession* session,
                                       talk_base::Network* network, PortConfiguration* config)
    : session_(session), network_(network), ip_(network->ip()), config_(config) {
  const int last = std::max(0, session->allocator()->best_writable_phase());
  // Phases up to the best known one share step 0 and later ones follow a step apart. With last = 2
  // the steps are 0, 0, 0, 1; with last = 0 they are 0, 1, 2, 3.
  for (int phase = 0; phase < kNumPhases; ++phase) step_of_phase_[phase] = std::max(0, phase - last);
  // Step 0 runs inside the constructor. running_ is still false, so the next step waits for Start.
  Step();
}

// Removes a pending phase message, which would otherwise reach a destroyed handler.
AllocationSequence::~AllocationSequence() { session_->network_thread()->Clear(this); }

bool AllocationSequence::finished() const {
  // step_ is the next step to run, so it must have passed the highest one: with steps 0 to 3 this
  // turns true at 4.
  return step_ > *std::max_element(std::begin(step_of_phase_), std::end(step_of_phase_));
}

bool AllocationSequence::ProtocolEnabled(ProtocolType proto) const {
  return std::find(protocols_.begin(), protocols_.end(), proto) != protocols_.end();
}

void AllocationSequence::Start() {
  running_ = true;
  session_->network_thread()->PostDelayed(kStepDelayMs, this, kMsgAllocationPhase);
}

void AllocationSequence::Stop() {
  running_ = false;
  session_->network_thread()->Clear(this, kMsgAllocationPhase);
}

void AllocationSequence::OnMessage(talk_base::Message* msg) {
  if (msg->message_id == kMsgAllocationPhase) Step();
}

// Runs each phase assigned to the current step, in phase order. Ports are made before their
// protocol is opened, so those ready at once are announced in one batch. A protocol is opened even
// when flags suppress its local port, because relay candidates may use it.
void AllocationSequence::Step() {
  for (int phase = 0; phase < kNumPhases; ++phase) {
    if (step_of_phase_[phase] != step_) continue;
    switch (phase) {
      case PHASE_UDP:
        CreateUDPPorts();
        EnableProtocol(PROTO_UDP);
        break;
      case PHASE_RELAY:
        CreateRelayPorts();
        break;
      case PHASE_TCP:
        CreateTCPPorts();
        EnableProtocol(PROTO_TCP);
        break;
      case PHASE_SSLTCP:
        // Makes no port of its own: it releases the SSL-TCP candidates that relay ports already
        // hold.
        EnableProtocol(PROTO_SSLTCP);
        break;
    }
  }
  ++step_;
  if (running_) session_->network_thread()->PostDelayed(kStepDelayMs, this, kMsgAllocationPhase);
}

void AllocationSequence::CreateUDPPorts() {
  talk_base::Thread* thread = session_->network_thread();
  // Port 0 lets the system choose a free port.
  const talk_base::SocketAddress local(ip_, 0);
  if ((session_->flags() & PORTALLOCATOR_DISABLE_UDP) == 0) {
    session_->AddAllocatedPort(new UDPPort(thread, nullptr, network_->name(), local), this,
                               kUdpPreference, true);
  }
  if ((session_->flags() & PORTALLOCATOR_DISABLE_STUN) == 0 && config_ != nullptr &&
      config_->stun_address.GetIP() != 0) {
    session_->AddAllocatedPort(
        new StunPort(thread, nullptr, network_->name(), local, config_->stun_address), this,
        kStunPreference, true);
  }
}

void AllocationSequence::CreateRelayPorts() {
  if ((session_->flags() & PORTALLOCATOR_DISABLE_RELAY) != 0 || config_ == nullptr) return;
  for (const PortConfiguration::RelayServer& server : config_->relays) {
    auto* port = new RelayPort(session_->network_thread(), nullptr, network_->name(),
                               talk_base::SocketAddress(ip_, 0), config_->username,
                               config_->password, config_->magic_cookie);
    session_->AddAllocatedPort(port, this, kRelayPreference + server.pref_modifier, false);
    for (const ProtocolAddress& addr : server.addresses) {
      port->AddServerAddress(addr);
      port->AddExternalAddress(addr);
    }
    // Comes after the loop so that the port knows all its servers when it starts to prepare.
    port->PrepareAddress();
  }
}

void AllocationSequence::CreateTCPPorts() {
  if ((session_->flags() & PORTALLOCATOR_DISABLE_TCP) != 0) return;
  session_->AddAllocatedPort(new TCPPort(session_->network_thread(), nullptr, network_->name(),
                                         talk_base::SocketAddress(ip_, 0)),
                             this, kTcpPreference, true);
}

void AllocationSequence::EnableProtocol(ProtocolType proto) {
  if (ProtocolEnabled(proto)) return;
  // Recorded before the session is told, so a port that becomes ready from now on passes
  // OnAddressReady's check.
  protocols_.push_back(proto);
  session_->OnProtocolEnabled(this, proto);
}

}  // namespace cricket
