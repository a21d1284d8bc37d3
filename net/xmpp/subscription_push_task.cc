// Roster pushes: answered first, then reported item by item.
#include "net/xmpp/subscription_push_task.h"

#include <memory>

#include "net/xmpp/constants.h"
#include "net/xmpp/roster_stanzas.h"
#include "net/xmpp/xmpp_client.h"

namespace buzz {

SubscriptionPushTask::SubscriptionPushTask(talk_base::Task* parent)
    : XmppTask(parent, XmppEngine::LEVEL_PUSH) {}

bool SubscriptionPushTask::HandleStanza(const XmlElement* stanza) {
  if (!MatchRequestIq(stanza, STR_SET, QN_ROSTER_QUERY)) return false;
  // Only the user's server may change the roster (RFC 6121 2.1.6): a push
  // carries no sender or the account's own bare JID. Anything else is left
  // to the engine, which refuses it.
  if (stanza->HasAttr(QN_FROM)) {
    const XmppClient* client = GetClient();
    Jid from(stanza->GetAttr(QN_FROM));
    if (!client || from != client->BoundJid().ToBare()) return false;
  }
  QueueStanza(stanza);
  return true;
}

int32_t SubscriptionPushTask::ProcessStart() {
  const XmlElement* push = NextStanza();
  if (!push) return STATE_BLOCKED;
  if (push->GetAttr(QN_TYPE) != STR_SET) {
    SignalPushFailed();
    return STATE_DONE;
  }
  const XmlElement* query = push->FirstNamed(QN_ROSTER_QUERY);
  if (!query) return STATE_DONE;
  std::unique_ptr<XmlElement> answer = MakeIqResult(push);
  if (SendStanza(answer.get()) != XMPP_RETURN_OK) return STATE_ERROR;
  for (const XmlElement* item = query->FirstNamed(QN_ROSTER_ITEM); item;
       item = item->NextNamed(QN_ROSTER_ITEM)) {
    RosterItem read = ReadRosterItem(*item);
    if (read.subscription == STR_REMOVE) {
      SignalRosterItemRemoved(read.jid);
      continue;
    }
    SignalRosterItem(read.jid, read.name, read.subscription, read.group);
  }
  return STATE_START;
}

}  // namespace buzz
