// What the signalling tasks need of a session manager: the XMPP library sits
// below the peer-to-peer library, so the tasks talk to the manager through
// this base, which the manager derives from.
#ifndef QUORVANE_NET_XMPP_SESSION_MANAGER_BASE_H_
#define QUORVANE_NET_XMPP_SESSION_MANAGER_BASE_H_

#include <string>

#include "net/base/sigslot.h"
#include "net/xmpp/xml_element.h"

namespace cricket {

// What an outgoing stanza is to its session, handed with it to the way out,
// which keeps order and waiting by it without reading the stanza.
struct OutgoingStanza {
  enum class Kind {
    kOther,
    // A session's opening: the peer hears of the session through it.
    kOpening,
    // A session's terminate or reject: a peer coming back still wants it.
    kLastWord,
  };
  Kind kind = Kind::kOther;
  // The session it belongs to, by its id and its initiator's full JID; both
  // empty for a stanza of no session.
  std::string session_id;
  std::string initiator;
};

class SessionManagerBase {
 public:
  virtual ~SessionManagerBase() = default;

  // Whether |stanza| is a session stanza the manager wants.
  virtual bool IsSessionMessage(const buzz::XmlElement* stanza) = 0;
  virtual void OnIncomingMessage(const buzz::XmlElement* stanza) = 0;
  // A stanza the manager emitted was answered with an error (|error|) or
  // not at all (null).
  virtual void OnFailedSend(const buzz::XmlElement* sent, const buzz::XmlElement* error) = 0;
  // A stanza the manager emitted was answered with a result: the peer has
  // it.
  virtual void OnAnsweredSend(const buzz::XmlElement* sent) = 0;
  // Whoever owns the XMPP link calls this once it can send session stanzas.
  virtual void OnSignalingReady() = 0;

  // A stanza to send and what it is to its session; both belong to the
  // emitter and die when the emission returns.
  sigslot::signal2<const buzz::XmlElement*, const OutgoingStanza&> SignalOutgoingMessage;
  // Some channel below wants candidates exchanged.
  sigslot::signal0 SignalRequestSignaling;
  // A session has ended; it is named by its id and its initiator's full JID.
  sigslot::signal2<const std::string&, const std::string&> SignalSessionEnded;
};

}  // namespace cricket

#endif  // QUORVANE_NET_XMPP_SESSION_MANAGER_BASE_H_
