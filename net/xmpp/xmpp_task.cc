// Registration with the engine, the stanza queue, iq builders and matchers.
#include "net/xmpp/xmpp_task.h"

#include "net/xmpp/constants.h"
#include "net/xmpp/xmpp_client.h"

namespace buzz {

// Ties a protocol task to the client above it in the task tree and carries stanzas from the
// engine's callbacks to the task's own steps. The constructor takes an id and registers at the
// given level; with no client above, the task stays unregistered, keeps an empty id and cannot
// send. QueueStanza stores copies and wakes the task, and NextStanza then hands them out oldest
// first. Stopping and destruction share one cleanup, which drops the waiting stanzas and
// unregisters before client_ is cleared.
XmppTask::XmppTask(talk_base::Task* parent, XmppEngine::HandlerLevel level)
    : talk_base::Task(parent), client_(nullptr) {
  talk_base::Task* found = parent ? parent->GetParent(XmppClient::kClientCode) : nullptr;
  client_ = static_cast<XmppClient*>(found);
  if (!client_) return;
  id_ = client_->NextId();
  client_->AddXmppTask(this, level);
  listening_ = true;
}

XmppTask::~XmppTask() { StopImpl(); }

void XmppTask::StopImpl() {
  // The last call, on the empty queue, also frees the stanza handed out before.
  while (NextStanza()) {
  }
  // Must come before client_ is cleared: StopListening needs it to take this handler out of the
  // engine.
  StopListening();
  client_ = nullptr;
}

void XmppTask::StopListening() {
  if (!listening_ || !client_) return;
  listening_ = false;
  client_->RemoveXmppTask(this);
}

void XmppTask::Stop() {
  StopImpl();
  talk_base::Task::Stop();
}

XmppReturnStatus XmppTask::SendStanza(const XmlElement* stanza) {
  if (!client_) return XMPP_RETURN_BAD_STATE;
  return client_->SendStanza(stanza);
}

void XmppTask::QueueStanza(const XmlElement* stanza) {
  // Copied because a parsed stanza lives only during the handler call, while the step runs later.
  stanza_queue_.push_back(std::make_unique<XmlElement>(*stanza));
  Wake();
}

const XmlElement* XmppTask::NextStanza() {
  next_stanza_.reset();
  if (stanza_queue_.empty()) return nullptr;
  next_stanza_ = std::move(stanza_queue_.front());
  stanza_queue_.pop_front();
  return next_stanza_.get();
}

std::unique_ptr<XmlElement> XmppTask::MakeIq(const std::string& type, const Jid& to,
                                             const std::string& id) {
  auto iq = std::make_unique<XmlElement>(QN_IQ);
  if (!type.empty()) iq->AddAttr(QN_TYPE, type);
  if (to != EmptyJid) iq->AddAttr(QN_TO, to.ToString());
  if (!id.empty()) iq->AddAttr(QN_ID, id);
  return iq;
}

// A request without "from" gets an answer without "to"; the id is copied so that the asker can
// pair the two.
std::unique_ptr<XmlElement> XmppTask::MakeIqResult(const XmlElement* request) {
  auto result = std::make_unique<XmlElement>(QN_IQ);
  result->AddAttr(QN_TYPE, STR_RESULT);
  if (request->HasAttr(QN_FROM)) result->AddAttr(QN_TO, request->GetAttr(QN_FROM));
  result->AddAttr(QN_ID, request->GetAttr(QN_ID));
  return result;
}

bool XmppTask::MatchRequestIq(const XmlElement* stanza, const std::string& type,
                              const QName& name) {
  if (stanza->Name() != QN_IQ) return false;
  if (stanza->GetAttr(QN_TYPE) != type) return false;
  return stanza->FirstNamed(name) != nullptr;
}

// The type is not looked at, so an error answer matches as well as a result. With an empty |to|
// the id alone decides, whoever sent the stanza.
bool XmppTask::MatchResponseIq(const XmlElement* stanza, const Jid& to, const std::string& id) {
  if (stanza->Name() != QN_IQ) return false;
  if (stanza->GetAttr(QN_ID) != id) return false;
  if (to == EmptyJid) return true;
  return Jid(stanza->GetAttr(QN_FROM)) == to;
}

bool XmppTask::MatchResponseIqStrict(const XmlElement* stanza, const Jid& to,
                                     const std::string& id) const {
  if (stanza->Name() != QN_IQ) return false;
  if (stanza->GetAttr(QN_ID) != id) return false;
  Jid from(stanza->GetAttr(QN_FROM));
  if (to != EmptyJid) return from == to;
  // The server answers a request to itself without a "from" (it stamps
  // every stanza it relays, so only the server itself can send one).
  if (!stanza->HasAttr(QN_FROM)) return true;
  // A stopped task has no bound JID to compare with, so an answer that names a sender is refused.
  if (!client_) return false;
  const Jid& bound = client_->BoundJid();
  return from == Jid(STR_EMPTY, bound.domain(), STR_EMPTY) || from == bound.ToBare();
}

}  // namespace buzz
