// The application side of one kind of session (voice, file sharing): told of
// its sessions' creation and destruction, and the only one that reads and
// writes their descriptions.
#ifndef QUORVANE_NET_P2P_SESSION_CLIENT_H_
#define QUORVANE_NET_P2P_SESSION_CLIENT_H_

#include "net/xmpp/xml_element.h"

namespace cricket {

class Session;

// What a session carries for its client without looking inside.
class SessionDescription {
 public:
  virtual ~SessionDescription() = default;
};

class SessionClient {
 public:
  virtual ~SessionClient() = default;

  // For an incoming session this comes while the session is still in state
  // init, right before the initiate is handed to it.
  virtual void OnSessionCreate(Session* session, bool received_initiate) = 0;
  virtual void OnSessionDestroy(Session* session) = 0;
  // A new description of the client's own kind, or null; the session owns it.
  virtual SessionDescription* CreateSessionDescription(const buzz::XmlElement* element) = 0;
  // A new "description" element; the stanza it goes into owns it.
  virtual buzz::XmlElement* WriteSessionDescription(const SessionDescription* description) = 0;
};

}  // namespace cricket

#endif  // QUORVANE_NET_P2P_SESSION_CLIENT_H_
