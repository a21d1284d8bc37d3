// Takes every incoming message, classifies it (chat, bot chat, room message
// or subject, error) and reports it; normal messages are reported apart.
#ifndef QUORVANE_NET_XMPP_MESSAGE_PUSH_TASK_H_
#define QUORVANE_NET_XMPP_MESSAGE_PUSH_TASK_H_

#include <string>

#include "net/base/sigslot.h"
#include "net/xmpp/jid.h"
#include "net/xmpp/message_stanzas.h"
#include "net/xmpp/xmpp_task.h"

namespace buzz {

class MessagePushTask : public XmppTask {
 public:
  explicit MessagePushTask(talk_base::Task* parent);

  bool HandleStanza(const XmlElement* stanza) override;

  // Sender, text, kind, whether the message was delivered late, and the
  // seconds since 1970 it was stamped with (0: none readable).
  sigslot::signal5<const Jid&, const std::string&, MessageReceivedType, bool, int64_t>
      SignalMessageReceived;
  // Sender, body, subject.
  sigslot::signal3<const Jid&, const std::string&, const std::string&> SignalNormalMessage;

 protected:
  int32_t ProcessStart() override;
};

}  // namespace buzz

#endif  // QUORVANE_NET_XMPP_MESSAGE_PUSH_TASK_H_
