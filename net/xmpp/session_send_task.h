// Sends one session stanza and, for a "set", waits for its answer, which goes
// back to the session manager: a result, an error answer, or none within the
// time-out.
#ifndef QUORVANE_NET_XMPP_SESSION_SEND_TASK_H_
#define QUORVANE_NET_XMPP_SESSION_SEND_TASK_H_

#include <functional>
#include <memory>

#include "net/base/sigslot.h"
#include "net/xmpp/jid.h"
#include "net/xmpp/session_manager_base.h"
#include "net/xmpp/xmpp_task.h"

namespace cricket {

class SessionSendTask : public buzz::XmppTask {
 public:
  static constexpr int kTimeoutSeconds = 15;

  SessionSendTask(talk_base::Task* parent, SessionManagerBase* session_manager);
  ~SessionSendTask() override;

  // Keeps a copy of |stanza|. A stanza with an id gives the task its id; one
  // without gets the task's id. Only a "set" keeps the time-out: anything
  // else is an answer, which waits for nothing.
  void Send(const buzz::XmlElement* stanza);

  bool HandleStanza(const buzz::XmlElement* stanza) override;

  const buzz::XmlElement* stanza() const { return stanza_.get(); }

  // Asked first about an error answer (|error|) or none (null); true: taken
  // care of, the session manager does not hear of it.
  using FailureHook =
      std::function<bool(const buzz::XmlElement* sent, const buzz::XmlElement* error)>;
  void set_failure_hook(FailureHook hook) { failure_hook_ = std::move(hook); }

  // Raised from the destructor, before anything is freed.
  sigslot::signal1<SessionSendTask*> SignalDone;

 protected:
  int32_t ProcessStart() override;
  int32_t ProcessResponse() override;
  int32_t OnTimeout() override;

 private:
  SessionManagerBase* session_manager_;
  std::unique_ptr<buzz::XmlElement> stanza_;
  // Its "to", which an answer must come from.
  buzz::Jid to_;
  FailureHook failure_hook_;
};

}  // namespace cricket

#endif  // QUORVANE_NET_XMPP_SESSION_SEND_TASK_H_
