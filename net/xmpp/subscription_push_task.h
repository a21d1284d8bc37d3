// Acknowledges the roster pushes of the user's server and reports their
// items.
#ifndef QUORVANE_NET_XMPP_SUBSCRIPTION_PUSH_TASK_H_
#define QUORVANE_NET_XMPP_SUBSCRIPTION_PUSH_TASK_H_

#include <string>

#include "net/base/sigslot.h"
#include "net/xmpp/jid.h"
#include "net/xmpp/xmpp_task.h"

namespace buzz {

class SubscriptionPushTask : public XmppTask {
 public:
  explicit SubscriptionPushTask(talk_base::Task* parent);

  bool HandleStanza(const XmlElement* stanza) override;

  // Jid, name, subscription, group; items being removed are not reported
  // here but through SignalRosterItemRemoved.
  sigslot::signal4<const Jid&, const std::string&, const std::string&, const std::string&>
      SignalRosterItem;
  // An item another client of the account took off the roster.
  sigslot::signal1<const Jid&> SignalRosterItemRemoved;
  sigslot::signal0 SignalPushFailed;

 protected:
  int32_t ProcessStart() override;
};

}  // namespace buzz

#endif  // QUORVANE_NET_XMPP_SUBSCRIPTION_PUSH_TASK_H_
