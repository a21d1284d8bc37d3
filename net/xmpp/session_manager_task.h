// Connects a session manager to the account's XMPP client: takes the session
// stanzas the server delivers and hands them to the manager one per step, and
// sends what the manager emits through one SessionSendTask per stanza.
#ifndef QUORVANE_NET_XMPP_SESSION_MANAGER_TASK_H_
#define QUORVANE_NET_XMPP_SESSION_MANAGER_TASK_H_

#include "net/xmpp/session_manager_base.h"
#include "net/xmpp/session_send_task.h"
#include "net/xmpp/xmpp_task.h"

namespace cricket {

class SessionManagerTask : public buzz::XmppTask {
 public:
  SessionManagerTask(talk_base::Task* parent, SessionManagerBase* session_manager);
  ~SessionManagerTask() override;

  // Routes the manager's outgoing stanzas through this task and answers its
  // requests for signalling at once: while this task exists the stream is
  // open.
  void AttachToSessionManager();

  bool HandleStanza(const buzz::XmlElement* stanza) override;

  // Whether the stream is open, so that a stanza sent now goes out.
  bool CanSend() const;
  // Sends one of the manager's stanzas; nothing without an open stream.
  // |hook| (may be empty) hears first of a failure to deliver it.
  void SendSessionStanza(const buzz::XmlElement* stanza, const OutgoingStanza& what);
  void SendWatched(const buzz::XmlElement* stanza, SessionSendTask::FailureHook hook);

  // Raised from the destructor.
  sigslot::signal1<SessionManagerTask*> SignalGone;

 protected:
  int32_t ProcessStart() override;

 private:
  void OnRequestSignaling();

  SessionManagerBase* session_manager_;
};

}  // namespace cricket

#endif  // QUORVANE_NET_XMPP_SESSION_MANAGER_TASK_H_
