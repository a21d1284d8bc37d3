// Gateway prompts and their answers.
#include "net/xmpp/gateway_info_task.h"

#include <atomic>

#include "net/xmpp/constants.h"
#include "net/xmpp/service_stanzas.h"

namespace buzz {

GatewayInfoTask::GatewayInfoTask(talk_base::Task* parent)
    : XmppTask(parent, XmppEngine::LEVEL_REQUEST) {}

std::string GatewayInfoTask::NextRequestId() {
  static std::atomic<int> counter{0};
  return "gateway" + std::to_string(counter.fetch_add(1, std::memory_order_relaxed));
}

int GatewayInfoTask::PreparePrompt(const std::string& gateway, const std::string& prompt) {
  if (GetState() != STATE_INIT) return XMPP_RETURN_BAD_STATE;
  to_ = Jid(gateway);
  request_id_ = NextRequestId();
  // A text that is no JID leaves the request without "to": the user's own
  // server answers it.
  request_ = MakeIq(STR_SET, to_.IsValid() ? to_ : EmptyJid, request_id_);
  request_->AddElement(BuildGatewayPrompt(prompt).release());
  return XMPP_RETURN_OK;
}

bool GatewayInfoTask::HandleStanza(const XmlElement* stanza) {
  if (request_id_.empty()) return false;
  bool ours = to_.IsValid() ? MatchResponseIq(stanza, to_, request_id_)
                            : MatchResponseIqStrict(stanza, EmptyJid, request_id_);
  if (!ours) return false;
  QueueStanza(stanza);
  return true;
}

int32_t GatewayInfoTask::ProcessStart() {
  if (!request_ || SendStanza(request_.get()) != XMPP_RETURN_OK) return STATE_ERROR;
  return STATE_RESPONSE;
}

int32_t GatewayInfoTask::ProcessResponse() {
  const XmlElement* answer = NextStanza();
  if (!answer) return STATE_BLOCKED;
  if (answer->GetAttr(QN_TYPE) != STR_RESULT) {
    SignalPromptError(answer->GetAttr(QN_FROM));
    return STATE_DONE;
  }
  std::string text;
  if (ReadGatewayAnswer(*answer, &text)) SignalPromptResult(text);
  return STATE_DONE;
}

}  // namespace buzz
