// Gateway registration requests and their answers.
#include "net/xmpp/disco_info_task.h"

#include <atomic>

#include "net/xmpp/constants.h"
#include "net/xmpp/service_stanzas.h"

namespace buzz {

DiscoInfoTask::DiscoInfoTask(talk_base::Task* parent) : XmppTask(parent, XmppEngine::LEVEL_REQUEST) {}

std::string DiscoInfoTask::NextRequestId() {
  static std::atomic<int> counter{0};
  return "disco" + std::to_string(counter.fetch_add(1, std::memory_order_relaxed));
}

int DiscoInfoTask::Prepare(Kind kind, const Jid& gateway, const std::string& type,
                           std::unique_ptr<XmlElement> query) {
  if (GetState() != STATE_INIT) return XMPP_RETURN_BAD_STATE;
  kind_ = kind;
  to_ = gateway;
  request_id_ = NextRequestId();
  request_ = MakeIq(type, gateway, request_id_);
  request_->AddElement(query.release());
  return XMPP_RETURN_OK;
}

int DiscoInfoTask::PrepareRegistrationQuery(const Jid& gateway) {
  return Prepare(kRegistrationForm, gateway, STR_GET, BuildRegisterQuery());
}

int DiscoInfoTask::PrepareRegister(const Jid& gateway, const std::string& username,
                                   const std::string& password) {
  // The kind is kept even when the task has started already.
  kind_ = kRegister;
  return Prepare(kRegister, gateway, STR_SET, BuildRegisterFields(username, password));
}

int DiscoInfoTask::PrepareUnregister(const Jid& gateway) {
  return Prepare(kRemove, gateway, STR_SET, BuildRegisterRemove());
}

bool DiscoInfoTask::HandleStanza(const XmlElement* stanza) {
  // Only the gateway the request went to answers it.
  if (request_id_.empty() || !MatchResponseIq(stanza, to_, request_id_)) return false;
  QueueStanza(stanza);
  return true;
}

int32_t DiscoInfoTask::ProcessStart() {
  if (!request_ || SendStanza(request_.get()) != XMPP_RETURN_OK) return STATE_ERROR;
  return STATE_RESPONSE;
}

int32_t DiscoInfoTask::ProcessResponse() {
  const XmlElement* answer = NextStanza();
  if (!answer) return STATE_BLOCKED;
  Jid from(answer->GetAttr(QN_FROM));
  if (answer->GetAttr(QN_TYPE) != STR_RESULT) {
    SignalRegistrationError(from);
    return STATE_DONE;
  }
  std::string username, password;
  if (kind_ == kRemove) {
    SignalUnregistered(from);
  } else if (kind_ == kRegistrationForm && ReadRegistrationFields(*answer, &username, &password)) {
    SignalRegistrationFields(from, username, password);
  } else {
    SignalRegistered(from);
  }
  return STATE_DONE;
}

}  // namespace buzz
