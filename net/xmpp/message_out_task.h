// Sends one message stanza: a chat line, a reply of the file-share chat bot
// or a room message.
#ifndef QUORVANE_NET_XMPP_MESSAGE_OUT_TASK_H_
#define QUORVANE_NET_XMPP_MESSAGE_OUT_TASK_H_

#include <memory>
#include <string>

#include "net/xmpp/jid.h"
#include "net/xmpp/xml_element.h"
#include "net/xmpp/xmpp_task.h"

namespace buzz {

class MessageOutTask : public XmppTask {
 public:
  explicit MessageOutTask(talk_base::Task* parent);

  // Each builder replaces the stanza built before; 2 once the task has
  // started, 0 otherwise. Texts are UTF-8.
  int PrepareChat(const Jid& to, const std::string& text);
  int PrepareBotChat(const Jid& to, const std::string& text);
  int PrepareGroupChat(const Jid& room, const std::string& text);

 protected:
  int32_t ProcessStart() override;

 private:
  int Prepare(std::unique_ptr<XmlElement> stanza);

  std::unique_ptr<XmlElement> stanza_;
};

}  // namespace buzz

#endif  // QUORVANE_NET_XMPP_MESSAGE_OUT_TASK_H_
