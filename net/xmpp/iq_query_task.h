// The skeleton the iq query tasks share: one request prepared before the
// task starts, sent when it starts, and one answer taken only from the
// address the request went to and read by the subclass.
#ifndef QUORVANE_NET_XMPP_IQ_QUERY_TASK_H_
#define QUORVANE_NET_XMPP_IQ_QUERY_TASK_H_

#include <memory>
#include <string>

#include "net/xmpp/jid.h"
#include "net/xmpp/xml_element.h"
#include "net/xmpp/xmpp_task.h"

namespace buzz {

class IqQueryTask : public XmppTask {
 public:
  bool HandleStanza(const XmlElement* stanza) override;

  const std::string& request_id() const { return request_id_; }

 protected:
  // What a request whose target is no valid JID does.
  enum InvalidTarget {
    // Goes without "to", to the user's own server, which alone may answer.
    kAskOwnServer,
    // Is not sent: the task ends in error when started, after
    // HandleRefusal. An answer from anyone else cannot be told apart.
    kRefuse,
  };

  IqQueryTask(talk_base::Task* parent, InvalidTarget invalid_target);

  // Takes a new id from |next_id| and builds an iq of |type| to |to| holding
  // |query|. XMPP_RETURN_BAD_STATE, with nothing taken or built, once the
  // task has started; XMPP_RETURN_BAD_ARGUMENT when the target is refused.
  int PrepareRequest(const std::string& type, const Jid& to, std::string (*next_id)(),
                     std::unique_ptr<XmlElement> query);

  const Jid& to() const { return to_; }

  // The one answer; raises what it means.
  virtual void HandleAnswer(const XmlElement& answer) = 0;
  // The request was refused before it left.
  virtual void HandleRefusal() {}

  int32_t ProcessStart() override;
  int32_t ProcessResponse() override;

 private:
  const InvalidTarget invalid_target_;
  std::unique_ptr<XmlElement> request_;
  bool refused_ = false;
  Jid to_;
  std::string request_id_;
};

}  // namespace buzz

#endif  // QUORVANE_NET_XMPP_IQ_QUERY_TASK_H_
