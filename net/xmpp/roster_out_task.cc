// Roster requests and item changes.
#include "net/xmpp/roster_out_task.h"

#include <atomic>

#include "net/xmpp/constants.h"
#include "net/xmpp/roster_stanzas.h"

namespace buzz {

RosterOutTask::RosterOutTask(talk_base::Task* parent) : XmppTask(parent, XmppEngine::LEVEL_REQUEST) {
  set_timeout_seconds(kTimeoutSeconds);
}

std::string RosterOutTask::NextRequestId() {
  // Shared by the accounts' threads; ids need only differ within one stream.
  static std::atomic<int> counter{0};
  return "roster" + std::to_string(counter.fetch_add(1, std::memory_order_relaxed));
}

int RosterOutTask::PrepareRosterRequest() {
  if (GetState() != STATE_INIT) return XMPP_RETURN_BAD_STATE;
  request_id_ = NextRequestId();
  request_ = MakeIq(STR_GET, EmptyJid, request_id_);
  request_->AddElement(BuildRosterQuery().release());
  return XMPP_RETURN_OK;
}

int RosterOutTask::PrepareItemUpdate(const Jid& jid, bool add) {
  request_id_ = NextRequestId();
  request_ = MakeIq(STR_SET, EmptyJid, request_id_);
  request_->AddElement(BuildRosterItemUpdate(jid, add).release());
  jid_ = jid;
  update_ = add;
  return XMPP_RETURN_OK;
}

bool RosterOutTask::HandleStanza(const XmlElement* stanza) {
  // The roster lives on the user's own server: an answer from anyone else
  // (another user forging a result with our id) is not ours.
  if (request_id_.empty() || !MatchResponseIqStrict(stanza, EmptyJid, request_id_)) return false;
  QueueStanza(stanza);
  ReportAnswer(*stanza);
  return true;
}

void RosterOutTask::ReportAnswer(const XmlElement& answer) {
  if (answer.GetAttr(QN_TYPE) != STR_RESULT) {
    if (update_) {
      SignalAddFailed();
    } else {
      SignalRequestFailed();
    }
    return;
  }
  const XmlElement* query = answer.FirstNamed(QN_ROSTER_QUERY);
  if (!query) {
    if (jid_.IsValid()) SignalItemUpdated(jid_, update_);
    return;
  }
  for (const XmlElement* item = query->FirstNamed(QN_ROSTER_ITEM); item;
       item = item->NextNamed(QN_ROSTER_ITEM)) {
    RosterItem read = ReadRosterItem(*item);
    SignalRosterItem(read.jid, read.name, read.subscription, read.group);
  }
  SignalRosterComplete();
}

int32_t RosterOutTask::ProcessStart() {
  if (!request_ || SendStanza(request_.get()) != XMPP_RETURN_OK) return STATE_ERROR;
  return STATE_RESPONSE;
}

int32_t RosterOutTask::ProcessResponse() {
  return NextStanza() ? STATE_DONE : STATE_BLOCKED;
}

int32_t RosterOutTask::OnTimeout() {
  SignalRequestFailed();
  return STATE_DONE;
}

}  // namespace buzz
