// One session stanza on its way out, and its answer.
#include "net/xmpp/session_send_task.h"

#include "net/xmpp/constants.h"
#include "net/xmpp/xmpp_client.h"

namespace cricket {

SessionSendTask::SessionSendTask(talk_base::Task* parent, SessionManagerBase* session_manager)
    : XmppTask(parent, buzz::XmppEngine::LEVEL_REQUEST), session_manager_(session_manager) {
  set_timeout_seconds(kTimeoutSeconds);
}

SessionSendTask::~SessionSendTask() { SignalDone(this); }

void SessionSendTask::Send(const buzz::XmlElement* stanza) {
  stanza_ = std::make_unique<buzz::XmlElement>(*stanza);
  // Only a request waits for an answer; an answer of ours ends once sent,
  // and has no time-out to keep.
  set_timeout_seconds(stanza_->GetAttr(buzz::QN_TYPE) == buzz::STR_SET ? kTimeoutSeconds : 0);
  to_ = buzz::Jid(stanza_->GetAttr(buzz::QN_TO));
  if (stanza_->HasAttr(buzz::QN_ID)) {
    set_task_id(stanza_->GetAttr(buzz::QN_ID));
  } else {
    stanza_->SetAttr(buzz::QN_ID, task_id());
  }
}

bool SessionSendTask::HandleStanza(const buzz::XmlElement* stanza) {
  // Asked of every stanza that reaches the requests' level before the task
  // that takes it: the id first, the addresses only for a likely answer.
  if (!stanza_ || stanza->GetAttr(buzz::QN_ID) != task_id()) return false;
  if (!MatchResponseIqStrict(stanza, to_, task_id())) return false;
  const std::string& type = stanza->GetAttr(buzz::QN_TYPE);
  if (type != buzz::STR_RESULT && type != buzz::STR_ERROR) return false;
  QueueStanza(stanza);
  // One answer is all it waits for.
  StopListening();
  return true;
}

int32_t SessionSendTask::ProcessStart() {
  if (!stanza_) return STATE_DONE;
  SendStanza(stanza_.get());
  if (stanza_->GetAttr(buzz::QN_TYPE) == buzz::STR_SET) return STATE_RESPONSE;
  return STATE_DONE;
}

int32_t SessionSendTask::ProcessResponse() {
  buzz::XmppClient* client = GetClient();
  if (client == nullptr || client->GetState() != buzz::XmppEngine::STATE_OPEN) return STATE_DONE;
  const buzz::XmlElement* answer = NextStanza();
  if (answer == nullptr) return STATE_BLOCKED;
  if (answer->GetAttr(buzz::QN_TYPE) == buzz::STR_RESULT) {
    session_manager_->OnAnsweredSend(stanza_.get());
    return STATE_DONE;
  }
  if (failure_hook_ && failure_hook_(stanza_.get(), answer)) return STATE_DONE;
  session_manager_->OnFailedSend(stanza_.get(), answer);
  return STATE_DONE;
}

int32_t SessionSendTask::OnTimeout() {
  if (!stanza_) return STATE_DONE;
  if (failure_hook_ && failure_hook_(stanza_.get(), nullptr)) return STATE_DONE;
  session_manager_->OnFailedSend(stanza_.get(), nullptr);
  return STATE_DONE;
}

}  // namespace cricket
