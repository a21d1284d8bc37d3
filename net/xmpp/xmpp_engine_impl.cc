// The stream machine: entering and leaving, stream header, dispatch, iq
// bookkeeping and stanza errors.
#include "net/xmpp/xmpp_engine_impl.h"

#include <algorithm>
#include <utility>

#include "net/xmpp/constants.h"
#include "net/xmpp/xml_printer.h"
#include "net/xmpp/xmpp_login_task.h"
#include "platform/socket_error.h"

namespace buzz {

namespace {

// The condition points at a shared QName constant and the two strings are literals, so a row owns
// nothing and can be handed out by reference.
struct StanzaErrorInfo {
  const QName* condition;
  const char* type;
  const char* code;
};

// Indexed by XmppStanzaError.
const StanzaErrorInfo& ErrorInfo(XmppStanzaError code) {
  // The rows carry no key, so their order must follow the enum exactly: STANZA_ERROR_FORBIDDEN is
  // 3 and picks the fourth row, "auth" with "403". A value inserted in the enum needs its row at
  // the same place.
  static const StanzaErrorInfo kInfo[] = {
      {&QN_STANZA_BAD_REQUEST, "modify", "400"},
      {&QN_STANZA_CONFLICT, "cancel", "409"},
      {&QN_STANZA_FEATURE_NOT_IMPLEMENTED, "cancel", "501"},
      {&QN_STANZA_FORBIDDEN, "auth", "403"},
      {&QN_STANZA_GONE, "modify", "302"},
      {&QN_STANZA_INTERNAL_SERVER_ERROR, "wait", "500"},
      {&QN_STANZA_ITEM_NOT_FOUND, "cancel", "404"},
      {&QN_STANZA_JID_MALFORMED, "modify", "400"},
      {&QN_STANZA_NOT_ACCEPTABLE, "cancel", "406"},
      {&QN_STANZA_NOT_ALLOWED, "cancel", "405"},
      {&QN_STANZA_PAYMENT_REQUIRED, "auth", "402"},
      {&QN_STANZA_RECIPIENT_UNAVAILABLE, "wait", "404"},
      {&QN_STANZA_REDIRECT, "modify", "302"},
      {&QN_STANZA_REGISTRATION_REQUIRED, "auth", "407"},
      {&QN_STANZA_REMOTE_SERVER_NOT_FOUND, "cancel", "404"},
      {&QN_STANZA_REMOTE_SERVER_TIMEOUT, "wait", "502"},
      {&QN_STANZA_RESOURCE_CONSTRAINT, "wait", "500"},
      {&QN_STANZA_SERVICE_UNAVAILABLE, "cancel", "503"},
      {&QN_STANZA_SUBSCRIPTION_REQUIRED, "auth", "407"},
      {&QN_STANZA_UNDEFINED_CONDITION, "wait", "500"},
      {&QN_STANZA_UNEXPECTED_REQUEST, "wait", "400"},
  };
  // There is no bounds check here; the code must have passed IsKnownStanzaError first, as in
  // SendStanzaError.
  return kInfo[code];
}

// The upper bound names the last enumerator, 20, which matches the 21 rows of the table. A new
// code after it needs this bound moved together with a new row.
bool IsKnownStanzaError(XmppStanzaError code) { return code >= 0 && code <= STANZA_ERROR_UNEXPECTED_REQUEST; }

}  // namespace

std::unique_ptr<XmppEngine> XmppEngine::Create(bool register_mode) {
  return std::make_unique<XmppEngineImpl>(register_mode);
}

// The parser reports to the parse handler, which is given this engine. The login task exists from
// the start, and its presence is what the other methods test to tell the login from the open
// session.
XmppEngineImpl::XmppEngineImpl(bool register_mode)
    : stanza_parse_handler_(this),
      stanza_parser_(&stanza_parse_handler_),
      login_task_(std::make_unique<XmppLoginTask>(this, register_mode)) {}

XmppEngineImpl::~XmppEngineImpl() = default;

// Remembers the state at entry and counts the nesting. Every call that may write or change the
// state holds one of these for its duration, and the destructor hands the remembered state to
// Leave.
XmppEngineImpl::EnterExit::EnterExit(XmppEngineImpl* engine)
    : engine_(engine), state_(engine->state_) {
  ++engine->engine_entered_;
}

XmppEngineImpl::EnterExit::~EnterExit() { engine_->Leave(state_); }

// Settles what a call has left behind: output first, then the close, then the parser reset, then
// the state report. A SendStanza made by a handler inside HandleInput takes the count from 2 to 1,
// so its bytes stay in output_ until HandleInput itself leaves at 0.
void XmppEngineImpl::Leave(State old_state) {
  --engine_entered_;
  // Compared with the state at this scope's own entry. When a nested call closes the stream, the
  // outer scope finds closing true as well, but output_handler_ is null by then, so the connection
  // is closed once.
  bool closing = state_ != old_state && state_ == STATE_CLOSED;
  bool flushing = closing || engine_entered_ == 0;

  if (output_handler_ && flushing) {
    if (!output_.empty()) {
      // The buffers and the flag are emptied before the handler is called, so a call back into the
      // engine from WriteOutput starts a fresh block and does not touch the one being written.
      std::string block;
      block.swap(output_);
      std::string loggable;
      loggable.swap(log_output_);
      bool hidden = output_has_secret_;
      output_has_secret_ = false;
      output_handler_->WriteOutput(block.data(), block.size(),
                                   hidden ? std::string_view(loggable) : std::string_view(block));
    }
    if (closing) {
      // Forgotten before the call, so that nothing CloseConnection sets off can write or close a
      // second time.
      XmppOutputHandler* handler = output_handler_;
      output_handler_ = nullptr;
      handler->CloseConnection();
    }
  }
  if (closing) {
    // Nothing leaves after a close; what is still collected is dropped.
    output_.clear();
    log_output_.clear();
    output_has_secret_ = false;
  }

  // An inner call stops here: the parser may still be running further up the stack, and the
  // outermost call reports the state.
  if (engine_entered_ != 0) return;
  if (raised_reset_) {
    stanza_parser_.Reset();
    raised_reset_ = false;
  }
  // Only the difference over the whole outermost call is reported: a stream that goes from opening
  // to open to closed within it is announced once, as closed.
  if (session_handler_ && state_ != old_state) {
    // Last: the handler may delete the engine.
    session_handler_->OnStateChange(state_);
  }
}

XmppReturnStatus XmppEngineImpl::SetOutputHandler(XmppOutputHandler* handler) {
  if (state_ != STATE_START) return XMPP_RETURN_BAD_STATE;
  output_handler_ = handler;
  return XMPP_RETURN_OK;
}

XmppReturnStatus XmppEngineImpl::SetSessionHandler(XmppSessionHandler* handler) {
  if (state_ != STATE_START) return XMPP_RETURN_BAD_STATE;
  session_handler_ = handler;
  return XMPP_RETURN_OK;
}

XmppReturnStatus XmppEngineImpl::SetUser(const Jid& jid) {
  if (state_ != STATE_START) return XMPP_RETURN_BAD_STATE;
  user_jid_ = jid;
  return XMPP_RETURN_OK;
}

XmppReturnStatus XmppEngineImpl::SetSaslHandler(std::unique_ptr<SaslHandler> handler) {
  if (state_ != STATE_START) return XMPP_RETURN_BAD_STATE;
  sasl_handler_ = std::move(handler);
  return XMPP_RETURN_OK;
}

XmppReturnStatus XmppEngineImpl::SetUseTls(bool use_tls) {
  if (state_ != STATE_START) return XMPP_RETURN_BAD_STATE;
  tls_wanted_ = use_tls;
  return XMPP_RETURN_OK;
}

XmppReturnStatus XmppEngineImpl::SetTlsServer(const std::string& host_name,
                                              const std::string& domain) {
  if (state_ != STATE_START) return XMPP_RETURN_BAD_STATE;
  tls_server_host_name_ = host_name;
  tls_server_domain_ = domain;
  return XMPP_RETURN_OK;
}

XmppReturnStatus XmppEngineImpl::SetRequestedResource(const std::string& resource) {
  if (state_ != STATE_START) return XMPP_RETURN_BAD_STATE;
  requested_resource_ = resource;
  return XMPP_RETURN_OK;
}

// The state changes inside the scope, so that leaving it reports STATE_OPENING to the session
// handler.
XmppReturnStatus XmppEngineImpl::Connect() {
  if (state_ != STATE_START) return XMPP_RETURN_BAD_STATE;
  EnterExit ee(this);
  state_ = STATE_OPENING;
  if (login_task_) {
    // Nothing has been received yet, so the login task is run without a stanza to take its first
    // step.
    login_task_->IncomingStanza(nullptr, false);
    DeleteFinishedLoginTask();
  }
  return XMPP_RETURN_OK;
}

XmppReturnStatus XmppEngineImpl::HandleInput(const char* bytes, size_t length) {
  if (state_ != STATE_OPENING && state_ != STATE_OPEN) return XMPP_RETURN_BAD_STATE;
  // Taken only when part of the input waits: leaving reports the open
  // state, and a handler may close the stream then and delete the engine.
  std::weak_ptr<int> alive;
  {
    // The inner block makes Leave run before the check below it, since Leave is where the session
    // handler hears of the open state.
    EnterExit ee(this);
    if (tls_pending_ && length > 0) {
      // Until the handshake is done nothing can arrive but its own records,
      // which the socket keeps: these bytes came in clear after the proceed.
      SignalError(ERROR_TLS, 0);
      return XMPP_RETURN_OK;
    }
    stanza_parser_.Parse(bytes, length, false);
    if (holding_input_) alive = alive_;
  }
  // Expired in two cases: no input was held, so the pointer was never set, or the engine was
  // deleted while leaving. Either way no member may be touched any more.
  if (alive.expired()) return XMPP_RETURN_OK;
  ReleaseHeldInput();
  return XMPP_RETURN_OK;
}

// Needs no EnterExit, since neither the state nor the output changes. Clearing tls_pending_ is
// what lets HandleInput accept bytes again.
XmppReturnStatus XmppEngineImpl::TlsConnected() {
  if (!tls_pending_) return XMPP_RETURN_BAD_STATE;
  tls_pending_ = false;
  encrypted_ = true;
  return XMPP_RETURN_OK;
}

XmppReturnStatus XmppEngineImpl::ConnectionClosed(int subcode) {
  if (state_ == STATE_CLOSED) return XMPP_RETURN_OK;
  EnterExit ee(this);
  // A close in the middle of the handshake says so, whatever the socket
  // below could tell.
  if (subcode == 0 && tls_pending_) subcode = platform::SEC_I_CONTEXT_EXPIRED;
  // With subcode 0 outside a handshake the error is ERROR_CONNECTION_CLOSED; the same 0 during one
  // has just become SEC_I_CONTEXT_EXPIRED and is reported as ERROR_SOCKET.
  if (subcode != 0) {
    SignalError(ERROR_SOCKET, subcode);
  } else {
    SignalError(ERROR_CONNECTION_CLOSED, 0);
  }
  return XMPP_RETURN_OK;
}

XmppReturnStatus XmppEngineImpl::Disconnect() {
  if (state_ == STATE_CLOSED) return XMPP_RETURN_OK;
  EnterExit ee(this);
  // The closing tag is written only where the session is open. It still goes out, because Leave
  // flushes the block before it closes the connection. No error is recorded for a close of our
  // own.
  if (state_ == STATE_OPEN) WriteText("</stream:stream>");
  state_ = STATE_CLOSED;
  return XMPP_RETURN_OK;
}

XmppEngine::Error XmppEngineImpl::GetError(int* subcode) {
  if (subcode) *subcode = subcode_;
  return error_code_;
}

XmppReturnStatus XmppEngineImpl::AddStanzaHandler(XmppStanzaHandler* handler,
                                                  HandlerLevel level) {
  if (state_ == STATE_CLOSED) return XMPP_RETURN_BAD_STATE;
  if (!handler || level < LEVEL_NONE || level >= LEVEL_COUNT) return XMPP_RETURN_BAD_ARGUMENT;
  HandlerList& list = stanza_handlers_[level];
  // One handler may be registered several times, on the same or different levels. Each place is
  // kept as a list iterator, which has to stay valid while other entries come and go. An entry at
  // LEVEL_NONE is stored but never walked.
  handler_places_[handler].emplace_back(level, list.insert(list.end(), handler));
  return XMPP_RETURN_OK;
}

// Drops every registration of the handler at once, on all levels.
XmppReturnStatus XmppEngineImpl::RemoveStanzaHandler(XmppStanzaHandler* handler) {
  auto places = handler_places_.find(handler);
  if (places == handler_places_.end()) return XMPP_RETURN_BAD_ARGUMENT;
  for (const auto& [level, it] : places->second) {
    if (walking_handlers_ != 0) {
      // The walk may stand on it.
      *it = nullptr;
      // The emptied entry stays in the list until the outermost WalkHandlers erases it. The
      // handler's record goes right away, so it can be added again during the same walk and gets a
      // new entry.
      handler_holes_.emplace_back(level, it);
    } else {
      stanza_handlers_[level].erase(it);
    }
  }
  handler_places_.erase(places);
  return XMPP_RETURN_OK;
}

XmppReturnStatus XmppEngineImpl::SendStanza(const XmlElement* stanza) {
  if (state_ == STATE_CLOSED) return XMPP_RETURN_BAD_STATE;
  if (!stanza) return XMPP_RETURN_BAD_ARGUMENT;
  EnterExit ee(this);
  // While the login runs the task decides when the stanza goes out; afterwards it is printed
  // straight into the current block.
  if (login_task_) {
    login_task_->OutgoingStanza(stanza);
  } else {
    InternalSendStanza(stanza);
  }
  return XMPP_RETURN_OK;
}

XmppReturnStatus XmppEngineImpl::SendRaw(const std::string& text) {
  if (state_ == STATE_CLOSED || login_task_) return XMPP_RETURN_BAD_STATE;
  EnterExit ee(this);
  WriteText(text);
  return XMPP_RETURN_OK;
}

XmppReturnStatus XmppEngineImpl::SendIq(const XmlElement* iq, XmppIqHandler* handler,
                                        XmppIqCookie* cookie) {
  if (state_ == STATE_CLOSED) return XMPP_RETURN_BAD_STATE;
  if (!handler || !iq || iq->Name() != QN_IQ) return XMPP_RETURN_BAD_ARGUMENT;
  // Only get and set requests are answered by the other side, and the answer is found by its id,
  // so anything else would leave an entry that nothing completes.
  const std::string& type = iq->GetAttr(QN_TYPE);
  if (type != STR_GET && type != STR_SET) return XMPP_RETURN_BAD_ARGUMENT;
  if (!iq->HasAttr(QN_ID)) return XMPP_RETURN_BAD_ARGUMENT;

  std::unique_ptr<XmppIqEntry> entry(
      new XmppIqEntry(iq->GetAttr(QN_ID), iq->GetAttr(QN_TO), handler));
  XmppIqEntry* raw = entry.get();
  // Registered before the request is sent, so that an answer finds its entry however early it is
  // handled.
  iq_entries_.push_back(std::move(entry));
  SendStanza(iq);
  if (cookie) *cookie = raw;
  return XMPP_RETURN_OK;
}

XmppReturnStatus XmppEngineImpl::RemoveIqHandler(XmppIqCookie cookie, XmppIqHandler** handler) {
  // The cookie is only compared as an address and never followed, so passing one whose entry is
  // already gone does not read freed memory.
  auto it = std::find_if(iq_entries_.begin(), iq_entries_.end(),
                         [cookie](const std::unique_ptr<XmppIqEntry>& e) { return e.get() == cookie; });
  if (it == iq_entries_.end()) return XMPP_RETURN_BAD_ARGUMENT;
  if (handler) *handler = (*it)->handler_;
  iq_entries_.erase(it);
  return XMPP_RETURN_OK;
}

// Turns the stanza round: an iq with type "get", id "7", from "a" and to "b" becomes one with type
// "error", id "7" and to "a". It carries copies of the original children, with the error element
// after them.
XmppReturnStatus XmppEngineImpl::SendStanzaError(const XmlElement* original,
                                                 XmppStanzaError code, const std::string& text) {
  if (state_ == STATE_CLOSED) return XMPP_RETURN_BAD_STATE;
  if (!original) return XMPP_RETURN_BAD_ARGUMENT;

  XmlElement reply(original->Name());
  reply.AddAttr(QN_TYPE, STR_ERROR);
  for (const XmlAttr* attr = original->FirstAttr(); attr; attr = attr->NextAttr()) {
    if (attr->Name() == QN_TO || attr->Name() == QN_TYPE) continue;
    if (attr->Name() == QN_FROM) {
      reply.AddAttr(QN_TO, attr->Value());
    } else {
      reply.AddAttr(attr->Name(), attr->Value());
    }
  }
  for (const XmlChild* child = original->FirstChild(); child; child = child->NextChild()) {
    if (child->IsText()) {
      reply.AddText(child->AsText()->Text());
    } else {
      // Copied, because the reply needs a child of its own and the original stays with the caller.
      reply.AddElement(new XmlElement(*child->AsElement()));
    }
  }
  // Guards the table lookup; a code outside the enum gets the mirrored stanza without an error
  // element.
  if (IsKnownStanzaError(code)) {
    const StanzaErrorInfo& info = ErrorInfo(code);
    auto* error = new XmlElement(QN_ERROR);
    error->AddAttr(QN_CODE, info.code);
    error->AddAttr(QN_TYPE, info.type);
    error->AddElement(new XmlElement(*info.condition, true));
    if (!text.empty()) {
      auto* text_element = new XmlElement(QN_STANZA_TEXT, true);
      text_element->AddText(text);
      error->AddElement(text_element);
    }
    reply.AddElement(error);
  }
  SendStanza(&reply);
  return XMPP_RETURN_OK;
}

std::string XmppEngineImpl::NextId() { return std::to_string(next_id_++); }

// Written as text because the element stays open for the life of the stream; Disconnect writes its
// end. Values that come from settings pass through PrintQuotedValue, so that a quote in them
// cannot end the attribute.
void XmppEngineImpl::StartStream(const std::string& domain) {
  const std::string& target = tls_server_host_name_.empty() ? domain : tls_server_host_name_;
  std::ostringstream header;
  header << "<stream:stream to=\"";
  XmlPrinter::PrintQuotedValue(&header, target);
  header << "\" xml:lang=\"";
  XmlPrinter::PrintQuotedValue(&header, lang_.empty() ? std::string("*") : lang_);
  header << "\" version=\"1.0\" xmlns:stream=\"" << NS_STREAM << "\" xmlns=\"" << NS_CLIENT
         << "\">\r\n";
  WriteText(header.str());
}

bool XmppEngineImpl::StartTls(const std::string& domain) {
  if (!output_handler_) return false;
  // Set before the handler is called, so that clear bytes arriving from this point on are refused
  // by HandleInput.
  tls_pending_ = true;
  return output_handler_->StartTls(tls_server_domain_.empty() ? domain : tls_server_domain_);
}

// Acts only while opening, so a bind that follows a close or an earlier bind changes nothing.
// Holding starts here because the block being parsed may go on after the login's last answer: a
// message in the same read waits until the session handler has heard of the open state and could
// register its handlers.
void XmppEngineImpl::SignalBound(const Jid& full_jid) {
  if (state_ != STATE_OPENING) return;
  bound_jid_ = full_jid;
  state_ = STATE_OPEN;
  holding_input_ = true;
}

// Only records the close, and the first error wins. The flush, CloseConnection and the report
// follow in Leave, so this must run inside an EnterExit scope.
void XmppEngineImpl::SignalError(Error code, int subcode) {
  if (state_ == STATE_CLOSED) return;
  state_ = STATE_CLOSED;
  error_code_ = code;
  subcode_ = subcode;
}

void XmppEngineImpl::PrintStanza(std::ostream* out, const XmlElement* stanza) {
  XmlPrinter::PrintXml(out, stanza, XMPP_STREAM_PREFIXES, XMPP_STREAM_PREFIX_COUNT);
}

// With a loggable twin the stanza is printed twice, once for the connection and once for the log.
void XmppEngineImpl::InternalSendStanza(const XmlElement* stanza, const XmlElement* loggable) {
  std::ostringstream text;
  PrintStanza(&text, stanza);
  if (!loggable) {
    WriteText(text.str());
    return;
  }
  std::ostringstream log_text;
  PrintStanza(&log_text, loggable);
  std::string shown = log_text.str();
  WriteText(text.str(), &shown);
}

// The log copy exists only once a block holds a secret. With "A" already collected, a secret "S"
// shown as "X" and then a plain "B", output_ becomes "ASB" and log_output_ "AXB".
void XmppEngineImpl::WriteText(const std::string& text, const std::string* loggable) {
  if (loggable && !output_has_secret_) {
    // From here on this block's log copy differs from what is sent.
    log_output_ = output_;
    output_has_secret_ = true;
  }
  output_ += text;
  if (output_has_secret_) log_output_ += loggable ? *loggable : text;
}

std::string XmppEngineImpl::ChooseBestSaslMechanism(const std::vector<std::string>& mechanisms,
                                                    bool encrypted) {
  if (!sasl_handler_) return std::string();
  return sasl_handler_->ChooseBestSaslMechanism(mechanisms, encrypted);
}

std::unique_ptr<SaslMechanism> XmppEngineImpl::GetSaslMechanism(const std::string& name) {
  if (!sasl_handler_) return nullptr;
  return sasl_handler_->CreateSaslMechanism(name);
}

// Called after the task's own method has returned, so the task is never destroyed while it is
// running. Once it is gone, stanzas go to the registered handlers.
void XmppEngineImpl::DeleteFinishedLoginTask() {
  if (login_task_ && login_task_->IsDone()) login_task_.reset();
}

// True means that the event was queued and the caller must stop. The element is copied, since the
// queue outlives the call that delivered it.
bool XmppEngineImpl::HoldEvent(HeldEvent::Kind kind, const XmlElement* element) {
  if (!holding_input_) return false;
  held_input_.push_back(
      HeldEvent{kind, element ? std::make_unique<XmlElement>(*element) : nullptr});
  return true;
}

void XmppEngineImpl::ReleaseHeldInput() {
  if (!holding_input_) return;
  // Cleared before the replay; otherwise each event would go straight back into the queue through
  // HoldEvent.
  holding_input_ = false;
  std::vector<HeldEvent> held;
  held.swap(held_input_);
  // A handler that closed the stream on hearing that it opened leaves the
  // rest with nowhere to go.
  if (held.empty() || state_ == STATE_CLOSED) return;
  EnterExit ee(this);
  // Replayed in order of arrival through the normal entry points. Should one of them close the
  // stream, the checks in those methods drop the rest.
  for (const HeldEvent& event : held) {
    switch (event.kind) {
      case HeldEvent::Kind::kStart:
        IncomingStart(event.element.get());
        break;
      case HeldEvent::Kind::kStanza:
        IncomingStanza(event.element.get());
        break;
      case HeldEvent::Kind::kEnd:
        IncomingEnd(false);
        break;
      case HeldEvent::Kind::kXmlError:
        IncomingEnd(true);
        break;
    }
  }
}

void XmppEngineImpl::IncomingStart(const XmlElement* stream) {
  if (HoldEvent(HeldEvent::Kind::kStart, stream)) return;
  if (error_code_ != ERROR_NONE || raised_reset_ || state_ == STATE_CLOSED) return;
  // A stream header is expected only during the login; a further one in an open session breaks the
  // protocol.
  if (!login_task_) {
    SignalError(ERROR_MALFORMED_STREAM, 0);
    return;
  }
  login_task_->IncomingStanza(stream, true);
  DeleteFinishedLoginTask();
}

// Observers see the stanza first and their result is ignored. Then the levels from LEVEL_REQUEST
// upwards are asked, each in order of registration, until one handler takes it.
bool XmppEngineImpl::WalkHandlers(const XmlElement* stanza) {
  ++walking_handlers_;
  bool taken = false;
  // A handler added during the walk joins its list's end and is asked too.
  for (XmppStanzaHandler* peeker : stanza_handlers_[LEVEL_OBSERVE]) {
    if (peeker != nullptr) peeker->HandleStanza(stanza);
  }
  for (int level = LEVEL_REQUEST; level < LEVEL_COUNT && !taken; ++level) {
    for (XmppStanzaHandler* handler : stanza_handlers_[level]) {
      if (handler != nullptr && handler->HandleStanza(stanza)) {
        taken = true;
        break;
      }
    }
  }
  // Walks can nest when a handler causes another dispatch, so the holes are erased only by the
  // outermost one, when no loop stands on an entry any more.
  if (--walking_handlers_ == 0) {
    for (const auto& [level, it] : handler_holes_) stanza_handlers_[level].erase(it);
    handler_holes_.clear();
  }
  return taken;
}

void XmppEngineImpl::IncomingStanza(const XmlElement* stanza) {
  if (HoldEvent(HeldEvent::Kind::kStanza, stanza)) return;
  // Once the stream has failed, is closed or waits for a parser reset, what remains of the parsed
  // block is ignored.
  if (error_code_ != ERROR_NONE || raised_reset_ || state_ == STATE_CLOSED) return;

  if (stanza->Name() == QN_STREAM_ERROR) {
    HandleStreamError(stanza);
    return;
  }
  if (login_task_) {
    login_task_->IncomingStanza(stanza, false);
    DeleteFinishedLoginTask();
    return;
  }
  // Answers to our own requests go to the handler that asked and never reach the stanza handlers.
  if (HandleIqResponse(stanza)) return;

  // Handlers may register or unregister while a list is walked: index over
  // the list as it is at each step, past the holes of those that went.
  if (WalkHandlers(stanza)) return;

  // Nobody took it: a request must not go unanswered.
  if (stanza->Name() == QN_IQ) {
    const std::string& type = stanza->GetAttr(QN_TYPE);
    // An error or result is itself an answer; replying to it could make both sides exchange errors
    // without end. Untaken stanzas other than iq are dropped silently.
    if (type != STR_ERROR && type != STR_RESULT) {
      SendStanzaError(stanza, STANZA_ERROR_FEATURE_NOT_IMPLEMENTED, STR_EMPTY);
    }
  }
}

void XmppEngineImpl::IncomingEnd(bool is_error) {
  if (HoldEvent(is_error ? HeldEvent::Kind::kXmlError : HeldEvent::Kind::kEnd, nullptr)) return;
  if (error_code_ != ERROR_NONE || raised_reset_ || state_ == STATE_CLOSED) return;
  SignalError(is_error ? ERROR_MALFORMED_STREAM : ERROR_SERVER_CLOSED, 0);
}

bool XmppEngineImpl::HandleIqResponse(const XmlElement* stanza) {
  if (iq_entries_.empty() || stanza->Name() != QN_IQ) return false;
  const std::string& type = stanza->GetAttr(QN_TYPE);
  if (type != STR_RESULT && type != STR_ERROR) return false;
  if (!stanza->HasAttr(QN_ID)) return false;
  const std::string& id = stanza->GetAttr(QN_ID);
  const std::string& from = stanza->GetAttr(QN_FROM);
  for (auto it = iq_entries_.begin(); it != iq_entries_.end(); ++it) {
    // Both the id and the sender must fit: a request with id "5" sent to "a" is not completed by a
    // result with id "5" from "b", which goes on to the stanza handlers.
    if ((*it)->id_ != id || (*it)->to_ != from) continue;
    // Taken out of the list before the call, so the handler may send or remove other requests
    // freely. The entry lives until the handler returns, so the cookie stays a valid pointer,
    // though RemoveIqHandler no longer finds it.
    std::unique_ptr<XmppIqEntry> entry = std::move(*it);
    iq_entries_.erase(it);
    entry->handler_->IqResponse(entry.get(), stanza);
    return true;
  }
  return false;
}

void XmppEngineImpl::HandleStreamError(const XmlElement* error) {
  if (state_ == STATE_CLOSED) return;
  // A copy, because the stanza ends with the dispatch while GetStreamError is asked later. It is
  // stored before the close, so it is there when the closed state is reported.
  stream_error_ = std::make_unique<XmlElement>(*error);
  SignalError(ERROR_STREAM, 0);
}

}  // namespace buzz
