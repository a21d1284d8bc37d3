// Preparing, sending and answering one iq query.
#include "net/xmpp/iq_query_task.h"

#include "net/xmpp/constants.h"

namespace buzz {

// Carries one iq from preparation to its answer. PrepareRequest builds request_, ProcessStart
// sends it, HandleStanza queues the stanza matching its address and id, and ProcessResponse hands
// that to the subclass. A null request_ means there is nothing to send or match.
IqQueryTask::IqQueryTask(talk_base::Task* parent, InvalidTarget invalid_target)
    : XmppTask(parent, XmppEngine::LEVEL_REQUEST), invalid_target_(invalid_target) {}

int IqQueryTask::PrepareRequest(const std::string& type, const Jid& to, std::string (*next_id)(),
                                std::unique_ptr<XmlElement> query) {
  if (GetState() != STATE_INIT) return XMPP_RETURN_BAD_STATE;
  to_ = to;
  request_id_ = next_id();
  if (!to_.IsValid() && invalid_target_ == kRefuse) {
    // Drops a request prepared earlier, so that a refused target cannot leave the old one to be
    // sent.
    request_.reset();
    refused_ = true;
    return XMPP_RETURN_BAD_ARGUMENT;
  }
  refused_ = false;
  request_ = MakeIq(type, to_.IsValid() ? to_ : EmptyJid, request_id_);
  request_->AddElement(query.release());
  return XMPP_RETURN_OK;
}

bool IqQueryTask::HandleStanza(const XmlElement* stanza) {
  if (!request_) return false;
  // Only the address asked answers; without one, only the user's server.
  const bool ours = to_.IsValid() ? MatchResponseIq(stanza, to_, request_id_)
                                  : MatchResponseIqStrict(stanza, EmptyJid, request_id_);
  if (!ours) return false;
  QueueStanza(stanza);
  return true;
}

int32_t IqQueryTask::ProcessStart() {
  // A task that was never prepared ends in error silently; only a refused target is reported.
  if (!request_) {
    if (refused_) HandleRefusal();
    return STATE_ERROR;
  }
  if (SendStanza(request_.get()) != XMPP_RETURN_OK) return STATE_ERROR;
  return STATE_RESPONSE;
}

int32_t IqQueryTask::ProcessResponse() {
  const XmlElement* answer = NextStanza();
  // Stays blocked until HandleStanza has queued the answer.
  if (!answer) return STATE_BLOCKED;
  HandleAnswer(*answer);
  return STATE_DONE;
}

}  // namespace buzz
