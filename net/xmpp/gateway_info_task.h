// Asks a legacy-network gateway to turn a contact's legacy address into the
// JID under which the gateway presents that contact.
#ifndef QUORVANE_NET_XMPP_GATEWAY_INFO_TASK_H_
#define QUORVANE_NET_XMPP_GATEWAY_INFO_TASK_H_

#include <memory>
#include <string>

#include "net/base/sigslot.h"
#include "net/xmpp/jid.h"
#include "net/xmpp/xml_element.h"
#include "net/xmpp/xmpp_task.h"

namespace buzz {

class GatewayInfoTask : public XmppTask {
 public:
  explicit GatewayInfoTask(talk_base::Task* parent);

  // |gateway| is the gateway's JID as text; 2 once the task has started,
  // 0 otherwise.
  int PreparePrompt(const std::string& gateway, const std::string& prompt);

  // "gateway" and a process-wide counter.
  static std::string NextRequestId();

  bool HandleStanza(const XmlElement* stanza) override;

  const std::string& request_id() const { return request_id_; }

  // The JID the gateway made, as text.
  sigslot::signal1<const std::string&> SignalPromptResult;
  // The refusal's sender, as text.
  sigslot::signal1<const std::string&> SignalPromptError;

 protected:
  int32_t ProcessStart() override;
  int32_t ProcessResponse() override;

 private:
  std::unique_ptr<XmlElement> request_;
  Jid to_;
  std::string request_id_;
};

}  // namespace buzz

#endif  // QUORVANE_NET_XMPP_GATEWAY_INFO_TASK_H_
