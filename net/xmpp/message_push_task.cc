// Incoming messages, one stanza per step.
#include "net/xmpp/message_push_task.h"

#include "net/xmpp/constants.h"

namespace buzz {

// Collects incoming message stanzas and reports them one at a time. HandleStanza only claims and
// queues them; ProcessStart takes the next one, has it classified and raises the matching signal.
MessagePushTask::MessagePushTask(talk_base::Task* parent) : XmppTask(parent, XmppEngine::LEVEL_PUSH) {}

bool MessagePushTask::HandleStanza(const XmlElement* stanza) {
  if (stanza->Name() != QN_MESSAGE) return false;
  QueueStanza(stanza);
  return true;
}

int32_t MessagePushTask::ProcessStart() {
  const XmlElement* stanza = NextStanza();
  if (!stanza) return STATE_BLOCKED;
  ReceivedMessage message = ClassifyMessage(*stanza);
  if (message.report == ReceivedMessage::kReceived) {
    SignalMessageReceived(message.sender, message.text, message.kind, message.delayed,
                          message.delay_stamp);
  } else if (message.report == ReceivedMessage::kNormal) {
    SignalNormalMessage(message.sender, message.body, message.subject);
  }
  // Comes back for the next queued stanza, also after a dropped one; only an empty queue blocks
  // the task.
  return STATE_START;
}

}  // namespace buzz
