// Asking a buddy for a folder listing, for an item, or pushing a listing.
#include "fileshare/file_share_out_task.h"

#include <atomic>
#include <string>
#include <utility>

#include "net/xmpp/constants.h"

namespace buzz {

namespace {

// The condition an error answer names ("item-not-found"...); empty when it
// names none.
std::string ErrorCondition(const XmlElement& answer) {
  // Takes the first child of "error" in the stanza namespace, whatever its name, and passes over
  // children in other namespaces.
  const XmlElement* error = answer.FirstNamed(QN_ERROR);
  if (!error) return std::string();
  for (const XmlElement* child = error->FirstElement(); child; child = child->NextElement()) {
    if (child->Name().Namespace() == NS_STANZA) return child->Name().LocalPart();
  }
  return std::string();
}

}  // namespace

FileShareOutTask::FileShareOutTask(talk_base::Task* parent)
    : XmppTask(parent, XmppEngine::LEVEL_REQUEST) {
  set_timeout_seconds(kTimeoutSeconds);
}

std::string FileShareOutTask::NextRequestId() {
  // One counter serves every task in the process, so two requests under way never share an id
  // through it. fetch_add returns the old value, hence the + 1: the first id is "fileshare1".
  // Relaxed order is enough because only the number itself matters.
  static std::atomic<int> counter{0};
  return "fileshare" + std::to_string(counter.fetch_add(1, std::memory_order_relaxed) + 1);
}

int FileShareOutTask::Prepare(const Jid& peer, const std::string& type,
                              std::unique_ptr<XmlElement> query) {
  // Once the task has started, the stanza and the id that answers are matched against must stay as
  // they are.
  if (GetState() != STATE_INIT) return XMPP_RETURN_BAD_STATE;
  // Dropped before the peer is checked: a refused call also discards a request prepared earlier,
  // so ProcessStart finds none and ends in error instead of sending the old one.
  request_.reset();
  if (!peer.IsValid()) return XMPP_RETURN_BAD_ARGUMENT;
  peer_ = peer;
  request_id_ = NextRequestId();
  request_ = MakeIq(type, peer_, request_id_);
  request_->AddElement(query.release());
  return XMPP_RETURN_OK;
}

int FileShareOutTask::RequestList(const Jid& peer, const std::string& path) {
  return Prepare(peer, STR_GET, BuildListRequestQuery(path));
}

int FileShareOutTask::RequestShareItem(const Jid& peer, const std::string& path) {
  return Prepare(peer, STR_GET, BuildShareItemRequestQuery(path));
}

int FileShareOutTask::SendItemList(const Jid& peer,
                                   const std::list<platform::FileFindData>& entries) {
  const int result = Prepare(peer, STR_SET, BuildItemListQuery(entries));
  // Set only when the listing was really prepared; ProcessResponse then ends on whatever answer
  // comes, without a signal.
  if (result == XMPP_RETURN_OK) list_mode_ = true;
  return result;
}

bool FileShareOutTask::HandleStanza(const XmlElement* stanza) {
  // Peer and id must both fit, since several of these tasks can be waiting at once. The stanza is
  // only queued here and is read later in ProcessResponse.
  if (!request_ || !MatchResponseIq(stanza, peer_, request_id_)) return false;
  QueueStanza(stanza);
  return true;
}

int32_t FileShareOutTask::ProcessStart() {
  if (!request_ || SendStanza(request_.get()) != XMPP_RETURN_OK) return STATE_ERROR;
  return STATE_RESPONSE;
}

int32_t FileShareOutTask::ProcessResponse() {
  const XmlElement* answer = NextStanza();
  // No answer is queued yet, so the task waits in this state.
  if (!answer) return STATE_BLOCKED;
  if (answer->GetAttr(QN_TYPE) == STR_ERROR && !list_mode_) {
    SignalError(peer_, "Error", ErrorCondition(*answer));
    return STATE_DONE;
  }
  if (answer->GetAttr(QN_TYPE) != STR_RESULT || list_mode_) return STATE_DONE;
  const XmlElement* query = answer->FirstNamed(QN_FILESHARE_QUERY);
  // A result without a "query" carries no listing: the task ends quietly, with neither signal.
  if (!query) return STATE_DONE;
  if (answer->GetAttr(QN_ID) != request_id_) return STATE_ERROR;
  std::list<SharedItemStrt> files;
  std::list<std::string> folders;
  ReadItemList(*query, &files, &folders);
  const Jid from(answer->GetAttr(QN_FROM));
  // The peer reported is the answer's own "from", not |peer_|. Both lists are locals passed by
  // reference, so a listener must copy what it wants to keep after it returns.
  SignalListResult(from, files, folders);
  return STATE_DONE;
}

int32_t FileShareOutTask::OnTimeout() {
  SignalError(peer_, "Timed Out", "tout");
  return STATE_DONE;
}

}  // namespace buzz
