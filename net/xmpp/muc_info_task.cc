// Conference discovery and instant rooms.
#include "net/xmpp/muc_info_task.h"

#include <atomic>
#include <utility>

#include "net/xmpp/constants.h"
#include "net/xmpp/service_stanzas.h"

namespace buzz {

// Sends one query to a conference service or room and turns the outcome into signals. The builders
// go through Prepare, which records the kind and hands the query to the base class. HandleAnswer
// and HandleRefusal then go by that kind to choose the signals.
MucInfoTask::MucInfoTask(talk_base::Task* parent) : IqQueryTask(parent, kRefuse) {}

std::string MucInfoTask::NextRequestId() {
  static std::atomic<int> counter{0};
  // The ids only need to differ, so relaxed ordering is enough: multiuc0, multiuc1 and so on.
  return "multiuc" + std::to_string(counter.fetch_add(1, std::memory_order_relaxed));
}

int MucInfoTask::Prepare(Kind kind, const Jid& to, const std::string& type,
                         std::unique_ptr<XmlElement> query) {
  if (GetState() != STATE_INIT) return XMPP_RETURN_BAD_STATE;
  kind_ = kind;
  return PrepareRequest(type, to, &NextRequestId, std::move(query));
}

int MucInfoTask::PrepareInfoQuery(const Jid& room) {
  return Prepare(kRoomCheck, room, STR_GET, BuildDiscoInfoQuery());
}

int MucInfoTask::PrepareItemsQuery(const Jid& service) {
  return Prepare(kRoomList, service, STR_GET, BuildDiscoItemsQuery());
}

int MucInfoTask::PrepareInstantRoom(const Jid& room) {
  // The kind is kept even when the task has started already.
  kind_ = kInstantRoom;
  return Prepare(kInstantRoom, room, STR_SET, BuildInstantRoomQuery());
}

void MucInfoTask::HandleAnswer(const XmlElement& answer) {
  if (kind_ == kInstantRoom) {
    // Only success is signalled for an instant room; neither an error answer nor a refusal raises
    // anything.
    if (answer.GetAttr(QN_TYPE) == STR_RESULT) SignalInstantRoomOpen(to());
    return;
  }
  if (answer.GetAttr(QN_TYPE) != STR_RESULT) {
    Jid from(answer.GetAttr(QN_FROM));
    std::string text = ReadErrorText(answer);
    SignalRoomError(from, text);
    // A list raises both signals, the room error first and then its end. A room check that
    // succeeds raises none.
    if (kind_ == kRoomList) SignalRoomListEnded(true, text);
    return;
  }
  if (kind_ == kRoomList) {
    for (auto& [room, name] : ReadRoomList(answer)) SignalRoomFound(room, name);
    std::string none;
    SignalRoomListEnded(false, none);
  }
}

void MucInfoTask::HandleRefusal() {
  if (kind_ == kInstantRoom) return;
  // There is no answer to take a sender from, so the address asked stands in for it and the text
  // stays empty.
  Jid target = to();
  std::string text;
  SignalRoomError(target, text);
  if (kind_ == kRoomList) SignalRoomListEnded(true, text);
}

}  // namespace buzz
