// Relay information: the query, the pushes, and their reports.
#include "net/xmpp/jingle_info_task.h"

#include <memory>

#include "net/xmpp/constants.h"
#include "net/xmpp/service_stanzas.h"
#include "net/xmpp/xmpp_client.h"

namespace buzz {

// Collects relay information from two sources into one queue. QueryNow starts a child task that
// asks the server and puts the answer into this task's queue; HandleStanza adds the server's later
// pushes. ProcessStart reads both the same way and raises SignalRelayInfo.
JingleInfoTask::JingleInfoTask(talk_base::Task* parent) : XmppTask(parent, XmppEngine::LEVEL_PUSH) {}

void JingleInfoTask::QueryNow() {
  // The runner owns started tasks; the child is deleted once it is done.
  auto* query = new JingleInfoGetTask(this);
  query->Start();
}

bool JingleInfoTask::FromOwnServer(const XmlElement& stanza) {
  if (!stanza.HasAttr(QN_FROM)) return true;
  const XmppClient* client = GetClient();
  if (!client) return false;
  const Jid& bound = client->BoundJid();
  Jid from(stanza.GetAttr(QN_FROM));
  return from.BareEquals(bound) || from == Jid(bound.domain());
}

bool JingleInfoTask::HandleStanza(const XmlElement* stanza) {
  if (!MatchRequestIq(stanza, STR_SET, QN_JINGLE_INFO_QUERY)) return false;
  // Checked before queueing, so a stranger's push is neither reported nor acknowledged.
  if (!FromOwnServer(*stanza)) return false;
  QueueStanza(stanza);
  // Every set deserves an answer; the server would otherwise wait for one.
  std::unique_ptr<XmlElement> answer = MakeIqResult(stanza);
  SendStanza(answer.get());
  return true;
}

int32_t JingleInfoTask::ProcessStart() {
  const XmlElement* stanza = NextStanza();
  if (!stanza) return STATE_BLOCKED;
  RelayInfo info;
  if (ReadRelayInfo(*stanza, &info)) {
    SignalRelayInfo(info.token, info.relay_hosts, info.stun_servers);
  }
  // Runs this state again to take the next queued stanza, until the queue is empty and the task
  // blocks. Unreadable information is dropped without a signal.
  return STATE_START;
}

JingleInfoTask::JingleInfoGetTask::JingleInfoGetTask(JingleInfoTask* parent)
    : XmppTask(parent, XmppEngine::LEVEL_REQUEST), info_task_(parent) {}

bool JingleInfoTask::JingleInfoGetTask::HandleStanza(const XmlElement* stanza) {
  if (!MatchResponseIqStrict(stanza, EmptyJid, task_id())) return false;
  if (stanza->GetAttr(QN_TYPE) != STR_RESULT) return false;
  // Goes to the parent's queue, not this task's own, since the parent does the reading.
  info_task_->QueueStanza(stanza);
  // Must be set before the wake-up, because ProcessResponse looks only at this flag to decide
  // whether it is done.
  answered_ = true;
  Wake();
  return true;
}

int32_t JingleInfoTask::JingleInfoGetTask::ProcessStart() {
  std::unique_ptr<XmlElement> query = MakeIq(STR_GET, EmptyJid, task_id());
  query->AddElement(BuildRelayInfoQuery().release());
  if (SendStanza(query.get()) != XMPP_RETURN_OK) return STATE_ERROR;
  return STATE_RESPONSE;
}

int32_t JingleInfoTask::JingleInfoGetTask::ProcessResponse() {
  return answered_ ? STATE_DONE : STATE_BLOCKED;
}

}  // namespace buzz
