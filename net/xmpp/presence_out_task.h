// Sends one presence stanza: the account's own presence, a subscription
// request or answer, a room join or a room leave.
#ifndef QUORVANE_NET_XMPP_PRESENCE_OUT_TASK_H_
#define QUORVANE_NET_XMPP_PRESENCE_OUT_TASK_H_

#include <memory>
#include <string>

#include "net/xmpp/jid.h"
#include "net/xmpp/status.h"
#include "net/xmpp/xml_element.h"
#include "net/xmpp/xmpp_task.h"

namespace buzz {

class PresenceOutTask : public XmppTask {
 public:
  explicit PresenceOutTask(talk_base::Task* parent);

  // Each builder replaces the stanza built before; 2 once the task has
  // started, 0 otherwise.
  int PrepareStatus(const Status& status);
  int PrepareSubscription(const Jid& to, bool subscribe);
  int PrepareSubscriptionAnswer(const Jid& to, bool accept);
  int PrepareRoomJoin(const Jid& room_with_nick);
  int PrepareRoomJoinWithHistory(const Jid& room_with_nick, const std::string& seconds);
  int PrepareRoomLeave(const Jid& room_with_nick);

 protected:
  int32_t ProcessStart() override;

 private:
  int Prepare(std::unique_ptr<XmlElement> stanza);

  std::unique_ptr<XmlElement> stanza_;
};

}  // namespace buzz

#endif  // QUORVANE_NET_XMPP_PRESENCE_OUT_TASK_H_
