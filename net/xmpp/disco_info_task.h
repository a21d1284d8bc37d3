// In-band registration with a legacy-network gateway: fetches the form,
// registers the user's legacy name and password, or removes the
// registration. A gateway that is no valid JID is refused: the request
// would go to the user's own server, where removing the registration
// removes the account.
#ifndef QUORVANE_NET_XMPP_DISCO_INFO_TASK_H_
#define QUORVANE_NET_XMPP_DISCO_INFO_TASK_H_

#include <memory>
#include <string>

#include "net/base/sigslot.h"
#include "net/xmpp/jid.h"
#include "net/xmpp/xml_element.h"
#include "net/xmpp/iq_query_task.h"

namespace buzz {

class DiscoInfoTask : public IqQueryTask {
 public:
  enum Kind { kRegistrationForm = 2, kRegister = 3, kRemove = 4 };

  explicit DiscoInfoTask(talk_base::Task* parent);

  // 2 once the task has started; 1 when |gateway| is no valid JID (the
  // started task then reports a registration error); 0 otherwise.
  int PrepareRegistrationQuery(const Jid& gateway);
  int PrepareRegister(const Jid& gateway, const std::string& username,
                      const std::string& password);
  int PrepareUnregister(const Jid& gateway);

  // "disco" and a process-wide counter.
  static std::string NextRequestId();

  // Each with the answer's sender (the gateway).
  sigslot::signal3<const Jid&, const std::string&, const std::string&> SignalRegistrationFields;
  sigslot::signal1<const Jid&> SignalRegistrationError;
  sigslot::signal1<const Jid&> SignalUnregistered;
  sigslot::signal1<const Jid&> SignalRegistered;

 protected:
  void HandleAnswer(const XmlElement& answer) override;
  void HandleRefusal() override;

 private:
  int Prepare(Kind kind, const Jid& gateway, const std::string& type,
              std::unique_ptr<XmlElement> query);

  Kind kind_ = kRegistrationForm;
};

}  // namespace buzz

#endif  // QUORVANE_NET_XMPP_DISCO_INFO_TASK_H_
