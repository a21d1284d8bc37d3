// Candidate checks and transport elements of the peer-to-peer transport.
#include "net/p2p/p2p_transport.h"

#include <arpa/inet.h>

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <utility>

#include "net/base/logging.h"
#include "net/base/random.h"
#include "net/base/thread.h"
#include "net/xmpp/constants.h"
#include "net/p2p/p2p_transport_channel.h"
#include "net/p2p/session_manager.h"
#include "net/p2p/transport_channel_factory.h"

namespace cricket {

namespace {

// Checks the candidates a peer sends, delivers them to their channels, and wraps local candidates
// for sending. OnTransportMessage parses on the signalling thread; a candidate with a literal
// address is forwarded directly, while one with a host name is posted to the worker thread. There
// ResolveAndDeliver starts a lookup and a timer under one token, and FinishResolve acts on
// whichever reports first, checks the address and passes the candidate on. pending_names_ belongs
// to the worker thread and remote_candidates_ to the signalling thread, so neither has a lock. The
// destructor has to stop the worker's part before the members go.
enum {
  MSG_RESOLVE_CANDIDATE = 100,
  MSG_NAME_RESOLVED = 101,
  MSG_NAME_TIMEOUT = 102,
};

// Owns a copy of the candidate on its way to the worker thread; OnMessage moves the copy out and
// deletes the rest.
struct ResolveParams : public talk_base::MessageData {
  std::string channel;
  std::unique_ptr<buzz::XmlElement> candidate;
};

// The timer carries a token and not a pointer, because the pending entry may be gone when it
// fires; a token that is no longer in the map is simply not found.
struct TokenData : public talk_base::MessageData {
  explicit TokenData(uint32_t t) : token(t) {}
  uint32_t token;
};

constexpr size_t kMaxUsernameLength = 16;
// The longest a DNS name can be in its dotted text form.
constexpr size_t kMaxHostNameLength = 253;

// A dotted IPv4 literal, strictly (no octal or short forms).
bool ParseIPv4Literal(const std::string& text, uint32_t* ip) {
  in_addr address = {};
  if (inet_pton(AF_INET, text.c_str(), &address) != 1) return false;
  *ip = ntohl(address.s_addr);
  return true;
}

// Checks the spelling only. A short form such as "127.1" is no literal to ParseIPv4Literal but
// passes here as a name; whatever it resolves to still has to pass CheckAddress in FinishResolve.
bool IsHostName(const std::string& text) {
  if (text.empty() || text.size() > kMaxHostNameLength) return false;
  if (text.front() == '.' || text.front() == '-') return false;
  for (char c : text) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
              c == '-' || c == '.';
    if (!ok) return false;
  }
  return true;
}

// Digits are checked first because strtoul itself would accept blanks and a sign, and would turn
// "-1" into a huge number. Ten characters are enough for 4294967295, the largest maximum used
// here. On failure the value is left untouched.
bool ParseUnsigned(const std::string& text, unsigned long max, unsigned long* value) {
  if (text.empty() || text.size() > 10) return false;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
  }
  unsigned long v = std::strtoul(text.c_str(), nullptr, 10);
  if (v > max) return false;
  *value = v;
  return true;
}

}  // namespace

P2PTransport::P2PTransport(SessionManager* session_manager)
    : Transport(session_manager, buzz::NS_GOOGLE_P2P) {}

P2PTransport::~P2PTransport() {
  // Done here and not left to the base destructor, where a virtual call to DestroyTransportChannel
  // would no longer reach this class.
  DestroyAllChannels();
  // The rest of the worker thread's share, on that thread: resolutions in
  // flight may post nothing more, and messages already queued for this
  // transport there must not run once it is gone (the queue would otherwise
  // hand them out while this destructor runs here).
  struct Shutdown : talk_base::MessageHandler {
    P2PTransport* transport;
    void OnMessage(talk_base::Message*) override {
      // Cancelling comes before Clear: once Cancel returns, that resolver posts nothing more, so
      // Clear removes the last of its answers. In the opposite order an answer could be queued
      // just after the clearing.
      for (auto& [token, name] : transport->pending_names_) name.resolver->Cancel();
      transport->pending_names_.clear();
      transport->session_manager()->worker_thread()->Clear(transport);
    }
  } shutdown;
  shutdown.transport = this;
  // This has to wait until the handler has run, since the handler lives on this stack and uses the
  // members of this transport.
  session_manager()->worker_thread()->Send(&shutdown);
}

std::unique_ptr<buzz::XmlElement> P2PTransport::CreateTransportOffer() {
  return std::make_unique<buzz::XmlElement>(buzz::QN_P2P_TRANSPORT, true);
}

std::unique_ptr<buzz::XmlElement> P2PTransport::CreateTransportAnswer() {
  return std::make_unique<buzz::XmlElement>(buzz::QN_P2P_TRANSPORT, true);
}

bool P2PTransport::OnTransportOffer(const buzz::XmlElement*) { return true; }

// Accepts only an answer without child elements, the form CreateTransportAnswer makes; candidates
// come in transport messages instead.
bool P2PTransport::OnTransportAnswer(const buzz::XmlElement* transport) {
  return transport->FirstElement() == nullptr;
}

// Stops at the first candidate refused. Those before it in the same message have already been
// forwarded or posted and stay in use; children that are not candidates are skipped.
bool P2PTransport::OnTransportMessage(const buzz::XmlElement* transport,
                                      const buzz::XmlElement* stanza) {
  for (const buzz::XmlElement* child = transport->FirstElement(); child != nullptr;
       child = child->NextElement()) {
    if (child->Name() != buzz::QN_P2P_CANDIDATE) continue;
    Candidate candidate;
    if (!ParseCandidate(stanza, child, &candidate)) return false;
    // Counts accepted candidates over the life of the transport, not per message: the 64th is
    // taken and the 65th refused. One that fails to parse does not count.
    if (remote_candidates_ >= kMaxRemoteCandidates) {
      return Refuse(stanza, "session has too many candidates");
    }
    ++remote_candidates_;
    if (talk_base::TraceEnabled(talk_base::TraceLevel::kVerbose)) {
      talk_base::Trace(talk_base::TraceLevel::kVerbose,
                       "remote candidate " + candidate.ToSensitiveSafeString());
    }
    // Copied because the element belongs to the caller, and the worker may get to it only after
    // this call has returned.
    auto copy = std::make_unique<buzz::XmlElement>(*child);
    if (candidate.address().IsUnresolved()) {
      auto* params = new ResolveParams;
      params->channel = candidate.name();
      params->candidate = std::move(copy);
      session_manager()->worker_thread()->Post(this, MSG_RESOLVE_CANDIDATE, params);
    } else {
      ForwardChannelMessage(candidate.name(), std::move(copy));
    }
  }
  return true;
}

bool P2PTransport::OnTransportError(const buzz::XmlElement*, const buzz::XmlElement* error) {
  if (error->Name() == buzz::QN_P2P_UNKNOWN_CHANNEL_NAME && error->HasAttr(buzz::QN_NAME)) {
    const std::string& name = error->GetAttr(buzz::QN_NAME);
    // Signalled only if the channel still exists here, so an error about one already destroyed is
    // accepted without effect.
    if (GetChannel(name) != nullptr) SignalChannelGone(this, name);
  }
  return true;
}

// The result is false in every case, so a caller can return it directly. Without a stanza there is
// nothing to answer, and no error is signalled.
bool P2PTransport::Refuse(const buzz::XmlElement* stanza, const std::string& text,
                          const buzz::XmlElement* extra) {
  if (stanza != nullptr) {
    SignalTransportError(this, stanza, buzz::QN_STANZA_BAD_REQUEST, "modify", text, extra);
  }
  return false;
}

// The first rule broken gives the text. A private address is refused at port 443 but accepted at
// 5000, and a public one is accepted at both. Zero also stands for a lookup that failed or timed
// out.
const char* P2PTransport::CheckAddress(const talk_base::SocketAddress& address) {
  uint32_t ip = address.GetIP();
  int port = address.GetPort();
  if (ip == 0) return "candidate has address of zero";
  if (address.IsLoopbackIP()) return "candidate has local IP address";
  if (port < 1024 && port != 80 && port != 443) {
    return "candidate has port below 1024, but not 80 or 443";
  }
  if ((port == 80 || port == 443) && address.IsPrivateIP()) {
    return "candidate has port of 80 or 443 with private IP address";
  }
  return nullptr;
}

// The candidate may be partly filled when a late check, such as that of the username, refuses it,
// so use it only after a true result.
bool P2PTransport::ParseCandidate(const buzz::XmlElement* stanza, const buzz::XmlElement* element,
                                  Candidate* candidate) {
  for (const buzz::QName* attr : {&buzz::QN_NAME, &buzz::QN_ADDRESS, &buzz::QN_PORT,
                                  &buzz::QN_USERNAME, &buzz::QN_PREFERENCE, &buzz::QN_PROTOCOL,
                                  &buzz::QN_GENERATION}) {
    if (!element->HasAttr(*attr)) return Refuse(stanza, "candidate missing required attribute");
  }
  const std::string& name = element->GetAttr(buzz::QN_NAME);
  if (GetChannel(name) == nullptr) {
    // Names the channel in the form OnTransportError reads, so that a peer handling errors the
    // same way can tell which channel is gone.
    buzz::XmlElement extra(buzz::QN_P2P_UNKNOWN_CHANNEL_NAME);
    extra.AddAttr(buzz::QN_NAME, name);
    return Refuse(stanza, "channel named in candidate does not exist", &extra);
  }

  unsigned long port = 0;
  // An unreadable port becomes 0, which the port rule then refuses: "70000" ends as "port below
  // 1024". An unreadable generation below also becomes 0 but is accepted.
  if (!ParseUnsigned(element->GetAttr(buzz::QN_PORT), 65535, &port)) port = 0;
  const std::string& host = element->GetAttr(buzz::QN_ADDRESS);
  talk_base::SocketAddress address;
  uint32_t ip = 0;
  // A host name is taken only together with a stanza. A channel parsing a forwarded candidate has
  // none and needs none, as FinishResolve has replaced the name with an address by then.
  if (ParseIPv4Literal(host, &ip)) {
    address = talk_base::SocketAddress(ip, static_cast<int>(port));
    if (const char* refusal = CheckAddress(address)) return Refuse(stanza, refusal);
  } else if (stanza != nullptr && IsHostName(host)) {
    // Resolved later on the worker thread, off the signalling thread; the
    // address checks run once the address is known. Only the port can be
    // checked now.
    address = talk_base::SocketAddress(host, static_cast<int>(port), false);
    if (port < 1024 && port != 80 && port != 443) {
      return Refuse(stanza, "candidate has port below 1024, but not 80 or 443");
    }
  } else {
    return Refuse(stanza, "candidate has address of zero");
  }

  const std::string& preference_text = element->GetAttr(buzz::QN_PREFERENCE);
  char* end = nullptr;
  // strtof reports a value out of range through errno and does not clear it on success, so an old
  // error would refuse a good number. The test of the end refuses "0.5x", and isfinite is needed
  // for "nan", which passes both range comparisons.
  errno = 0;
  float preference = std::strtof(preference_text.c_str(), &end);
  if (preference_text.empty() || end == nullptr || *end != '\0' || errno != 0 ||
      !std::isfinite(preference) || preference < 0.0f || preference > 1.0f) {
    return Refuse(stanza, "candidate has invalid preference");
  }
  unsigned long generation = 0;
  if (!ParseUnsigned(element->GetAttr(buzz::QN_GENERATION), 0xFFFFFFFFul, &generation)) {
    generation = 0;
  }

  candidate->set_name(name);
  candidate->set_address(address);
  candidate->set_username(element->GetAttr(buzz::QN_USERNAME));
  candidate->set_preference(preference);
  candidate->set_protocol(element->GetAttr(buzz::QN_PROTOCOL));
  candidate->set_generation(static_cast<uint32_t>(generation));

  if (candidate->username().size() > kMaxUsernameLength) {
    return Refuse(stanza, "candidate username is too long");
  }
  if (!talk_base::IsBase64String(candidate->username())) {
    return Refuse(stanza, "candidate username has non-base64 encoded characters");
  }
  // These three are optional: when absent, the candidate keeps the values it came with.
  if (element->HasAttr(buzz::QN_PASSWORD)) candidate->set_password(element->GetAttr(buzz::QN_PASSWORD));
  if (element->HasAttr(buzz::QN_TYPE)) candidate->set_type(element->GetAttr(buzz::QN_TYPE));
  if (element->HasAttr(buzz::QN_NETWORK)) {
    candidate->set_network_name(element->GetAttr(buzz::QN_NETWORK));
  }
  return true;
}

// Writes the seven attributes ParseCandidate requires in every case, and the optional ones only
// when they are not empty.
std::unique_ptr<buzz::XmlElement> P2PTransport::WriteCandidate(const Candidate& candidate) {
  auto element = std::make_unique<buzz::XmlElement>(buzz::QN_P2P_CANDIDATE);
  element->AddAttr(buzz::QN_NAME, candidate.name());
  const talk_base::SocketAddress& address = candidate.address();
  // A host name goes out as it is when the address has one; otherwise the dotted form of the IP is
  // written.
  element->AddAttr(buzz::QN_ADDRESS, address.hostname().empty()
                                         ? talk_base::SocketAddress::IPToString(address.GetIP())
                                         : address.hostname());
  element->AddAttr(buzz::QN_PORT, address.PortAsString());
  element->AddAttr(buzz::QN_PREFERENCE, candidate.PreferenceText());
  element->AddAttr(buzz::QN_USERNAME, candidate.username());
  element->AddAttr(buzz::QN_PROTOCOL, candidate.protocol());
  element->AddAttr(buzz::QN_GENERATION, std::to_string(candidate.generation()));
  if (!candidate.password().empty()) element->AddAttr(buzz::QN_PASSWORD, candidate.password());
  if (!candidate.type().empty()) element->AddAttr(buzz::QN_TYPE, candidate.type());
  if (!candidate.network_name().empty()) {
    element->AddAttr(buzz::QN_NETWORK, candidate.network_name());
  }
  return element;
}

// The channel is handed over as a raw pointer and comes back through DestroyTransportChannel,
// which deletes it; a factory must therefore create it with new.
TransportChannelImpl* P2PTransport::CreateTransportChannel(const std::string& name,
                                                           const std::string& session_type) {
  TransportChannelFactory* factory = session_manager()->channel_factory();
  if (factory == nullptr) {
    return new P2PTransportChannel(name, session_type, this, session_manager()->port_allocator(),
                                   session_manager()->worker_thread());
  }
  return factory->CreateChannel(name, session_type, this, session_manager()->port_allocator());
}

void P2PTransport::DestroyTransportChannel(TransportChannelImpl* channel) { delete channel; }

void P2PTransport::OnTransportChannelMessages(TransportElements candidates) {
  TransportElements transports;
  auto transport = std::make_unique<buzz::XmlElement>(buzz::QN_P2P_TRANSPORT, true);
  // The transport element takes ownership of each candidate, so all of them go out in a single
  // element.
  for (auto& candidate : candidates) transport->AddElement(candidate.release());
  transports.push_back(std::move(transport));
  SignalTransportMessage(this, &transports);
}

void P2PTransport::ResolveAndDeliver(const std::string& channel,
                                     std::unique_ptr<buzz::XmlElement> candidate) {
  uint32_t token = next_token_++;
  PendingName& pending = pending_names_[token];
  pending.channel = channel;
  // Copied before the candidate is moved on the next line, after which the local pointer is null.
  const std::string host = candidate->GetAttr(buzz::QN_ADDRESS);
  pending.candidate = std::move(candidate);
  talk_base::Thread* worker = session_manager()->worker_thread();
  // The answer is posted to the worker, the thread this runs on, so it is not handled before this
  // method returns and the entry is complete.
  pending.resolver = HostResolver::Start(host, worker, this, MSG_NAME_RESOLVED, token);
  // The timer is left running when the answer comes first; FinishResolve then finds no entry for
  // its token and does nothing.
  worker->PostDelayed(kResolveTimeoutMs, this, MSG_NAME_TIMEOUT, new TokenData(token));
}

void P2PTransport::FinishResolve(uint32_t token, uint32_t ip) {
  auto it = pending_names_.find(token);
  if (it == pending_names_.end()) return;  // answered or timed out already
  PendingName pending = std::move(it->second);
  // Removed before anything else can fail, so the later of answer and timer finds nothing and a
  // candidate is delivered at most once.
  pending_names_.erase(it);
  // After a timeout this keeps the late answer from being posted; after an answer there is nothing
  // left to stop.
  pending.resolver->Cancel();
  unsigned long port = 0;
  if (!ParseUnsigned(pending.candidate->GetAttr(buzz::QN_PORT), 65535, &port)) return;
  talk_base::SocketAddress address(ip, static_cast<int>(port));
  // No answer can go back any more (the message was accepted); a name that
  // leads nowhere acceptable is simply not used.
  if (const char* refusal = CheckAddress(address)) {
    talk_base::Trace(talk_base::TraceLevel::kInfo,
                     "candidate of channel " + pending.channel + " at " +
                         pending.candidate->GetAttr(buzz::QN_ADDRESS) + " not used: " + refusal);
    return;
  }
  // The channel parses this element without a stanza, and in that case only a literal address is
  // accepted.
  pending.candidate->SetAttr(buzz::QN_ADDRESS, talk_base::SocketAddress::IPToString(ip));
  // Looked up by name only now, since the channel may have been destroyed while the lookup ran.
  TransportChannelImpl* channel = GetChannel(pending.channel);
  if (channel != nullptr) channel->OnChannelMessage(pending.candidate.get());
}

// The payloads of the three messages handled here are owned by this method and deleted after use;
// other messages go to the base class whole.
void P2PTransport::OnMessage(talk_base::Message* msg) {
  switch (msg->message_id) {
    case MSG_NAME_RESOLVED: {
      auto* answer = static_cast<HostResolver::Answer*>(msg->pdata);
      FinishResolve(answer->token, answer->ip);
      delete answer;
      return;
    }
    case MSG_NAME_TIMEOUT: {
      auto* data = static_cast<TokenData*>(msg->pdata);
      // An address of 0 is refused by CheckAddress, so a timeout ends the same way as a name
      // without an address.
      FinishResolve(data->token, 0);
      delete data;
      return;
    }
    case MSG_RESOLVE_CANDIDATE: {
      auto* params = static_cast<ResolveParams*>(msg->pdata);
      ResolveAndDeliver(params->channel, std::move(params->candidate));
      delete params;
      return;
    }
    default:
      Transport::OnMessage(msg);
  }
}

}  // namespace cricket
