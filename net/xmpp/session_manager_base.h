// What the signalling tasks need of a session manager: the XMPP library sits
// below the peer-to-peer library, so the tasks talk to the manager through
// this base, which the manager derives from.
#ifndef QUORVANE_NET_XMPP_SESSION_MANAGER_BASE_H_
#define QUORVANE_NET_XMPP_SESSION_MANAGER_BASE_H_

#include <string>

#include "net/base/sigslot.h"
#include "net/xmpp/xml_element.h"

namespace cricket {

class SessionManagerBase {
 public:
  virtual ~SessionManagerBase() = default;

  // Whether |stanza| is a session stanza the manager wants.
  virtual bool IsSessionMessage(const buzz::XmlElement* stanza) = 0;
  virtual void OnIncomingMessage(const buzz::XmlElement* stanza) = 0;
  // A stanza the manager emitted was answered with an error (|error|) or
  // not at all (null).
  virtual void OnFailedSend(const buzz::XmlElement* sent, const buzz::XmlElement* error) = 0;
  // Whoever owns the XMPP link calls this once it can send session stanzas.
  virtual void OnSignalingReady() = 0;

  // A stanza to send; it belongs to the emitter and dies when the emission
  // returns.
  sigslot::signal1<const buzz::XmlElement*> SignalOutgoingMessage;
  // Some channel below wants candidates exchanged.
  sigslot::signal0 SignalRequestSignaling;
  // A session has ended; it is named by its id and its initiator's full JID.
  sigslot::signal2<const std::string&, const std::string&> SignalSessionEnded;
};

}  // namespace cricket

#endif  // QUORVANE_NET_XMPP_SESSION_MANAGER_BASE_H_
