// Conference discovery and instant rooms.
#include "net/xmpp/muc_info_task.h"

#include <atomic>

#include "net/xmpp/constants.h"
#include "net/xmpp/service_stanzas.h"

namespace buzz {

MucInfoTask::MucInfoTask(talk_base::Task* parent) : XmppTask(parent, XmppEngine::LEVEL_REQUEST) {}

std::string MucInfoTask::NextRequestId() {
  static std::atomic<int> counter{0};
  return "multiuc" + std::to_string(counter.fetch_add(1, std::memory_order_relaxed));
}

int MucInfoTask::Prepare(Kind kind, const Jid& to, const std::string& type,
                         std::unique_ptr<XmlElement> query) {
  if (GetState() != STATE_INIT) return XMPP_RETURN_BAD_STATE;
  kind_ = kind;
  to_ = to;
  request_id_ = NextRequestId();
  request_ = MakeIq(type, to, request_id_);
  request_->AddElement(query.release());
  return XMPP_RETURN_OK;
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

bool MucInfoTask::HandleStanza(const XmlElement* stanza) {
  // Only the room or service the request went to answers it.
  if (request_id_.empty() || !MatchResponseIq(stanza, to_, request_id_)) return false;
  QueueStanza(stanza);
  return true;
}

int32_t MucInfoTask::ProcessStart() {
  if (!request_ || SendStanza(request_.get()) != XMPP_RETURN_OK) return STATE_ERROR;
  return STATE_RESPONSE;
}

int32_t MucInfoTask::ProcessResponse() {
  const XmlElement* answer = NextStanza();
  if (!answer) return STATE_BLOCKED;
  if (kind_ == kInstantRoom) return STATE_DONE;
  if (answer->GetAttr(QN_TYPE) != STR_RESULT) {
    Jid from(answer->GetAttr(QN_FROM));
    std::string text = ReadErrorText(*answer);
    SignalRoomError(from, text);
    return STATE_DONE;
  }
  if (kind_ == kRoomList) {
    for (auto& [room, name] : ReadRoomList(*answer)) SignalRoomFound(room, name);
  }
  return STATE_DONE;
}

}  // namespace buzz
