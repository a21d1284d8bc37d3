// One outgoing message.
#include "net/xmpp/message_out_task.h"

#include "net/xmpp/message_stanzas.h"

namespace buzz {

// Holds one message stanza until the task runs, then sends it. The builders all pass through
// Prepare, which takes ownership of the stanza; ProcessStart sends it and ends the task without
// waiting for a reply.
MessageOutTask::MessageOutTask(talk_base::Task* parent) : XmppTask(parent, XmppEngine::LEVEL_NONE) {}

int MessageOutTask::Prepare(std::unique_ptr<XmlElement> stanza) {
  if (GetState() != STATE_INIT) return XMPP_RETURN_BAD_STATE;
  stanza_ = std::move(stanza);
  return XMPP_RETURN_OK;
}

int MessageOutTask::PrepareChat(const Jid& to, const std::string& text) {
  return Prepare(BuildChatMessage(to, text));
}

int MessageOutTask::PrepareBotChat(const Jid& to, const std::string& text) {
  return Prepare(BuildBotChatMessage(to, text));
}

int MessageOutTask::PrepareGroupChat(const Jid& room, const std::string& text) {
  return Prepare(BuildGroupChatMessage(room, text));
}

int32_t MessageOutTask::ProcessStart() {
  // Starting with nothing prepared ends in the error state, the same as a failed send.
  if (!stanza_ || SendStanza(stanza_.get()) != XMPP_RETURN_OK) return STATE_ERROR;
  return STATE_DONE;
}

}  // namespace buzz
