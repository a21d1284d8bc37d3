// The account's session-stanza router.
#include "net/xmpp/session_manager_task.h"

#include "net/xmpp/session_send_task.h"
#include "net/xmpp/xmpp_client.h"

namespace cricket {

// Carries session stanzas between the XMPP client and the manager: HandleStanza queues those the
// manager claims, ProcessStart delivers them, and SendWatched gives each outgoing one its own
// sender task.
SessionManagerTask::SessionManagerTask(talk_base::Task* parent,
                                       SessionManagerBase* session_manager)
    : XmppTask(parent, buzz::XmppEngine::LEVEL_REQUEST), session_manager_(session_manager) {}

// SessionOutbox drops its task pointer and sender on this signal, so it never calls a destroyed
// task.
SessionManagerTask::~SessionManagerTask() { SignalGone(this); }

// Not for use beside a SessionOutbox, which connects to the same signals: each stanza would go out
// twice.
void SessionManagerTask::AttachToSessionManager() {
  session_manager_->SignalOutgoingMessage.connect(this, &SessionManagerTask::SendSessionStanza);
  session_manager_->SignalRequestSignaling.connect(this, &SessionManagerTask::OnRequestSignaling);
}

bool SessionManagerTask::HandleStanza(const buzz::XmlElement* stanza) {
  if (!session_manager_->IsSessionMessage(stanza)) return false;
  QueueStanza(stanza);
  return true;
}

int32_t SessionManagerTask::ProcessStart() {
  const buzz::XmlElement* stanza = NextStanza();
  // Blocks on an empty queue; otherwise STATE_START below runs this step again for the next
  // stanza.
  if (stanza == nullptr) return STATE_BLOCKED;
  session_manager_->OnIncomingMessage(stanza);
  return STATE_START;
}

bool SessionManagerTask::CanSend() const {
  buzz::XmppClient* client = GetClient();
  return client != nullptr && client->GetState() == buzz::XmppEngine::STATE_OPEN;
}

void SessionManagerTask::SendSessionStanza(const buzz::XmlElement* stanza, const OutgoingStanza&) {
  SendWatched(stanza, nullptr);
}

// Without an open stream |hook| is destroyed uncalled; SessionOutbox learns from that destruction
// that its stanza must wait again.
void SessionManagerTask::SendWatched(const buzz::XmlElement* stanza,
                                     SessionSendTask::FailureHook hook) {
  // A child of the client, not of this task: an answer may still be due
  // when this task goes. Without a client (the task has stopped) nothing
  // can be sent.
  if (!CanSend()) return;
  buzz::XmppClient* client = GetClient();
  auto* sender = new SessionSendTask(client, session_manager_);
  // Set before sending, so no failure can precede the hook.
  sender->set_failure_hook(std::move(hook));
  sender->Send(stanza);
  sender->Start();
}

void SessionManagerTask::OnRequestSignaling() { session_manager_->OnSignalingReady(); }

}  // namespace cricket
