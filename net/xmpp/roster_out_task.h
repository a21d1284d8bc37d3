// Asks the server for the roster, or adds or removes one roster item, and
// reports the answer.
#ifndef QUORVANE_NET_XMPP_ROSTER_OUT_TASK_H_
#define QUORVANE_NET_XMPP_ROSTER_OUT_TASK_H_

#include <memory>
#include <string>

#include "net/base/sigslot.h"
#include "net/xmpp/jid.h"
#include "net/xmpp/xml_element.h"
#include "net/xmpp/xmpp_task.h"

namespace buzz {

class RosterOutTask : public XmppTask {
 public:
  static constexpr int kTimeoutSeconds = 45;

  explicit RosterOutTask(talk_base::Task* parent);

  // 2 once the task has started, 0 otherwise.
  int PrepareRosterRequest();
  // Adds (|add|) or removes the bare form of |jid|; the answer reports |jid|
  // back unchanged.
  int PrepareItemUpdate(const Jid& jid, bool add);

  // "roster" and a process-wide counter.
  static std::string NextRequestId();

  bool HandleStanza(const XmlElement* stanza) override;

  // Jid, name, subscription, group.
  sigslot::signal4<const Jid&, const std::string&, const std::string&, const std::string&>
      SignalRosterItem;
  sigslot::signal0 SignalRosterComplete;
  sigslot::signal2<const Jid&, bool> SignalItemUpdated;
  sigslot::signal0 SignalRequestFailed;
  sigslot::signal0 SignalAddFailed;

  const std::string& request_id() const { return request_id_; }

 protected:
  int32_t ProcessStart() override;
  int32_t ProcessResponse() override;
  int32_t OnTimeout() override;

 private:
  void ReportAnswer(const XmlElement& answer);

  std::unique_ptr<XmlElement> request_;
  Jid jid_;
  std::string request_id_;
  bool update_ = false;
};

}  // namespace buzz

#endif  // QUORVANE_NET_XMPP_ROSTER_OUT_TASK_H_
