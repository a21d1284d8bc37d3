// Incoming presence, one stanza per step.
#include "net/xmpp/presence_push_task.h"

#include "net/xmpp/constants.h"
#include "net/xmpp/presence_stanzas.h"

namespace buzz {

// Collects incoming presence stanzas and reports them one at a time. HandleStanza claims and
// queues them; ProcessStart has ReadPresence interpret the next one and raises the signal for its
// kind.
PresencePushTask::PresencePushTask(talk_base::Task* parent)
    : XmppTask(parent, XmppEngine::LEVEL_PUSH) {}

bool PresencePushTask::HandleStanza(const XmlElement* stanza) {
  // Returning false leaves stanzas of other names unclaimed by this task.
  if (stanza->Name() != QN_PRESENCE) return false;
  QueueStanza(stanza);
  return true;
}

int32_t PresencePushTask::ProcessStart() {
  const XmlElement* stanza = NextStanza();
  // An empty queue is the only case that blocks the task.
  if (!stanza) return STATE_BLOCKED;
  PresenceEvent event = ReadPresence(*stanza);
  switch (event.kind) {
    case PresenceEvent::kPresence:
      SignalPresence(event.status);
      break;
    case PresenceEvent::kSubscriptionRequest:
      SignalSubscriptionRequest(event.sender);
      break;
    case PresenceEvent::kSubscriptionRequestKnown:
      SignalSubscriptionRequestKnown(event.sender);
      break;
    case PresenceEvent::kRoomPresence:
      SignalRoomPresence(event.status);
      break;
    case PresenceEvent::kRoomStatusCode:
      SignalRoomStatusCode(event.status, event.code);
      break;
    case PresenceEvent::kRoomJoinError:
      SignalRoomJoinError(event.sender, event.text, event.code);
      break;
    case PresenceEvent::kDropped:
      break;
  }
  // Goes on to the next queued stanza, whether or not this one raised a signal.
  return STATE_START;
}

}  // namespace buzz
