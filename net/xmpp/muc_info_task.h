// Conference rooms: lists the rooms of a conference service, checks a room,
// or turns a room a join has just created into an instant room. A target
// that is no valid JID is refused, as nobody could be told from the
// service that should answer.
#ifndef QUORVANE_NET_XMPP_MUC_INFO_TASK_H_
#define QUORVANE_NET_XMPP_MUC_INFO_TASK_H_

#include <memory>
#include <string>

#include "net/base/sigslot.h"
#include "net/xmpp/jid.h"
#include "net/xmpp/xml_element.h"
#include "net/xmpp/iq_query_task.h"

namespace buzz {

class MucInfoTask : public IqQueryTask {
 public:
  enum Kind { kRoomCheck = 0, kRoomList = 1, kInstantRoom = 2 };

  explicit MucInfoTask(talk_base::Task* parent);

  // 2 once the task has started; 1 when the target is no valid JID (the
  // started task then reports a room error, but for an instant room); 0
  // otherwise.
  int PrepareInfoQuery(const Jid& room);
  int PrepareItemsQuery(const Jid& service);
  int PrepareInstantRoom(const Jid& room);

  // "multiuc" and a process-wide counter.
  static std::string NextRequestId();

  // The answer's sender and the error's text (empty unless the error element
  // holds only text).
  sigslot::signal2<Jid&, std::string&> SignalRoomError;
  // A room of the list: its JID and name.
  sigslot::signal2<Jid&, std::string&> SignalRoomFound;
  // The room list is complete (after its rooms), or refused: true and the
  // error's text. A list nobody answers ends here too, so that a browsing
  // user is never left waiting for rooms that will not come.
  sigslot::signal2<bool, std::string&> SignalRoomListEnded;
  // The room accepted its instant configuration: it is open to everyone,
  // and takes messages, from now on.
  sigslot::signal1<const Jid&> SignalInstantRoomOpen;

 protected:
  void HandleAnswer(const XmlElement& answer) override;
  void HandleRefusal() override;

 private:
  int Prepare(Kind kind, const Jid& to, const std::string& type,
              std::unique_ptr<XmlElement> query);

  Kind kind_ = kRoomCheck;
};

}  // namespace buzz

#endif  // QUORVANE_NET_XMPP_MUC_INFO_TASK_H_
