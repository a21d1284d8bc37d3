// Asks a legacy-network gateway to turn a contact's legacy address into the
// JID under which the gateway presents that contact.
#ifndef QUORVANE_NET_XMPP_GATEWAY_INFO_TASK_H_
#define QUORVANE_NET_XMPP_GATEWAY_INFO_TASK_H_

#include <memory>
#include <string>

#include "net/base/sigslot.h"
#include "net/xmpp/jid.h"
#include "net/xmpp/xml_element.h"
#include "net/xmpp/iq_query_task.h"

namespace buzz {

class GatewayInfoTask : public IqQueryTask {
 public:
  explicit GatewayInfoTask(talk_base::Task* parent);

  // |gateway| is the gateway's JID as text; 2 once the task has started,
  // 0 otherwise.
  int PreparePrompt(const std::string& gateway, const std::string& prompt);

  // "gateway" and a process-wide counter.
  static std::string NextRequestId();

  // The JID the gateway made, as text.
  sigslot::signal1<const std::string&> SignalPromptResult;
  // The refusal's sender, as text.
  sigslot::signal1<const std::string&> SignalPromptError;

 protected:
  void HandleAnswer(const XmlElement& answer) override;
};

}  // namespace buzz

#endif  // QUORVANE_NET_XMPP_GATEWAY_INFO_TASK_H_
