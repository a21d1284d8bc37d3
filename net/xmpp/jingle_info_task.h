// Relay information for peer-to-peer sessions: asks the user's server once
// for its STUN servers, relay hosts and relay token, takes the updates the
// server pushes later, and reports each with one signal.
#ifndef QUORVANE_NET_XMPP_JINGLE_INFO_TASK_H_
#define QUORVANE_NET_XMPP_JINGLE_INFO_TASK_H_

#include <string>
#include <vector>

#include "net/base/sigslot.h"
#include "net/base/socket_address.h"
#include "net/xmpp/xmpp_task.h"

namespace buzz {

class JingleInfoTask : public XmppTask {
 public:
  explicit JingleInfoTask(talk_base::Task* parent);

  // Sends the query through a child task; called once, before Start.
  void QueryNow();

  bool HandleStanza(const XmlElement* stanza) override;

  // Relay token, relay host names, STUN server addresses.
  sigslot::signal3<const std::string&, const std::vector<std::string>&,
                   const std::vector<talk_base::SocketAddress>&>
      SignalRelayInfo;

  // The one query; hands its answer to the parent's queue.
  class JingleInfoGetTask : public XmppTask {
   public:
    explicit JingleInfoGetTask(JingleInfoTask* parent);

    bool HandleStanza(const XmlElement* stanza) override;

   protected:
    int32_t ProcessStart() override;
    int32_t ProcessResponse() override;

   private:
    JingleInfoTask* info_task_;
    bool answered_ = false;
  };

 protected:
  int32_t ProcessStart() override;

 private:
  // A push comes from the user's server: no sender, the server's domain, or
  // the account itself (any resource).
  bool FromOwnServer(const XmlElement& stanza);
};

}  // namespace buzz

#endif  // QUORVANE_NET_XMPP_JINGLE_INFO_TASK_H_
