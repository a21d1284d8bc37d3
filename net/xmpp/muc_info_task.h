// Conference rooms: lists the rooms of a conference service, checks a room,
// or turns a room a join has just created into an instant room.
#ifndef QUORVANE_NET_XMPP_MUC_INFO_TASK_H_
#define QUORVANE_NET_XMPP_MUC_INFO_TASK_H_

#include <memory>
#include <string>

#include "net/base/sigslot.h"
#include "net/xmpp/jid.h"
#include "net/xmpp/xml_element.h"
#include "net/xmpp/xmpp_task.h"

namespace buzz {

class MucInfoTask : public XmppTask {
 public:
  enum Kind { kRoomCheck = 0, kRoomList = 1, kInstantRoom = 2 };

  explicit MucInfoTask(talk_base::Task* parent);

  // 2 once the task has started, 0 otherwise.
  int PrepareInfoQuery(const Jid& room);
  int PrepareItemsQuery(const Jid& service);
  int PrepareInstantRoom(const Jid& room);

  // "multiuc" and a process-wide counter.
  static std::string NextRequestId();

  bool HandleStanza(const XmlElement* stanza) override;

  const std::string& request_id() const { return request_id_; }

  // The answer's sender and the error's text (empty unless the error element
  // holds only text).
  sigslot::signal2<Jid&, std::string&> SignalRoomError;
  // A room of the list: its JID and name.
  sigslot::signal2<Jid&, std::string&> SignalRoomFound;

 protected:
  int32_t ProcessStart() override;
  int32_t ProcessResponse() override;

 private:
  int Prepare(Kind kind, const Jid& to, const std::string& type,
              std::unique_ptr<XmlElement> query);

  std::unique_ptr<XmlElement> request_;
  Kind kind_ = kRoomCheck;
  Jid to_;
  std::string request_id_;
};

}  // namespace buzz

#endif  // QUORVANE_NET_XMPP_MUC_INFO_TASK_H_
