// Gateway registration requests and their answers.
#include "net/xmpp/disco_info_task.h"

#include <atomic>
#include <utility>

#include "net/xmpp/constants.h"
#include "net/xmpp/service_stanzas.h"

namespace buzz {

// Sends one registration request to a gateway and turns its answer into a signal. A Prepare call
// made before the start records what was asked in kind_ and hands the query to the base task,
// which sends it and passes the answer back to HandleAnswer. The recorded kind decides how a
// result is read. An invalid gateway sends nothing and ends in HandleRefusal instead.
DiscoInfoTask::DiscoInfoTask(talk_base::Task* parent) : IqQueryTask(parent, kRefuse) {}

// Relaxed order is enough: ids only have to differ, and the counter guards no other data. The
// first one is disco0.
std::string DiscoInfoTask::NextRequestId() {
  static std::atomic<int> counter{0};
  return "disco" + std::to_string(counter.fetch_add(1, std::memory_order_relaxed));
}

int DiscoInfoTask::Prepare(Kind kind, const Jid& gateway, const std::string& type,
                           std::unique_ptr<XmlElement> query) {
  if (GetState() != STATE_INIT) return XMPP_RETURN_BAD_STATE;
  kind_ = kind;
  return PrepareRequest(type, gateway, &NextRequestId, std::move(query));
}

int DiscoInfoTask::PrepareRegistrationQuery(const Jid& gateway) {
  return Prepare(kRegistrationForm, gateway, STR_GET, BuildRegisterQuery());
}

int DiscoInfoTask::PrepareRegister(const Jid& gateway, const std::string& username,
                                   const std::string& password) {
  // The kind is kept even when the task has started already.
  kind_ = kRegister;
  return Prepare(kRegister, gateway, STR_SET, BuildRegisterFields(username, password));
}

int DiscoInfoTask::PrepareUnregister(const Jid& gateway) {
  return Prepare(kRemove, gateway, STR_SET, BuildRegisterRemove());
}

void DiscoInfoTask::HandleAnswer(const XmlElement& answer) {
  Jid from(answer.GetAttr(QN_FROM));
  if (answer.GetAttr(QN_TYPE) != STR_RESULT) {
    SignalRegistrationError(from);
    return;
  }
  std::string username, password;
  if (kind_ == kRemove) {
    SignalUnregistered(from);
  } else if (kind_ == kRegistrationForm && ReadRegistrationFields(answer, &username, &password)) {
    SignalRegistrationFields(from, username, password);
  } else {
    SignalRegistered(from);
  }
}

// No answer exists here, so listeners get the refused target itself, which is an invalid JID.
void DiscoInfoTask::HandleRefusal() { SignalRegistrationError(to()); }

}  // namespace buzz
