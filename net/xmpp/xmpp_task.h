// The base of every protocol task of an account: finds the account's client
// up the task tree, registers with its engine at a handler level, keeps the
// stanzas it took until its next step, and sends through the client.
#ifndef QUORVANE_NET_XMPP_XMPP_TASK_H_
#define QUORVANE_NET_XMPP_XMPP_TASK_H_

#include <deque>
#include <memory>
#include <string>

#include "net/base/sigslot.h"
#include "net/xmpp/jid.h"
#include "net/xmpp/qname.h"
#include "net/xmpp/task.h"
#include "net/xmpp/xml_element.h"
#include "net/xmpp/xmpp_engine.h"

namespace buzz {

class XmppClient;

class XmppTask : public talk_base::Task, public XmppStanzaHandler, public sigslot::has_slots {
 public:
  // |parent| is the client or a task under it.
  XmppTask(talk_base::Task* parent, XmppEngine::HandlerLevel level = XmppEngine::LEVEL_NONE);
  ~XmppTask() override;

  // Null once the task has stopped.
  virtual XmppClient* GetClient() const { return client_; }
  std::string task_id() const { return id_; }
  void set_task_id(const std::string& id) { id_ = id; }

  bool HandleStanza(const XmlElement* /*stanza*/) override { return false; }

  // Builders and matchers; they do not depend on the task's state.
  static std::unique_ptr<XmlElement> MakeIq(const std::string& type, const Jid& to,
                                            const std::string& id);
  static std::unique_ptr<XmlElement> MakeIqResult(const XmlElement* request);
  static bool MatchRequestIq(const XmlElement* stanza, const std::string& type,
                             const QName& name);
  static bool MatchResponseIq(const XmlElement* stanza, const Jid& to, const std::string& id);
  // Like MatchResponseIq, but a request sent without "to" (to the user's own
  // server) only matches an answer from the server's domain, the user's bare
  // JID, or one without "from" (the server's own answer).
  bool MatchResponseIqStrict(const XmlElement* stanza, const Jid& to,
                             const std::string& id) const;

 protected:
  // XMPP_RETURN_BAD_STATE once the task has stopped. The caller keeps the
  // element.
  XmppReturnStatus SendStanza(const XmlElement* stanza);
  // Keeps a copy for the next step and wakes the task.
  virtual void QueueStanza(const XmlElement* stanza);
  // The oldest stanza taken, or null; it stays valid until the next call or
  // the end of the task.
  const XmlElement* NextStanza();
  // The task wants no more stanzas (it took the one it waited for); it can
  // still send. Keeps the engine's walks short for the stanzas that follow.
  void StopListening();
  void Stop() override;

 private:
  void StopImpl();

  XmppClient* client_;
  bool listening_ = false;
  std::deque<std::unique_ptr<XmlElement>> stanza_queue_;
  std::unique_ptr<XmlElement> next_stanza_;
  std::string id_;
};

}  // namespace buzz

#endif  // QUORVANE_NET_XMPP_XMPP_TASK_H_
