// In-band registration with a legacy-network gateway: fetches the form,
// registers the user's legacy name and password, or removes the
// registration.
#ifndef QUORVANE_NET_XMPP_DISCO_INFO_TASK_H_
#define QUORVANE_NET_XMPP_DISCO_INFO_TASK_H_

#include <memory>
#include <string>

#include "net/base/sigslot.h"
#include "net/xmpp/jid.h"
#include "net/xmpp/xml_element.h"
#include "net/xmpp/xmpp_task.h"

namespace buzz {

class DiscoInfoTask : public XmppTask {
 public:
  enum Kind { kRegistrationForm = 2, kRegister = 3, kRemove = 4 };

  explicit DiscoInfoTask(talk_base::Task* parent);

  // 2 once the task has started, 0 otherwise.
  int PrepareRegistrationQuery(const Jid& gateway);
  int PrepareRegister(const Jid& gateway, const std::string& username,
                      const std::string& password);
  int PrepareUnregister(const Jid& gateway);

  // "disco" and a process-wide counter.
  static std::string NextRequestId();

  bool HandleStanza(const XmlElement* stanza) override;

  const std::string& request_id() const { return request_id_; }

  // Each with the answer's sender (the gateway).
  sigslot::signal3<const Jid&, const std::string&, const std::string&> SignalRegistrationFields;
  sigslot::signal1<const Jid&> SignalRegistrationError;
  sigslot::signal1<const Jid&> SignalUnregistered;
  sigslot::signal1<const Jid&> SignalRegistered;

 protected:
  int32_t ProcessStart() override;
  int32_t ProcessResponse() override;

 private:
  int Prepare(Kind kind, const Jid& gateway, const std::string& type,
              std::unique_ptr<XmlElement> query);

  std::unique_ptr<XmlElement> request_;
  Kind kind_ = kRegistrationForm;
  Jid to_;
  std::string request_id_;
};

}  // namespace buzz

#endif  // QUORVANE_NET_XMPP_DISCO_INFO_TASK_H_
