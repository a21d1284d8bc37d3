// Gateway prompts and their answers.
#include "net/xmpp/gateway_info_task.h"

#include <atomic>

#include "net/xmpp/constants.h"
#include "net/xmpp/service_stanzas.h"

namespace buzz {

GatewayInfoTask::GatewayInfoTask(talk_base::Task* parent)
    : IqQueryTask(parent, kAskOwnServer) {}

std::string GatewayInfoTask::NextRequestId() {
  static std::atomic<int> counter{0};
  return "gateway" + std::to_string(counter.fetch_add(1, std::memory_order_relaxed));
}

int GatewayInfoTask::PreparePrompt(const std::string& gateway, const std::string& prompt) {
  // A text that is no JID leaves the request without "to": the user's own
  // server answers it.
  return PrepareRequest(STR_SET, Jid(gateway), &NextRequestId, BuildGatewayPrompt(prompt));
}

void GatewayInfoTask::HandleAnswer(const XmlElement& answer) {
  if (answer.GetAttr(QN_TYPE) != STR_RESULT) {
    SignalPromptError(answer.GetAttr(QN_FROM));
    return;
  }
  std::string text;
  if (ReadGatewayAnswer(answer, &text)) SignalPromptResult(text);
}

}  // namespace buzz
