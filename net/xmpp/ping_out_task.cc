// Keep-alive checks against the user's server.
#include "net/xmpp/ping_out_task.h"

#include "net/xmpp/constants.h"

namespace buzz {

namespace {

// The fixed ids tell the single check from the periodic one.
const char kPingId[] = "pingx";
const char kPeriodicPingId[] = "ping";

// The iq goes to EmptyJid, the same address HandleStanza later passes when it matches the answer.
std::unique_ptr<XmlElement> BuildPing(XmppTask* task, const std::string& id) {
  std::unique_ptr<XmlElement> iq = task->MakeIq(STR_GET, EmptyJid, id);
  iq->AddElement(new XmlElement(QN_GOOGLE_RELAY_QUERY, true));
  return iq;
}

}  // namespace

PingOutTask::PingOutTask(talk_base::Task* parent) : XmppTask(parent, XmppEngine::LEVEL_REQUEST) {
  set_timeout_seconds(kTimeoutSeconds);
}

// Must succeed before the task starts, since ProcessStart ends in error without a request.
int PingOutTask::PreparePing() {
  if (GetState() != STATE_INIT) return XMPP_RETURN_BAD_STATE;
  request_ = BuildPing(this, kPingId);
  return XMPP_RETURN_OK;
}

bool PingOutTask::HandleStanza(const XmlElement* stanza) {
  if (!MatchResponseIqStrict(stanza, EmptyJid, kPingId)) return false;
  QueueStanza(stanza);
  return true;
}

int32_t PingOutTask::ProcessStart() {
  set_timeout_seconds(kTimeoutSeconds);
  if (!request_ || SendStanza(request_.get()) != XMPP_RETURN_OK) return STATE_ERROR;
  return STATE_RESPONSE;
}

// The content of the answer is not looked at; its arrival alone ends the check.
int32_t PingOutTask::ProcessResponse() { return NextStanza() ? STATE_DONE : STATE_BLOCKED; }

int32_t PingOutTask::OnTimeout() {
  SignalTimeout();
  return STATE_DONE;
}

PeriodicPingOutTask::PeriodicPingOutTask(talk_base::Task* parent)
    : XmppTask(parent, XmppEngine::LEVEL_REQUEST) {
  set_timeout_seconds(kProbeSeconds);
}

int PeriodicPingOutTask::PreparePing() {
  if (GetState() != STATE_INIT) return XMPP_RETURN_BAD_STATE;
  // Built once and sent again at every pass through ProcessStart, so the checks all share one id.
  request_ = BuildPing(this, kPeriodicPingId);
  return XMPP_RETURN_OK;
}

bool PeriodicPingOutTask::HandleStanza(const XmlElement* stanza) {
  // The answer to the iq that opens a pause is nobody's business.
  if (!probing_ || !MatchResponseIqStrict(stanza, EmptyJid, kPeriodicPingId)) return false;
  QueueStanza(stanza);
  return true;
}

int32_t PeriodicPingOutTask::ProcessStart() {
  // Each entry switches between check and pause, and this has to come before the time-out is
  // chosen. The flag starts false, so the first entry is a check: by default 15 seconds, then a
  // pause of 180, then 15 again.
  probing_ = !probing_;
  set_timeout_seconds(probing_ ? probe_seconds_ : pause_seconds_);
  if (!request_ || SendStanza(request_.get()) != XMPP_RETURN_OK) return STATE_ERROR;
  return STATE_RESPONSE;
}

int32_t PeriodicPingOutTask::ProcessResponse() {
  // An answer to a check leads back to ProcessStart, which opens the pause. In a pause
  // HandleStanza queues nothing, so the task stays blocked until the time runs out.
  return NextStanza() ? STATE_START : STATE_BLOCKED;
}

int32_t PeriodicPingOutTask::OnTimeout() {
  // The end of a pause is expected and starts the next check; only a check that runs out raises
  // the signal.
  if (!probing_) return STATE_START;
  SignalTimeout();
  return STATE_DONE;
}

}  // namespace buzz
