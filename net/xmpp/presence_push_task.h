// Takes every incoming presence and reports it as a contact's status, a
// subscription request, a room occupant's presence or a failed room join.
#ifndef QUORVANE_NET_XMPP_PRESENCE_PUSH_TASK_H_
#define QUORVANE_NET_XMPP_PRESENCE_PUSH_TASK_H_

#include <string>

#include "net/base/sigslot.h"
#include "net/xmpp/jid.h"
#include "net/xmpp/status.h"
#include "net/xmpp/xmpp_task.h"

namespace buzz {

class PresencePushTask : public XmppTask {
 public:
  explicit PresencePushTask(talk_base::Task* parent);

  bool HandleStanza(const XmlElement* stanza) override;

  sigslot::signal1<const Status&> SignalPresence;
  sigslot::signal1<const Jid&> SignalSubscriptionRequest;
  // A subscription request whose sender says the subscription already
  // exists. The claim is the sender's own word: whoever acts on it (say, by
  // accepting without asking the user) may trust it only when the sender is
  // in the domain of a gateway the user configured, never for other senders.
  sigslot::signal1<const Jid&> SignalSubscriptionRequestKnown;
  sigslot::signal1<const Status&> SignalRoomPresence;
  sigslot::signal3<const Jid&, const std::string&, const std::string&> SignalRoomJoinError;
  sigslot::signal2<const Status&, std::string&> SignalRoomStatusCode;

 protected:
  int32_t ProcessStart() override;
};

}  // namespace buzz

#endif  // QUORVANE_NET_XMPP_PRESENCE_PUSH_TASK_H_
