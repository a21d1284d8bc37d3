// One outgoing presence.
#include "net/xmpp/presence_out_task.h"

#include <ctime>

#include "net/xmpp/presence_stanzas.h"

namespace buzz {

// Holds one presence stanza until the task runs, then sends it. The public builders differ only in
// the stanza they make and share Prepare, which stores it; ProcessStart sends it and finishes
// without waiting for a reply.
PresenceOutTask::PresenceOutTask(talk_base::Task* parent)
    : XmppTask(parent, XmppEngine::LEVEL_NONE) {}

int PresenceOutTask::Prepare(std::unique_ptr<XmlElement> stanza) {
  // Once the task has started, the new stanza is destroyed with the parameter and the stored one
  // stays.
  if (GetState() != STATE_INIT) return XMPP_RETURN_BAD_STATE;
  stanza_ = std::move(stanza);
  return XMPP_RETURN_OK;
}

int PresenceOutTask::PrepareStatus(const Status& status) {
  // The time is read when the stanza is built, not when it is sent.
  return Prepare(BuildPresence(status, time(nullptr)));
}

int PresenceOutTask::PrepareSubscription(const Jid& to, bool subscribe) {
  return Prepare(BuildSubscription(to, subscribe));
}

int PresenceOutTask::PrepareSubscriptionAnswer(const Jid& to, bool accept) {
  return Prepare(BuildSubscriptionAnswer(to, accept));
}

int PresenceOutTask::PrepareRoomJoin(const Jid& room_with_nick) {
  return Prepare(BuildRoomJoin(room_with_nick));
}

int PresenceOutTask::PrepareRoomJoinWithHistory(const Jid& room_with_nick,
                                                const std::string& seconds) {
  return Prepare(BuildRoomJoinWithHistory(room_with_nick, seconds));
}

int PresenceOutTask::PrepareRoomLeave(const Jid& room_with_nick) {
  return Prepare(BuildRoomLeave(room_with_nick));
}

int32_t PresenceOutTask::ProcessStart() {
  // With no stanza prepared nothing is sent, and the task ends in error.
  if (!stanza_ || SendStanza(stanza_.get()) != XMPP_RETURN_OK) return STATE_ERROR;
  return STATE_DONE;
}

}  // namespace buzz
