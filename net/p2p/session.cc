// The session state machine and its stanzas.
#include "net/p2p/session.h"

#include <algorithm>
#include <iterator>
#include <utility>

#include "net/base/logging.h"
#include "net/base/thread.h"
#include "net/base/time.h"
#include "net/p2p/p2p_transport.h"
#include "net/p2p/session_client.h"
#include "net/p2p/session_manager.h"
#include "net/p2p/transport_channel_proxy.h"
#include "net/xmpp/constants.h"
#include "net/xmpp/jid.h"
#include "net/xmpp/xml_printer.h"

namespace cricket {

namespace {

// Ids of the messages a session posts to itself on the signaling thread, all handled in OnMessage.
// Of these, MSG_WAIT_RETRY carries data, a WaitRetry that the handler must take over; the others
// are bare wake-ups that look at the session's state when they run.
enum {
  MSG_TIMEOUT = 1,
  MSG_ERROR = 2,
  MSG_STATE = 3,
  MSG_WAIT_RETRY = 4,
};

// A request the peer asked us to send again later.
struct WaitRetry : talk_base::MessageData {
  // Owns the stanza while the message waits in the queue; OnMessage takes the whole object back
  // and frees it after sending.
  explicit WaitRetry(std::unique_ptr<buzz::XmlElement> request) : stanza(std::move(request)) {}
  std::unique_ptr<buzz::XmlElement> stanza;
};

const char kDescription[] = "description";
const char kTransport[] = "transport";

bool IsNamed(const buzz::XmlElement* element, const std::string& ns, const char* local) {
  return element->Name().LocalPart() == local && element->Name().Namespace() == ns;
}

// The text goes to the peer in the error answer, so both names are written with their namespaces.
std::string MissingChild(const buzz::QName& element, const buzz::QName& child) {
  return "element '" + element.Merged() + "' missing required child '" + child.Merged() + "'";
}

std::string MissingAttribute(const buzz::QName& element, const buzz::QName& attribute) {
  return "element '" + element.Merged() + "' missing required attribute '" + attribute.Merged() +
         "'";
}

}  // namespace

// This side is the initiator when the id's initiator is its own name; Initiate and
// OnInitiateMessage set that again. The allowance clock starts now, so the first TakeRequest
// credits only the time since construction.
Session::Session(SessionManager* session_manager, const std::string& name, const SessionID& id,
                 const std::string& session_type, SessionClient* client)
    : session_manager_(session_manager),
      name_(name),
      initiator_(id.initiator() == name),
      id_(id),
      session_type_(session_type),
      client_(client),
      allowance_at_(talk_base::Time()) {}

Session::~Session() {
  // Set directly and not through SetState, which would post MSG_STATE for an object on its way
  // out. The signal goes first, while the descriptions, channels and transports can still be
  // looked at.
  state_ = STATE_DEINIT;
  SignalState(this, STATE_DEINIT);
  description_.reset();
  remote_description_.reset();
  std::map<std::string, TransportChannelProxy*> channels;
  // Emptied before the proxies are told: a handler of SignalDestroyed that calls DestroyChannel
  // then finds nothing, so no proxy is deleted twice and the loop's iterator stays valid.
  channels.swap(channels_);
  for (auto& [name, proxy] : channels) {
    proxy->SignalDestroyed(proxy);
    delete proxy;
  }
  // Transports go after the proxies, which may be bound to channels that a transport made.
  potential_transports_.clear();
  transport_.reset();
  // The base's destructor removes this session's pending messages.
}

// Opens the session as the calling side: the description and one offer for each potential
// transport go out in a single "initiate". Works only from STATE_INIT; the elements of |extra| are
// copied and stay the caller's.
bool Session::Initiate(const std::string& to, const std::vector<buzz::XmlElement*>* extra,
                       SessionDescription* description) {
  // Ownership is taken before the state check, so the description is freed even when the call
  // returns false. The caller must not use or delete it after a failure.
  std::unique_ptr<SessionDescription> owned(description);
  if (state_ != STATE_INIT) return false;
  remote_name_ = to;
  initiator_ = true;
  description_ = std::move(owned);
  CreateTransports();
  Elements payload;
  payload.push_back(WriteDescription());
  for (auto& transport : potential_transports_) payload.push_back(transport->CreateTransportOffer());
  if (extra != nullptr) {
    for (const buzz::XmlElement* element : *extra) {
      payload.push_back(std::make_unique<buzz::XmlElement>(*element));
    }
  }
  // Sent before the channels connect, so that whatever connecting sets off, such as candidates in
  // "transport-info", follows the opening that makes the session known to the peer.
  SendSessionMessage("initiate", std::move(payload));
  SetState(STATE_SENTINITIATE);
  if (Transport* p2p = p2p_transport()) {
    // Channels created before this call have only a proxy. Each gets its counterpart on the P2P
    // transport now so that it can start connecting; the proxy is bound to it later, in
    // ChooseTransport.
    for (auto& [name, proxy] : channels_) {
      if (p2p->GetChannel(name) == nullptr) p2p->CreateChannel(name, session_type_);
    }
    p2p->ConnectChannels();
  }
  return true;
}

// Takes ownership of |description|, also on failure. If no transport is chosen yet it is only
// stored: the call returns true, the state stays STATE_RECEIVEDINITIATE and nothing is sent.
// OnInitiateTransports then calls again with the stored pointer to send the "accept".
bool Session::Accept(SessionDescription* description) {
  // The second call passes the pointer description_ already holds. Wrapping it in another
  // unique_ptr would give it two owners and free it twice, so that case only checks the state.
  if (description != description_.get()) {
    std::unique_ptr<SessionDescription> owned(description);
    if (state_ != STATE_RECEIVEDINITIATE) return false;
    description_ = std::move(owned);
  } else if (state_ != STATE_RECEIVEDINITIATE) {
    return false;
  }
  if (transport_ == nullptr) return true;  // sent once the transport is chosen
  Elements payload;
  payload.push_back(WriteDescription());
  SendSessionMessage("accept", std::move(payload));
  SetState(STATE_SENTACCEPT);
  return true;
}

bool Session::Reject() {
  if (state_ != STATE_RECEIVEDINITIATE) return false;
  // Must precede SetState: once the state counts as ended, SendSessionMessage drops whatever it is
  // given. The MSG_STATE posted by SetState then leads through Terminate to the session's
  // destruction.
  SendSessionMessage("reject", Elements());
  SetState(STATE_SENTREJECT);
  return true;
}

bool Session::Terminate() { return TerminateWithReason(std::string()); }

bool Session::TerminateWithReason(const std::string& reason) {
  return TerminateWithReasons(reason.empty() ? std::vector<std::string>()
                                             : std::vector<std::string>{reason});
}

// Ends the session from any state that is not already terminated. Returns false, with nothing
// done, when it is already terminated or being destroyed, so repeated calls are harmless to the
// state machine.
bool Session::TerminateWithReasons(const std::vector<std::string>& reasons) {
  switch (state_) {
    case STATE_SENTREJECT:
    case STATE_RECEIVEDREJECT:
      // The reject was already the last word between the two sides, so no "terminate" is sent.
      // Only the state moves on, which makes the next MSG_STATE destroy the session.
      SetState(STATE_SENTTERMINATE);
      return true;
    case STATE_SENTTERMINATE:
    case STATE_RECEIVEDTERMINATE:
    case STATE_DEINIT:
      return false;
    default:
      // A session never initiated has nobody to tell; an empty address
      // would reach our own server.
      if (!remote_name_.empty()) {
        Elements payload;
        // Each reason becomes an empty element named after it; the receiving side reads the
        // reasons back from the local names of the children. With no reasons the "terminate" is
        // simply empty.
        for (const std::string& reason : reasons) {
          payload.push_back(
              std::make_unique<buzz::XmlElement>(buzz::QName(true, buzz::NS_GOOGLE_SESSION, reason)));
        }
        // Sent while the state still lets messages out; after SetState below, Ended() would hold
        // and the peer would not be told.
        SendSessionMessage("terminate", std::move(payload));
      }
      SetState(STATE_SENTTERMINATE);
      return true;
  }
}

void Session::SendInfoMessage(std::vector<std::unique_ptr<buzz::XmlElement>> elements) {
  SendSessionMessage("info", std::move(elements));
}

// The caller gets a proxy that the session owns, usable before any transport is chosen. With a
// transport chosen it is bound at once. After our initiate only the P2P counterpart is made, to be
// bound in ChooseTransport. In other states Initiate or ChooseTransport does the work later.
TransportChannel* Session::CreateChannel(const std::string& name) {
  auto* proxy = new TransportChannelProxy(name, session_type_);
  auto it = channels_.find(name);
  if (it != channels_.end()) {
    // A second channel of one name replaces the first.
    TransportChannelProxy* old = it->second;
    // Out of the map before the signal, so a handler that looks up the name does not get the proxy
    // about to be deleted.
    channels_.erase(it);
    old->SignalDestroyed(old);
    delete old;
  }
  channels_[name] = proxy;
  if (transport_ != nullptr) {
    TransportChannelImpl* impl = transport_->GetChannel(name);
    if (impl == nullptr) impl = transport_->CreateChannel(name, session_type_);
    if (impl != nullptr) transport_->BindChannelProxy(proxy, impl);
  } else if (state_ == STATE_SENTINITIATE) {
    if (Transport* p2p = p2p_transport()) {
      if (p2p->GetChannel(name) == nullptr) p2p->CreateChannel(name, session_type_);
    }
  }
  return proxy;
}

TransportChannel* Session::GetChannel(const std::string& name) {
  auto it = channels_.find(name);
  return it == channels_.end() ? nullptr : it->second;
}

// Finds the channel by comparing pointers, without reading through |channel|, so a pointer that is
// no longer in the map is ignored.
void Session::DestroyChannel(TransportChannel* channel) {
  for (auto it = channels_.begin(); it != channels_.end(); ++it) {
    if (it->second != channel) continue;
    TransportChannelProxy* proxy = it->second;
    channels_.erase(it);
    proxy->SignalDestroyed(proxy);
    delete proxy;
    return;
  }
}

// Until a transport is chosen, each potential one may be waiting for signaling, so each is told.
void Session::OnSignalingReady() {
  if (transport_ != nullptr) {
    transport_->OnSignalingReady();
    return;
  }
  for (auto& transport : potential_transports_) transport->OnSignalingReady();
}

// ---- Outgoing stanzas ----

void Session::SendSessionMessage(const std::string& type, Elements payload) {
  // Nothing of an ended session follows its last word: the peer refuses
  // it, its session being gone (a candidate found a moment too late).
  if (Ended()) {
    talk_base::Trace(talk_base::TraceLevel::kInfo, "session " + id_.id_str() + " with " +
                                                       remote_name_ + " has ended; its " + type +
                                                       " is not sent");
    return;
  }
  // moment_ is a counter, not a clock, shared by what is sent and what is heard, so HeardSince can
  // tell which came first even within one millisecond. Only the latest sending of each type is
  // kept.
  sent_at_[type] = ++moment_;
  buzz::XmlElement iq(buzz::QN_IQ);
  iq.AddAttr(buzz::QN_TO, remote_name_);
  iq.AddAttr(buzz::QN_TYPE, buzz::STR_SET);
  auto* session = new buzz::XmlElement(buzz::QN_SESSION, true);
  session->AddAttr(buzz::QN_TYPE, type);
  session->AddAttr(buzz::QN_ID, id_.id_str());
  session->AddAttr(buzz::QN_INITIATOR, id_.initiator());
  for (auto& element : payload) {
    // Null entries are skipped: WriteDescription gives one when there is no client. The others
    // pass to the session element, which belongs to iq and is freed with it.
    if (element) session->AddElement(element.release());
  }
  iq.AddElement(session);
  // Each sending trims the list of kept messages, so it does not grow with messages that went
  // unanswered long ago.
  ForgetOldSaid();
  // A peer that sends a copy of anything has our opening: it is never said
  // again here.
  if (type != "initiate") {
    // Copied before the signal, so nothing a handler writes into iq gets into the kept stanza. The
    // text is that of the session element alone, since that is what OnAnsweredSend compares to
    // find the entry again.
    said_.push_back(Said{std::make_unique<buzz::XmlElement>(iq), buzz::XmlToString(*session),
                         talk_base::Time(), false});
  }
  SignalOutgoingMessage(this, &iq);
}

// Answers a request by echoing its id. It goes straight to the signal, past the check for an ended
// session, so a "reject" can still be answered after it has changed the state. remote_name_ must
// already be set, which OnInitiateMessage sees to for an opening.
void Session::SendResult(const buzz::XmlElement* stanza) {
  buzz::XmlElement iq(buzz::QN_IQ);
  iq.AddAttr(buzz::QN_TO, remote_name_);
  iq.AddAttr(buzz::QN_ID, stanza->GetAttr(buzz::QN_ID));
  iq.AddAttr(buzz::QN_TYPE, buzz::STR_RESULT);
  SignalOutgoingMessage(this, &iq);
}

// Answers the stanza with an error and returns false, so a handler can write "return Refuse(...)"
// and OnIncomingMessage then sends no result on top of the error.
bool Session::Refuse(const buzz::XmlElement* stanza, const buzz::QName& condition,
                     const std::string& text) {
  SignalErrorMessage(this, stanza, condition, "modify", text, nullptr);
  return false;
}

// On a mismatch this already sends the error, so the caller must just stop and not answer again.
bool Session::CheckState(const buzz::XmlElement* stanza, State expected) {
  if (state_ == expected) return true;
  return Refuse(stanza, buzz::QN_STANZA_NOT_ALLOWED, "message not allowed in current state");
}

// Takes ownership of the element the client writes. Without a client it returns null, which
// SendSessionMessage leaves out of the payload.
std::unique_ptr<buzz::XmlElement> Session::WriteDescription() {
  if (client_ == nullptr) return nullptr;
  return std::unique_ptr<buzz::XmlElement>(client_->WriteSessionDescription(description_.get()));
}

// ---- State and errors ----

void Session::SetState(State state) {
  // Setting the same state again neither signals nor posts a second follow-up.
  if (state == state_) return;
  state_ = state;
  if (talk_base::TraceEnabled(talk_base::TraceLevel::kVerbose)) {
    talk_base::Trace(talk_base::TraceLevel::kVerbose,
                     "session " + id_.id_str() + " with " + remote_name_ + ": state " +
                         std::to_string(state_));
  }
  SignalState(this, state_);
  // The follow-up runs later from the message loop, so a session is not destroyed beneath a caller
  // still using it. OnMessage acts on the state at that time, not at posting: if an accept is
  // followed at once by a terminate, the first of the two messages already destroys the session,
  // and the destructor removes the second.
  session_manager_->signaling_thread()->Post(this, MSG_STATE);
}

void Session::SetError(Error error) {
  // A repeated error is told once. A different one replaces it and is signalled again.
  if (error == error_) return;
  error_ = error;
  talk_base::Trace(talk_base::TraceLevel::kInfo, "session " + id_.id_str() + " with " +
                                                     remote_name_ + ": error " +
                                                     std::to_string(error_));
  SignalError(this, error_);
  // Termination is posted rather than done here, so handlers of SignalError run with the session
  // not yet ended by this error. Going back to ERROR_NONE only signals.
  if (error_ != ERROR_NONE) session_manager_->signaling_thread()->Post(this, MSG_ERROR);
}

void Session::OnMessage(talk_base::Message* msg) {
  switch (msg->message_id) {
    case MSG_TIMEOUT:
      // The time-out ends the session in steps: the error posts MSG_ERROR, that terminates, and
      // the state change posts the MSG_STATE that destroys.
      SetError(ERROR_TIME);
      break;
    case MSG_ERROR:
      Terminate();
      break;
    case MSG_STATE:
      switch (state_) {
        case STATE_SENTACCEPT:
        case STATE_RECEIVEDACCEPT:
          // This posts one more MSG_STATE, which finds STATE_INPROGRESS and does nothing.
          SetState(STATE_INPROGRESS);
          break;
        case STATE_SENTREJECT:
        case STATE_RECEIVEDREJECT:
          Terminate();
          break;
        case STATE_SENTTERMINATE:
        case STATE_RECEIVEDTERMINATE:
          // No member may be touched after this call; both breaks lead straight out of the
          // function.
          session_manager_->DestroySession(this);  // deletes this
          break;
        default:
          break;
      }
      break;
    case MSG_WAIT_RETRY: {
      // The data is taken out of the message, so the message is left with no pointer to something
      // freed here. The stanza goes directly to the signal and not through SendSessionMessage, so
      // it makes no second entry in said_ and leaves the time of the first sending as it was.
      std::unique_ptr<WaitRetry> retry(static_cast<WaitRetry*>(msg->pdata));
      msg->pdata = nullptr;
      // Nothing of an ended session follows its last word.
      if (!Ended()) SignalOutgoingMessage(this, retry->stanza.get());
      break;
    }
    default:
      break;
  }
}

// ---- Transports ----

void Session::CreateTransports() {
  // Initiate and OnInitiateTransports both need the transports; while some are waiting to be
  // chosen from, a further call keeps them and connects no signal twice.
  if (!potential_transports_.empty()) return;
  auto transport = std::make_unique<P2PTransport>(session_manager_);
  transport->SignalConnecting.connect(this, &Session::OnTransportConnecting);
  transport->SignalWritableState.connect(this, &Session::OnTransportWritable);
  transport->SignalConnectFailed.connect(this, &Session::OnTransportConnectFailed);
  transport->SignalRequestSignaling.connect(this, &Session::OnTransportRequestSignaling);
  transport->SignalTransportMessage.connect(this, &Session::OnTransportSendMessage);
  transport->SignalTransportError.connect(this, &Session::OnTransportError);
  transport->SignalChannelGone.connect(this, &Session::OnTransportChannelGone);
  potential_transports_.push_back(std::move(transport));
}

// Before the choice any potential transport can be found; afterwards only the chosen one. Null
// therefore means "not supported here", and the callers skip or refuse on it.
Transport* Session::GetTransport(const std::string& ns) {
  if (transport_ != nullptr) return transport_->type() == ns ? transport_.get() : nullptr;
  for (auto& transport : potential_transports_) {
    if (transport->type() == ns) return transport.get();
  }
  return nullptr;
}

Transport* Session::p2p_transport() { return GetTransport(buzz::NS_GOOGLE_P2P); }

// Makes one potential transport the session's own, destroys the rest and binds the channels to it.
// |transport| must point into potential_transports_; choosing the current one again does nothing.
void Session::ChooseTransport(Transport* transport) {
  if (transport_.get() == transport) return;
  for (auto it = potential_transports_.begin(); it != potential_transports_.end(); ++it) {
    if (it->get() == transport) {
      // Only the owner changes, not the object, so the caller's pointer stays valid. The loop must
      // stop right after, since erase invalidates its iterator.
      transport_ = std::move(*it);
      potential_transports_.erase(it);
      break;
    }
  }
  potential_transports_.clear();
  if (transport_ == nullptr) return;
  // Counterparts made earlier, by Initiate or CreateChannel, are reused with whatever progress
  // they have; only the missing ones are created. Connecting waits until each proxy has been
  // bound.
  for (auto& [name, proxy] : channels_) {
    TransportChannelImpl* impl = transport_->GetChannel(name);
    if (impl == nullptr) impl = transport_->CreateChannel(name, session_type_);
    if (impl != nullptr) transport_->BindChannelProxy(proxy, impl);
  }
  transport_->ConnectChannels();
}

// Picks the transport for an opening from the peer: the first offer that is both supported and
// accepted wins, and later ones are not looked at.
bool Session::OnInitiateTransports(const buzz::XmlElement* stanza) {
  CreateTransports();
  const buzz::XmlElement* session = stanza->FirstNamed(buzz::QN_SESSION);
  bool offer_seen = false;
  for (const buzz::XmlElement* child = session ? session->FirstElement() : nullptr;
       child != nullptr; child = child->NextElement()) {
    if (child->Name().LocalPart() != kTransport) continue;
    offer_seen = true;
    Transport* transport = GetTransport(child->Name().Namespace());
    if (transport != nullptr && transport->OnTransportOffer(child)) {
      ChooseTransport(transport);
      break;
    }
  }
  // No transport element at all marks a peer of the older dialect, which is treated as if it had
  // sent an empty P2P offer. Offers that were seen but not usable do not lead here; they end in
  // the error below.
  if (!offer_seen) {
    compatibility_mode_ = true;
    buzz::XmlElement empty(buzz::QN_P2P_TRANSPORT, true);
    Transport* p2p = p2p_transport();
    if (p2p != nullptr && p2p->OnTransportOffer(&empty)) ChooseTransport(p2p);
  }
  if (transport_ == nullptr) {
    SignalErrorMessage(this, stanza, buzz::QN_STANZA_NOT_ACCEPTABLE, "modify",
                       "no supported transport in offer", nullptr);
    return false;
  }
  // A peer of the older dialect gets no "transport-accept"; it hears of our side through
  // "candidates" and the "accept".
  if (!compatibility_mode_) {
    Elements payload;
    payload.push_back(transport_->CreateTransportAnswer());
    SendSessionMessage("transport-accept", std::move(payload));
  }
  // The client may have accepted while no transport was chosen, in which case Accept only stored
  // the description. Passing the stored pointer sends the "accept" now.
  if (description_ != nullptr) Accept(description_.get());
  return true;
}

void Session::OnTransportConnecting(Transport* transport) { ArmConnectTimeout(transport); }

void Session::OnTransportWritable(Transport* transport) {
  // Stays true once set: it records that a path existed at some time, even if it is lost later.
  if (transport->writable()) ever_writable_ = true;
  ArmConnectTimeout(transport);
}

// Every check failed: no path will come of waiting out the time-out.
void Session::OnTransportConnectFailed(Transport* transport) {
  // A transport that is writable has a path after all, so the report is ignored.
  if (transport->writable()) return;
  talk_base::Trace(talk_base::TraceLevel::kInfo, "session " + id_.id_str() + " with " +
                                                     remote_name_ +
                                                     ": no path to the peer, every check failed");
  // The failure is told now, so the time-out that would report the same error later is withdrawn.
  session_manager_->signaling_thread()->Clear(this, MSG_TIMEOUT);
  SetError(ERROR_TIME);
}

void Session::ArmConnectTimeout(Transport* transport) {
  talk_base::Thread* signaling = session_manager_->signaling_thread();
  // Cleared first, so at most one time-out is pending and each change restarts the full wait. It
  // is armed again only while there are channels and no writable path, so losing the path starts a
  // new wait.
  signaling->Clear(this, MSG_TIMEOUT);
  if (transport->HasChannels() && !transport->writable()) {
    // session_timeout() is in seconds and the delay in milliseconds: 60 becomes 60000.
    signaling->PostDelayed(session_manager_->session_timeout() * 1000, this, MSG_TIMEOUT);
  }
}

void Session::OnTransportRequestSignaling(Transport*) { SignalRequestSignaling(this); }

// Sends what a transport has to say in the dialect of the peer. Either way the caller's list is
// left empty, its elements having been copied or moved out.
void Session::OnTransportSendMessage(Transport* transport, TransportElements* elements) {
  if (compatibility_mode_) {
    Elements candidates = AsCandidates(*elements);
    elements->clear();
    SendSessionMessage("candidates", std::move(candidates));
    return;
  }
  // Before the choice the peer's dialect is unknown. The message goes out as "transport-info"
  // anyway, and a copy is kept in case the peer proves to read only "candidates".
  if (transport_ == nullptr && transport->type() == buzz::NS_GOOGLE_P2P) {
    for (auto& element : *elements) {
      saved_transport_messages_.push_back(std::make_unique<buzz::XmlElement>(*element));
    }
  }
  Elements payload;
  payload.swap(*elements);
  SendSessionMessage("transport-info", std::move(payload));
}

// Flattens transport elements into their children, renamed for the older dialect: two transports
// with two candidates and one give a list of three. The input is left as it was.
// OnCandidatesMessage does the reverse for what comes in.
Session::Elements Session::AsCandidates(const Elements& transports) {
  Elements candidates;
  for (const auto& transport : transports) {
    for (const buzz::XmlElement* child = transport->FirstElement(); child != nullptr;
         child = child->NextElement()) {
      auto copy = std::make_unique<buzz::XmlElement>(*child);
      copy->SetName(buzz::QN_SESSION_CANDIDATE);
      candidates.push_back(std::move(copy));
    }
  }
  return candidates;
}

void Session::OnTransportError(Transport*, const buzz::XmlElement* stanza,
                               const buzz::QName& condition, const std::string& type,
                               const std::string& text, const buzz::XmlElement* extra) {
  SignalErrorMessage(this, stanza, condition, type, text, extra);
}

void Session::OnTransportChannelGone(Transport*, const std::string& name) {
  SignalChannelGone(this, name);
}

// Called once the dialect is known. With a peer of the newer one the copies are dropped, as it has
// read the originals; otherwise they go again as "candidates".
void Session::SendSavedAsCandidates() {
  if (!compatibility_mode_ || saved_transport_messages_.empty()) {
    saved_transport_messages_.clear();
    return;
  }
  Elements candidates = AsCandidates(saved_transport_messages_);
  // Emptied before the sending, so whatever the sending sets off does not find the same copies
  // again.
  saved_transport_messages_.clear();
  SendSessionMessage("candidates", std::move(candidates));
}

// ---- Incoming stanzas ----

void Session::OnIncomingMessage(const buzz::XmlElement* stanza) {
  if (stanza->GetAttr(buzz::QN_TYPE) != buzz::STR_SET) return;
  const buzz::XmlElement* session = stanza->FirstNamed(buzz::QN_SESSION);
  if (session == nullptr) return;
  // The manager hands a session only what comes from its peer.
  heard_at_ = ++moment_;
  const std::string& type = session->GetAttr(buzz::QN_TYPE);
  // The peer's last word ends its asking; its answer to our opening, and a
  // copy of its opening after a lost stream, are what the session needs
  // to go on: none of them waits for the allowance.
  const bool needed = type == "terminate" || type == "accept" || type == "transport-accept" ||
                      (type == "initiate" && state_ != STATE_INIT);
  // The refusal is of type "wait", which this same code, at the other end, takes as a cue to send
  // the request again later. Even a refused request has counted as hearing from the peer.
  if (!needed && !TakeRequest()) {
    SignalErrorMessage(this, stanza, buzz::QN_STANZA_RESOURCE_CONSTRAINT, "wait",
                       "too many requests", nullptr);
    return;
  }
  bool ok = false;
  bool copy = false;
  if (type == "initiate") {
    // A second opening is no new session: it goes to AnswerRepeatedInitiate, which writes its own
    // answer, hence the return.
    if (state_ != STATE_INIT) {
      AnswerRepeatedInitiate(stanza);
      return;
    }
    ok = OnInitiateMessage(stanza, session);
  } else if (type == "accept") {
    // Must be asked before the message is handled: OnAcceptMessage moves the state to
    // STATE_RECEIVEDACCEPT, after which the first accept would look like a copy. A real copy is
    // refused by CheckState, yet still makes SayAgain repeat what the peer has not answered.
    copy = TookAnswer();
    ok = CheckState(stanza, STATE_SENTINITIATE) && OnAcceptMessage(stanza, session);
  } else if (type == "reject") {
    ok = CheckState(stanza, STATE_SENTINITIATE);
    if (ok) SetState(STATE_RECEIVEDREJECT);
  } else if (type == "redirect") {
    ok = CheckState(stanza, STATE_SENTINITIATE) && OnRedirectMessage(stanza, session);
  } else if (type == "info") {
    // TakenBefore also records the message, so it must be called once per stanza. A repeat gets
    // its result again, since the peer evidently missed the first, but the handlers do not see it
    // twice.
    if (TakenBefore(session)) {
      talk_base::Trace(talk_base::TraceLevel::kInfo,
                       "session " + id_.id_str() + " with " + remote_name_ +
                           ": an info taken before came again; not acted on twice");
      SendResult(stanza);
      SayAgain(type);
      return;
    }
    // Handlers get pointers to elements they may change, while the stanza is const, so they are
    // given copies. The copies last only until this block ends.
    Elements copies;
    std::vector<buzz::XmlElement*> view;
    for (const buzz::XmlElement* child = session->FirstElement(); child != nullptr;
         child = child->NextElement()) {
      copies.push_back(std::make_unique<buzz::XmlElement>(*child));
      view.push_back(copies.back().get());
    }
    // Answered before the handlers run, so the result precedes anything they send in turn.
    SendResult(stanza);
    SignalInfoMessage(this, view);
    return;
  } else if (type == "transport-accept") {
    copy = TookAnswer();
    ok = CheckState(stanza, STATE_SENTINITIATE) && HandleTransportAccept(stanza, session);
  } else if (type == "transport-info") {
    // No state is required: the peer's candidates may come before a transport is chosen, and
    // GetTransport then looks among the potential ones.
    ok = OnTransportInfoMessage(stanza, session);
  } else if (type == "terminate") {
    // The reasons are told before the state changes, so a handler of SignalState already knows why
    // the session ended.
    for (const buzz::XmlElement* child = session->FirstElement(); child != nullptr;
         child = child->NextElement()) {
      SignalReceivedTerminateReason(this, child->Name().LocalPart());
    }
    SendResult(stanza);
    SetState(STATE_RECEIVEDTERMINATE);
    return;
  } else if (type == "candidates") {
    ok = OnCandidatesMessage(stanza, session);
  } else {
    ok = Refuse(stanza, buzz::QN_STANZA_BAD_REQUEST, "unknown session message type");
  }
  if (ok) SendResult(stanza);
  if (copy) SayAgain(type);
}

// True when the peer's answer to our opening has been acted on, so another one is a copy.
// STATE_SENTINITIATE is left out because the first "accept" arrives in it.
bool Session::TookAnswer() const {
  return initiator_ && (state_ == STATE_RECEIVEDACCEPT || state_ == STATE_INPROGRESS);
}

void Session::AnswerRepeatedInitiate(const buzz::XmlElement* stanza) {
  // Our own opening never comes back to us, and an ended session's last
  // word is the manager's to say again.
  if (initiator_ || Ended()) {
    // Only reached when the state is not STATE_INIT, so this does nothing but send the "not
    // allowed" error.
    CheckState(stanza, STATE_INIT);
    return;
  }
  // The peer repeats its opening when it missed our result, so the result goes again, followed by
  // the messages it may have missed as well.
  SendResult(stanza);
  SayAgain("opening");
}

void Session::SayAgain(const std::string& type) {
  ForgetOldSaid();
  if (Ended()) return;
  // Each goes again once, and all kept go together: those said again are
  // the oldest, so a copy costs only what was said since the last.
  auto first = said_.end();
  while (first != said_.begin() && !std::prev(first)->again) --first;
  // |first| now stands after the newest message already said again. With four kept and the first
  // two repeated before, the last two go; if the newest has been repeated, there is nothing to do.
  if (first == said_.end()) return;
  talk_base::Trace(talk_base::TraceLevel::kInfo,
                   "session " + id_.id_str() + " with " + remote_name_ + ": its " + type +
                       " came again; what it has not answered goes again (" +
                       std::to_string(said_.end() - first) + " messages)");
  // Tells OnFailedSend that the peer may get our accept twice, so that its refusal of one copy
  // does not end the session.
  said_again_ = true;
  // Copied first: what the sending sets off may change what is kept.
  std::vector<std::unique_ptr<buzz::XmlElement>> copies;
  for (auto it = first; it != said_.end(); ++it) {
    it->again = true;
    copies.push_back(std::make_unique<buzz::XmlElement>(*it->stanza));
  }
  // Sent past the record of requests: the peer's silence stays judged from
  // each first sending, so that neither copy's missing answer is taken for
  // it. Once: a peer that loses them again sends its own copies first.
  for (const auto& copy : copies) SignalOutgoingMessage(this, copy.get());
}

void Session::ForgetOldSaid() {
  // Entries are in order of sending, so the loop can stop at the first one young enough. TimeDiff
  // rather than plain subtraction keeps this right when the 32-bit clock wraps.
  const uint32_t now = talk_base::Time();
  while (!said_.empty() &&
         talk_base::TimeDiff(now, said_.front().at) >= SessionManager::kEndedRememberedMs) {
    said_.pop_front();
  }
}

// The peer has answered a message of ours: it need not be said again, and its count of "wait"
// refusals starts afresh. The message is recognized by the text of its session element, so the id
// of the stanza plays no part.
void Session::OnAnsweredSend(const buzz::XmlElement* sent) {
  const buzz::XmlElement* answered = sent->FirstNamed(buzz::QN_SESSION);
  if (answered == nullptr) return;
  const std::string text = buzz::XmlToString(*answered);
  if (!wait_tries_.empty()) wait_tries_.erase(text);
  if (said_.empty()) return;
  // Mostly the oldest: the peer answers in the order it hears.
  for (auto it = said_.begin(); it != said_.end(); ++it) {
    if (it->text == text) {
      // Only the first match goes: of two messages with the same text, one answer settles one.
      said_.erase(it);
      return;
    }
  }
}

// Whether an "info" with the same content was already taken; if not, it is remembered. Only the
// children count, not the session element around them, so one with no children equals any other
// such.
bool Session::TakenBefore(const buzz::XmlElement* info) {
  std::string text;
  for (const buzz::XmlElement* child = info->FirstElement(); child != nullptr;
       child = child->NextElement()) {
    text += buzz::XmlToString(*child);
  }
  const auto [taken, fresh] = infos_taken_.insert(std::move(text));
  if (!fresh) return true;
  // Holds iterators into infos_taken_, in order of arrival, so that container must be one whose
  // iterators survive other inserts and erases.
  infos_order_.push_back(taken);
  info_bytes_ += taken->size();
  // The oldest go first, until both limits are met. The byte limit leaves the newest in place even
  // when it alone is over, so that a copy of a very large message is still recognized.
  while (infos_order_.size() > kInfosRemembered ||
         (info_bytes_ > kInfoBytesRemembered && infos_order_.size() > 1)) {
    // The size is read before the erase, which destroys the string the iterator points to.
    info_bytes_ -= infos_order_.front()->size();
    infos_taken_.erase(infos_order_.front());
    infos_order_.pop_front();
  }
  return false;
}

// A refilling allowance kept in thousandths of a request, so that whole milliseconds add up
// without fractions. At a limit of 10 a second, 250 ms bring 2500: enough for two requests, with
// 500 left towards the next.
bool Session::TakeRequest() {
  constexpr int64_t kWhole = 1000;
  constexpr int64_t kFull = int64_t{kMaxRequestsPerSecond} * kWhole;
  const uint32_t now = talk_base::Time();
  // A thousandth of a second brings kMaxRequestsPerSecond thousandths.
  const int64_t elapsed = std::max<int32_t>(0, talk_base::TimeDiff(now, allowance_at_));
  allowance_at_ = now;
  // Capped at one second's worth, so a long silence does not save up for a larger burst. The sum
  // is done in 64 bits, as the elapsed milliseconds times the limit may not fit in 32.
  allowance_ = std::min(kFull, allowance_ + elapsed * kMaxRequestsPerSecond);
  if (allowance_ >= kWhole) {
    allowance_ -= kWhole;
    // A run of refusals leaves two lines in the trace, one at its first and this one with the
    // total when a request is next let through, however many came between.
    if (refused_ != 0) {
      talk_base::TraceFormat(talk_base::TraceLevel::kInfo,
                             "session %s with %s: %zu requests refused", id_.id_str().c_str(),
                             remote_name_.c_str(), refused_);
      refused_ = 0;
    }
    return true;
  }
  if (refused_++ == 0) {
    talk_base::Trace(talk_base::TraceLevel::kInfo, "session " + id_.id_str() + " with " +
                                                       remote_name_ + ": the peer asks more than " +
                                                       std::to_string(kMaxRequestsPerSecond) +
                                                       " a second; what is over is refused");
  }
  return false;
}

// Finds the description by the session type's own namespace, so one of another kind counts as
// missing and is refused. The first match is used. Without a client the check still holds, but
// remote_description_ becomes null.
bool Session::ParseRemoteDescription(const buzz::XmlElement* stanza,
                                     const buzz::XmlElement* session) {
  const buzz::XmlElement* description = nullptr;
  for (const buzz::XmlElement* child = session->FirstElement(); child != nullptr;
       child = child->NextElement()) {
    if (IsNamed(child, session_type_, kDescription)) {
      description = child;
      break;
    }
  }
  if (description == nullptr) {
    return Refuse(stanza, buzz::QN_STANZA_BAD_REQUEST,
                  MissingChild(session->Name(), buzz::QName(true, session_type_, kDescription)));
  }
  remote_description_.reset(client_ ? client_->CreateSessionDescription(description) : nullptr);
  return true;
}

bool Session::OnInitiateMessage(const buzz::XmlElement* stanza, const buzz::XmlElement* session) {
  // Checked before anything else changes, so a refused opening leaves the session in STATE_INIT
  // with no peer recorded.
  if (!ParseRemoteDescription(stanza, session)) return false;
  initiator_ = false;
  // Must come before the state is signalled: a handler may accept or reject at once, and those
  // messages, like the result, are addressed to this name.
  remote_name_ = stanza->GetAttr(buzz::QN_FROM);
  SetState(STATE_RECEIVEDINITIATE);
  return true;
}

bool Session::OnAcceptMessage(const buzz::XmlElement* stanza, const buzz::XmlElement* session) {
  if (!ParseRemoteDescription(stanza, session)) return false;
  // A peer of the newer dialect sends "transport-accept" before its "accept", so a transport would
  // have been chosen by now. None means the older dialect, for which an empty P2P offer stands in.
  if (transport_ == nullptr) {
    compatibility_mode_ = true;
    buzz::XmlElement empty(buzz::QN_P2P_TRANSPORT, true);
    Transport* p2p = p2p_transport();
    if (p2p != nullptr && p2p->OnTransportOffer(&empty)) {
      ChooseTransport(p2p);
      // The candidates offered so far went out as "transport-info", which a
      // peer of the older dialect does not read.
      SendSavedAsCandidates();
    }
  }
  SetState(STATE_RECEIVEDACCEPT);
  return true;
}

bool Session::OnRedirectMessage(const buzz::XmlElement* stanza, const buzz::XmlElement* session) {
  const buzz::XmlElement* target = session->FirstNamed(buzz::QN_SESSION_TARGET);
  if (target == nullptr) {
    return Refuse(stanza, buzz::QN_STANZA_BAD_REQUEST,
                  MissingChild(session->Name(), buzz::QN_SESSION_TARGET));
  }
  if (!target->HasAttr(buzz::QN_NAME)) {
    return Refuse(stanza, buzz::QN_STANZA_BAD_REQUEST,
                  MissingAttribute(target->Name(), buzz::QN_NAME));
  }
  // A redirect moves the session to another party: only a few times, to a
  // full address, and a file share only to another resource of its buddy.
  buzz::Jid to(target->GetAttr(buzz::QN_NAME));
  buzz::Jid from(remote_name_);
  // An unreadable target would address the stanzas to our own server.
  bool allowed = redirect_count_ < kMaxRedirects && to.IsValid();
  // For a share, the target must be the same account at a different, named resource: a move from
  // resource "home" to "work" passes, one to another account does not.
  if (allowed && session_type_ == buzz::NS_GOOGLE_SHARE) {
    allowed = to.IsFull() && to.BareEquals(from) && to != from;
  }
  if (!allowed) {
    // The error answers the redirect itself. Terminate then tells the present peer, as
    // remote_name_ has not been changed yet.
    SignalErrorMessage(this, stanza, buzz::QN_STANZA_NOT_ALLOWED, "cancel", "redirect not allowed",
                       nullptr);
    Terminate();
    return false;
  }
  ++redirect_count_;
  // Changed before the sending, so the new "initiate" and all that follows go to the new party.
  // The state stays STATE_SENTINITIATE, ready for that party's answer.
  remote_name_ = to.ToString();
  Elements payload;
  payload.push_back(WriteDescription());
  // The cookie is handed to the new party just as it came.
  if (const buzz::XmlElement* cookie = session->FirstNamed(buzz::QN_SESSION_COOKIE)) {
    payload.push_back(std::make_unique<buzz::XmlElement>(*cookie));
  }
  SendSessionMessage("initiate", std::move(payload));
  // The wait so far was for the former party. The channels are reset and connected anew, so their
  // checks start over for the new one.
  session_manager_->signaling_thread()->Clear(this, MSG_TIMEOUT);
  for (auto& transport : potential_transports_) transport->ResetChannels();
  if (Transport* p2p = p2p_transport()) p2p->ConnectChannels();
  return true;
}

// Also called by OnCandidatesMessage with a session element of its own making, so |session| need
// not lie within |stanza|, which is used only for addressing errors.
bool Session::HandleTransportAccept(const buzz::XmlElement* stanza,
                                    const buzz::XmlElement* session) {
  bool answer_taken = false;
  for (const buzz::XmlElement* child = session->FirstElement(); child != nullptr;
       child = child->NextElement()) {
    if (child->Name().LocalPart() != kTransport) continue;
    Transport* transport = GetTransport(child->Name().Namespace());
    if (transport == nullptr) continue;
    // Once the first answer is taken, only the chosen transport can be found: answers for other
    // transports are skipped above, and a second for the same one is refused here.
    if (answer_taken) {
      return Refuse(stanza, buzz::QN_STANZA_BAD_REQUEST, "transport-accept has two answers");
    }
    answer_taken = true;
    if (!transport->OnTransportAnswer(child)) {
      return Refuse(stanza, buzz::QN_STANZA_BAD_REQUEST, "transport-accept is not acceptable");
    }
    ChooseTransport(transport);
  }
  if (!answer_taken) {
    return Refuse(stanza, buzz::QN_STANZA_NOT_ALLOWED, "no supported transport in answer");
  }
  // After a real "transport-accept" this just drops the copies. In compatibility mode, when the
  // answer was made up from "candidates", it sends them in the older form.
  SendSavedAsCandidates();
  return true;
}

// Transports unknown here are skipped without an error. The first message its transport turns down
// stops the loop; those before it have already been handed over and stay so.
bool Session::OnTransportInfoMessage(const buzz::XmlElement* stanza,
                                     const buzz::XmlElement* session) {
  for (const buzz::XmlElement* child = session->FirstElement(); child != nullptr;
       child = child->NextElement()) {
    if (child->Name().LocalPart() != kTransport) continue;
    Transport* transport = GetTransport(child->Name().Namespace());
    if (transport == nullptr) continue;
    if (!transport->OnTransportMessage(child, stanza)) return false;
  }
  return true;
}

bool Session::OnCandidatesMessage(const buzz::XmlElement* stanza,
                                  const buzz::XmlElement* session) {
  // Candidates from a peer that has answered with no transport show the older dialect. They are
  // taken as consent to P2P by making up the "transport-accept" such a peer does not send.
  if (transport_ == nullptr) {
    compatibility_mode_ = true;
    buzz::XmlElement made(buzz::QN_SESSION, true);
    made.AddAttr(buzz::QN_TYPE, "transport-accept");
    made.AddElement(new buzz::XmlElement(buzz::QN_P2P_TRANSPORT, true));
    // The result is not needed: on failure the error has gone out against the peer's stanza, and
    // transport_ is still null.
    HandleTransportAccept(stanza, &made);
    if (transport_ == nullptr) return false;
  }
  // The candidates are renamed and wrapped in a transport element, so the transport reads them as
  // it would those of a "transport-info".
  buzz::XmlElement transport(buzz::QN_P2P_TRANSPORT, true);
  for (const buzz::XmlElement* child = session->FirstNamed(buzz::QN_SESSION_CANDIDATE);
       child != nullptr; child = child->NextNamed(buzz::QN_SESSION_CANDIDATE)) {
    auto* copy = new buzz::XmlElement(*child);
    copy->SetName(buzz::QN_P2P_CANDIDATE);
    transport.AddElement(copy);
  }
  return transport_->OnTransportMessage(&transport, stanza);
}

// True from the moment either side has rejected or terminated, before the session is destroyed.
// SendSessionMessage, SayAgain and the retries all stop on it.
bool Session::Ended() const {
  switch (state_) {
    case STATE_SENTREJECT:
    case STATE_RECEIVEDREJECT:
    case STATE_SENTTERMINATE:
    case STATE_RECEIVEDTERMINATE:
    case STATE_DEINIT:
      return true;
    default:
      return false;
  }
}

// Of a type sent more than once, the latest counts: a message of the peer's
// between two of ours is not taken as the answer to the later one.
bool Session::HeardSince(const std::string& type) const {
  auto sent = sent_at_.find(type);
  // A type with no sending on record counts as zero. If an "info" was sent at 4 and again at 7 and
  // the peer was heard at 5, then 5 is not above 7 and the later one still counts as unheard.
  if (heard_at_ > (sent == sent_at_.end() ? 0 : sent->second)) return true;
  // The peer's checks reach us and it answers ours: its media or its data
  // flows, whatever became of one answer.
  return transport_ != nullptr && transport_->readable() && transport_->writable();
}

// Handles a message that got no answer. Silence alone does not end a session in which the peer has
// since been heard or traffic flows both ways; otherwise it is treated as a failed sending.
void Session::OnUnansweredSend(const buzz::XmlElement* sent, const buzz::XmlElement* error) {
  const buzz::XmlElement* session = sent->FirstNamed(buzz::QN_SESSION);
  const std::string type = session ? session->GetAttr(buzz::QN_TYPE) : std::string();
  if (HeardSince(type)) {
    talk_base::Trace(talk_base::TraceLevel::kInfo,
                     "session " + id_.id_str() + " with " + remote_name_ + ": its " + type +
                         " went unanswered, but the peer has been heard since; it goes on");
    return;
  }
  // Known before the error is told, and only while it is this one's.
  if (error_ == ERROR_NONE) peer_silent_ = true;
  OnFailedSend(sent, error);
  // OnFailedSend may return without an error, as it does for a "transport-info" with no error for
  // its transport. The peer is then not held to be silent.
  if (error_ == ERROR_NONE) peer_silent_ = false;
}

// Decides what a failed message means for the session: send it again later, leave it to the
// transport, overlook it, or end the session with ERROR_RESPONSE.
void Session::OnFailedSend(const buzz::XmlElement* sent, const buzz::XmlElement* error_stanza) {
  // A missing error stanza, or one with no error element, is treated as a final refusal.
  std::string error_type = "cancel";
  const buzz::XmlElement* error = error_stanza ? error_stanza->FirstNamed(buzz::QN_ERROR) : nullptr;
  if (error != nullptr) error_type = error->GetAttr(buzz::QN_TYPE);
  const buzz::XmlElement* session = sent->FirstNamed(buzz::QN_SESSION);
  const std::string& type = session ? session->GetAttr(buzz::QN_TYPE) : buzz::STR_EMPTY;
  if (error_type == "wait" && error_stanza != nullptr && session != nullptr) {
    AskAgainLater(sent, session);
    return;
  }
  // Losing candidates need not end the session. Each error child goes to the transport of its
  // namespace, and only a transport that cannot cope with it turns it into a session error; with
  // no such child the failure is ignored.
  if (type == "transport-info" || type == "candidates") {
    for (const buzz::XmlElement* child = error ? error->FirstElement() : nullptr; child != nullptr;
         child = child->NextElement()) {
      Transport* transport = GetTransport(child->Name().Namespace());
      if (transport == nullptr) continue;
      if (!transport->OnTransportError(session, child)) {
        SetError(ERROR_RESPONSE);
        return;
      }
    }
    return;
  }
  // Our accept went twice (the peer's opening came again): a peer that
  // refuses one copy as out of place has taken the other.
  if (said_again_ && (type == "accept" || type == "transport-accept") && error != nullptr &&
      error->FirstNamed(buzz::QN_STANZA_NOT_ALLOWED) != nullptr) {
    talk_base::Trace(talk_base::TraceLevel::kInfo, "session " + id_.id_str() + " with " +
                                                       remote_name_ + ": a copy of its " + type +
                                                       " was refused; the peer took the other");
    return;
  }
  // A "wait" gets this far only if the message had no session element; the others went to
  // AskAgainLater above.
  if (error_type == "continue" || error_type == "wait") return;
  if (error_ == ERROR_NONE && error != nullptr &&
      error->FirstNamed(buzz::QName(true, buzz::NS_STANZA, "policy-violation")) != nullptr) {
    // Set before SetError, so handlers of SignalError can already see it, and only for the first
    // error, which is the one that ends the session.
    server_refused_ = true;
  }
  SetError(ERROR_RESPONSE);
}

void Session::AskAgainLater(const buzz::XmlElement* sent, const buzz::XmlElement* session) {
  if (Ended()) return;
  // The same text that OnAnsweredSend uses to clear the count, so an answer ends the series.
  // Messages with equal text share one count.
  const std::string text = buzz::XmlToString(*session);
  auto tries = wait_tries_.find(text);
  const int done = tries == wait_tries_.end() ? 0 : tries->second;
  // With a limit of 3, a message goes again three times; the fourth refusal finds done at 3 and
  // gives up, and the trace says 4. Giving up drops only this message, and the session goes on.
  if (done >= kMaxWaitRetries) {
    wait_tries_.erase(tries);
    talk_base::Trace(talk_base::TraceLevel::kWarning,
                     "session " + id_.id_str() + " with " + remote_name_ + ": its " +
                         session->GetAttr(buzz::QN_TYPE) + " was refused \"wait\" " +
                         std::to_string(done + 1) + " times; not asked again");
    return;
  }
  wait_tries_[text] = done + 1;
  // The wait doubles with each try: one, two, then four times kWaitRetryMs.
  const int delay_ms = kWaitRetryMs << done;
  talk_base::Trace(talk_base::TraceLevel::kInfo,
                   "session " + id_.id_str() + " with " + remote_name_ +
                       ": the peer asks us to wait; its " + session->GetAttr(buzz::QN_TYPE) +
                       " goes again in " + std::to_string(delay_ms) + " ms");
  // A new request, with an id of its own.
  auto again = std::make_unique<buzz::XmlElement>(buzz::QN_IQ);
  // Addressed as the refused message was, not to remote_name_, which a redirect may have changed
  // since.
  again->AddAttr(buzz::QN_TO, sent->GetAttr(buzz::QN_TO));
  again->AddAttr(buzz::QN_TYPE, buzz::STR_SET);
  again->AddElement(new buzz::XmlElement(*session));
  // The message owns the WaitRetry until OnMessage takes it, which checks again that the session
  // has not ended in the meantime.
  session_manager_->signaling_thread()->PostDelayed(delay_ms, this, MSG_WAIT_RETRY,
                                                    new WaitRetry(std::move(again)));
}

}  // namespace cricket
