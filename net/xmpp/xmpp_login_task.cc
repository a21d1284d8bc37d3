// Stream negotiation, one state per step of the exchange.
#include "net/xmpp/xmpp_login_task.h"

#include <algorithm>
#include <utility>

#include "net/xmpp/constants.h"
#include "net/xmpp/xmpp_engine_impl.h"

namespace buzz {

namespace {

// Carries one login from the first stream header to a bound address, or to the first error, as a
// state machine run by Advance(). The engine hands in one stanza at a time; steps that only send
// run straight on, while steps that need an answer stop until the next stanza. The stream is
// opened afresh after TLS and again after SASL success, and each opening discards the features of
// the one before. Stanzas sent meanwhile are queued and leave once the address is bound. The login
// ends in FINISHED, with either SignalBound() or SignalError() called on the engine.
const char kHidden[] = "[hidden]";

bool IsIq(const XmlElement* element) { return element->Name() == QN_IQ; }

}  // namespace

// Works on a deep copy, so the stanza that goes out keeps its real payload. A stanza with nothing
// to hide comes back as a plain copy.
std::unique_ptr<XmlElement> HideCredentials(const XmlElement& stanza) {
  auto copy = std::make_unique<XmlElement>(stanza);
  const QName& name = copy->Name();
  if (name.Namespace() == NS_SASL && (name == QN_SASL_AUTH || name == QN_SASL_RESPONSE)) {
    // An element without a payload stays empty, so the log still tells "no data sent" from "data
    // hidden".
    if (copy->FirstChild()) copy->SetBodyText(kHidden);
    return copy;
  }
  for (XmlElement* query = copy->FirstNamed(QN_REGISTER_QUERY); query;
       query = query->NextNamed(QN_REGISTER_QUERY)) {
    for (XmlElement* password = query->FirstNamed(QN_REGISTER_PASSWORD); password;
         password = password->NextNamed(QN_REGISTER_PASSWORD)) {
      password->SetBodyText(kHidden);
    }
  }
  return copy;
}

XmppLoginTask::XmppLoginTask(XmppEngineImpl* engine, bool register_mode)
    : engine_(engine), register_mode_(register_mode) {}

XmppLoginTask::~XmppLoginTask() = default;

// The element is only borrowed for the duration of this call. The members are written again after
// Advance(), so the task must outlive whatever the engine does when it is told of success or
// failure.
void XmppLoginTask::IncomingStanza(const XmlElement* element, bool is_start) {
  current_stanza_ = element;
  current_is_start_ = is_start;
  Advance();
  current_stanza_ = nullptr;
  current_is_start_ = false;
}

// Queued stanzas keep their order. Only a successful login flushes them; after Fail() they go away
// with the task unsent.
void XmppLoginTask::OutgoingStanza(const XmlElement* element) {
  queued_stanzas_.push_back(std::make_unique<XmlElement>(*element));
}

// Handing the stanza out once is what stops the loop in Advance(): the next waiting state gets
// null and returns instead of reading the same stanza twice.
const XmlElement* XmppLoginTask::NextStanza() {
  const XmlElement* element = current_stanza_;
  current_stanza_ = nullptr;
  return element;
}

// The state is set first, so IsDone() already holds while the engine handles the error. Callers
// must return without changing state_ again.
void XmppLoginTask::Fail(int code) {
  state_ = FINISHED;
  engine_->SignalError(static_cast<XmppEngine::Error>(code), 0);
}

bool XmppLoginTask::CheckStreamStart(const XmlElement* element) {
  if (element->Name() != QN_STREAM_STREAM) return false;
  if (element->GetAttr(QN_XMLNS) != NS_CLIENT) return false;
  if (element->GetAttr(QN_VERSION) != "1.0") return false;
  if (!element->HasAttr(QN_ID)) return false;
  stream_id_ = element->GetAttr(QN_ID);
  return true;
}

// Reads features_, so it may run only after the features of the current stream have arrived. No
// mechanism list gives an empty result.
std::vector<std::string> XmppLoginTask::OfferedMechanisms() const {
  std::vector<std::string> names;
  const XmlElement* mechanisms = features_->FirstNamed(QN_SASL_MECHANISMS);
  if (!mechanisms) return names;
  for (const XmlElement* mechanism = mechanisms->FirstNamed(QN_SASL_MECHANISM); mechanism;
       mechanism = mechanism->NextNamed(QN_SASL_MECHANISM)) {
    names.push_back(mechanism->BodyText());
  }
  return names;
}

bool XmppLoginTask::StartAuth() {
  if (!features_->FirstNamed(QN_SASL_MECHANISMS)) return false;
  if (register_mode_ && !features_->FirstNamed(QN_FEATURE_REGISTER)) return false;

  // Checked before registering too: without a mechanism to log in with afterwards, no registration
  // is attempted.
  std::string name = engine_->ChooseBestSaslMechanism(OfferedMechanisms(), engine_->IsEncrypted());
  if (name.empty()) return false;
  // The registration request carries the password as it stands, so it goes
  // only where PLAIN could go: SCRAM being usable on a clear stream says
  // nothing about sending the password there.
  if (register_mode_) {
    if (engine_->ChooseBestSaslMechanism({"PLAIN"}, engine_->IsEncrypted()) != "PLAIN") {
      return false;
    }
    name = "REGISTER";
  }

  return StartMechanism(name);
}

// On false nothing was sent and state_ is unchanged; reporting the error is left to the caller.
// Any earlier mechanism is replaced.
bool XmppLoginTask::StartMechanism(const std::string& name) {
  sasl_mechanism_ = engine_->GetSaslMechanism(name);
  if (!sasl_mechanism_) return false;
  std::unique_ptr<XmlElement> start = sasl_mechanism_->StartSaslAuth();
  if (!start) return false;
  // The hidden copy is a temporary that lives until this call returns, so the engine must not keep
  // the pointer.
  engine_->InternalSendStanza(start.get(), HideCredentials(*start).get());
  state_ = AUTH_RUNNING;
  return true;
}

bool XmppLoginTask::PlainMayGo() const {
  const std::vector<std::string> offered = OfferedMechanisms();
  if (std::find(offered.begin(), offered.end(), "PLAIN") == offered.end()) return false;
  // Offering the engine a list of one asks about PLAIN alone; a stronger mechanism in the list
  // could win and hide the answer.
  return engine_->ChooseBestSaslMechanism({"PLAIN"}, engine_->IsEncrypted()) == "PLAIN";
}

void XmppLoginTask::HandleSaslAnswer(const XmlElement* element) {
  // Must come first: after an abort the expected failure only confirms it, and would otherwise be
  // read below as a refused login.
  if (awaiting_abort_answer_) {
    HandleAbortAnswer(element);
    return;
  }
  if (element->Name().Namespace() != NS_SASL) {
    Fail(XmppEngine::ERROR_AUTH_NOT_POSSIBLE);
    return;
  }
  if (element->Name() == QN_SASL_CHALLENGE) {
    std::unique_ptr<XmlElement> answer = sasl_mechanism_->HandleSaslChallenge(element);
    if (!answer) {
      FailSasl();
      return;
    }
    engine_->InternalSendStanza(answer.get(), HideCredentials(*answer).get());
    return;
  }
  if (element->Name() == QN_SASL_SUCCESS) {
    // A mechanism that checks the server (SCRAM) may still say no here: a
    // success is only as good as the server's proof that came with it.
    if (!sasl_mechanism_->HandleSaslSuccess(element)) {
      FailSasl();
      return;
    }
    // With this cleared, the features of the reopened stream lead to REQUEST_BIND rather than to a
    // second authentication.
    auth_needed_ = false;
    state_ = OPEN_STREAM;
    return;
  }
  // Every other element in the SASL namespace ends up here and counts as a failure.
  sasl_mechanism_->HandleSaslFailure(element);
  Fail(element->FirstNamed(QN_MISSING_USERNAME) ? XmppEngine::ERROR_MISSING_USERNAME
                                                : XmppEngine::ERROR_AUTH_REFUSED);
}

void XmppLoginTask::FailSasl() {
  // Only a mechanism that stopped for a reason of ours gives way to PLAIN:
  // a server that refused, or failed to prove it knows the password, gets
  // no second, weaker try.
  if (!sasl_mechanism_->refused() && sasl_mechanism_->declined_by_us() &&
      sasl_mechanism_->GetMechanismName() != "PLAIN" && PlainMayGo()) {
    XmlElement abort(QN_SASL_ABORT, true);
    engine_->InternalSendStanza(&abort, nullptr);
    awaiting_abort_answer_ = true;
    return;
  }
  Fail(sasl_mechanism_->refused() ? XmppEngine::ERROR_AUTH_REFUSED
                                  : XmppEngine::ERROR_AUTH_NOT_POSSIBLE);
}

void XmppLoginTask::HandleAbortAnswer(const XmlElement* element) {
  // The server ends an aborted exchange with a failure; anything else
  // means it did not follow, and the login cannot go on.
  awaiting_abort_answer_ = false;
  if (element->Name() != QN_SASL_FAILURE) {
    Fail(XmppEngine::ERROR_AUTH_NOT_POSSIBLE);
    return;
  }
  if (!StartMechanism("PLAIN")) Fail(XmppEngine::ERROR_AUTH_NOT_POSSIBLE);
}

void XmppLoginTask::HandleRegisterAnswer(const XmlElement* element) {
  // Servers answer a successful registration with an empty result, as
  // in-band registration defines it; a result with the query is fine too.
  if (element->GetAttr(QN_TYPE) != STR_RESULT) {
    Fail(XmppEngine::ERROR_REGISTRATION);
    return;
  }
  // The same stream and features serve again: with the mode cleared, StartAuth() now starts the
  // mechanism it chose instead of REGISTER.
  register_mode_ = false;
  state_ = START_AUTH;
}

void XmppLoginTask::RequestBind() {
  iq_id_ = engine_->NextId();
  XmlElement iq(QN_IQ);
  iq.AddAttr(QN_TYPE, STR_SET);
  iq.AddAttr(QN_ID, iq_id_);
  auto* bind = new XmlElement(QN_BIND_BIND, true);
  const std::string& resource = engine_->GetRequestedResource();
  // With no resource requested the element is left out, and the server picks one.
  if (!resource.empty()) {
    auto* element = new XmlElement(QN_BIND_RESOURCE);
    element->AddText(resource);
    bind->AddElement(element);
  }
  iq.AddElement(bind);
  engine_->InternalSendStanza(&iq);
  state_ = AWAIT_BIND_ANSWER;
}

// A get or set with the same id is a request from the other side, not an answer: if iq_id_ were
// "7", a result or error with id "7" matches, a set with id "7" does not.
bool XmppLoginTask::IsAwaitedAnswer(const XmlElement* element) const {
  if (!IsIq(element) || element->GetAttr(QN_ID) != iq_id_) return false;
  const std::string& type = element->GetAttr(QN_TYPE);
  return type != STR_GET && type != STR_SET;
}

void XmppLoginTask::HandleBindAnswer(const XmlElement* element) {
  const XmlElement* bind = element->FirstElement();
  if (element->GetAttr(QN_TYPE) != STR_RESULT || !bind || bind->Name() != QN_BIND_BIND) {
    Fail(XmppEngine::ERROR_BIND);
    return;
  }
  full_jid_ = Jid(bind->TextNamed(QN_BIND_JID));
  // The bound address must include a resource: "user@host/desk" passes, "user@host" fails the
  // login.
  if (!full_jid_.IsFull()) {
    Fail(XmppEngine::ERROR_BIND);
    return;
  }
  // A server that marks the session optional has it open with the bind; the
  // request would only cost a round trip.
  static const QName kSessionOptional(NS_SESSION, "optional");
  const XmlElement* session = features_ ? features_->FirstNamed(QN_SESSION_SESSION) : nullptr;
  if (session && session->FirstNamed(kSessionOptional)) {
    // The engine learns the address before the queued stanzas go out.
    engine_->SignalBound(full_jid_);
    FlushQueuedStanzas();
    state_ = FINISHED;
    return;
  }
  // A fresh id keeps a repeated bind answer from passing for the session answer.
  iq_id_ = engine_->NextId();
  XmlElement iq(QN_IQ);
  iq.AddAttr(QN_TYPE, STR_SET);
  iq.AddAttr(QN_ID, iq_id_);
  iq.AddElement(new XmlElement(QN_SESSION_SESSION, true));
  engine_->InternalSendStanza(&iq);
  state_ = AWAIT_SESSION_ANSWER;
}

// Nothing may add to the queue during the loop, since growing the vector would invalidate the
// iteration.
void XmppLoginTask::FlushQueuedStanzas() {
  for (const std::unique_ptr<XmlElement>& stanza : queued_stanzas_) {
    engine_->InternalSendStanza(stanza.get());
  }
  queued_stanzas_.clear();
}

// In the switch, break means "go on with the new state" and return means "wait or stop". For
// example, a proceed answer starts TLS, moves to OPEN_STREAM, sends a new header and reaches
// AWAIT_STREAM_START, where NextStanza() gives null and the call ends.
void XmppLoginTask::Advance() {
  for (;;) {
    const XmlElement* element = nullptr;
    switch (state_) {
      case OPEN_STREAM:
        engine_->RaiseReset();
        // What was offered on the previous stream does not hold for the new one; mechanisms may
        // differ once TLS is up.
        features_.reset();
        engine_->StartStream(engine_->GetUser().domain());
        state_ = AWAIT_STREAM_START;
        break;

      case AWAIT_STREAM_START:
        if (!(element = NextStanza())) return;
        if (!current_is_start_ || !CheckStreamStart(element)) {
          Fail(XmppEngine::ERROR_UNEXPECTED_START);
          return;
        }
        state_ = AWAIT_FEATURES;
        return;

      case AWAIT_FEATURES:
        if (!(element = NextStanza())) return;
        if (element->Name() != QN_STREAM_FEATURES) {
          Fail(XmppEngine::ERROR_UNEXPECTED_START);
          return;
        }
        // Copied because later steps, in later calls, still consult the features.
        features_ = std::make_unique<XmlElement>(*element);
        // Either side is enough: an offer is taken up even if TLS was not asked for, and a wish
        // without an offer fails in REQUEST_TLS.
        if (engine_->tls_wanted_ || features_->FirstNamed(QN_TLS_STARTTLS)) {
          state_ = REQUEST_TLS;
        } else {
          state_ = auth_needed_ ? START_AUTH : REQUEST_BIND;
        }
        break;

      case REQUEST_TLS: {
        if (!features_->FirstNamed(QN_TLS_STARTTLS)) {
          Fail(XmppEngine::ERROR_TLS);
          return;
        }
        XmlElement starttls(QN_TLS_STARTTLS, true);
        engine_->InternalSendStanza(&starttls);
        state_ = AWAIT_TLS_ANSWER;
        break;
      }

      case AWAIT_TLS_ANSWER:
        if (!(element = NextStanza())) return;
        if (element->Name() != QN_TLS_PROCEED) {
          Fail(XmppEngine::ERROR_TLS);
          return;
        }
        // The server's next bytes must be its part of the handshake, which
        // cannot begin before ours; anything already here was sent in clear
        // and would otherwise pass for the secured stream.
        if (engine_->InputFollowsCurrentStanza()) {
          Fail(XmppEngine::ERROR_TLS);
          return;
        }
        if (!engine_->StartTls(engine_->GetUser().domain())) {
          Fail(XmppEngine::ERROR_TLS);
          return;
        }
        // The secured stream need not offer STARTTLS again; left true, this would send the next
        // features back to REQUEST_TLS and fail the login.
        engine_->tls_wanted_ = false;
        state_ = OPEN_STREAM;
        break;

      case START_AUTH:
        if (!StartAuth()) {
          Fail(XmppEngine::ERROR_AUTH_NOT_POSSIBLE);
          return;
        }
        break;

      case AUTH_RUNNING:
        if (!(element = NextStanza())) return;
        if (register_mode_) {
          HandleRegisterAnswer(element);
        } else {
          HandleSaslAnswer(element);
        }
        if (state_ == FINISHED) return;
        break;

      case REQUEST_BIND:
        // Both must be offered, even where the session turns out to be optional.
        if (!features_->FirstNamed(QN_BIND_BIND) || !features_->FirstNamed(QN_SESSION_SESSION)) {
          Fail(XmppEngine::ERROR_BIND);
          return;
        }
        RequestBind();
        break;

      case AWAIT_BIND_ANSWER:
        if (!(element = NextStanza())) return;
        // The state is unchanged and the stanza used up, so the next pass returns and keeps
        // waiting.
        if (!IsAwaitedAnswer(element)) break;
        HandleBindAnswer(element);
        if (state_ == FINISHED) return;
        break;

      case AWAIT_SESSION_ANSWER:
        if (!(element = NextStanza())) return;
        if (!IsAwaitedAnswer(element)) break;
        if (element->GetAttr(QN_TYPE) != STR_RESULT) {
          Fail(XmppEngine::ERROR_BIND);
          return;
        }
        engine_->SignalBound(full_jid_);
        FlushQueuedStanzas();
        state_ = FINISHED;
        return;

      case FINISHED:
      default:
        return;
    }
  }
}

}  // namespace buzz
