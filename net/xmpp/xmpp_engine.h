// The XMPP stream machine of one connection, without any I/O of its own: it
// is handed the bytes read from the connection, negotiates the stream through
// its login task, dispatches stanzas to the registered handlers, and hands
// everything it sends to an output handler in one block per outermost call.
#ifndef QUORVANE_NET_XMPP_XMPP_ENGINE_H_
#define QUORVANE_NET_XMPP_XMPP_ENGINE_H_

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "net/xmpp/jid.h"
#include "net/xmpp/sasl_handler.h"
#include "net/xmpp/xml_element.h"

namespace buzz {

// Result of the engine's and the client's operations.
enum XmppReturnStatus {
  XMPP_RETURN_OK = 0,
  XMPP_RETURN_BAD_ARGUMENT = 1,
  XMPP_RETURN_BAD_STATE = 2,
};

// Stanza error conditions answered with SendStanzaError; each has its
// condition element, error type and legacy code.
enum XmppStanzaError {
  STANZA_ERROR_BAD_REQUEST = 0,
  STANZA_ERROR_CONFLICT = 1,
  STANZA_ERROR_FEATURE_NOT_IMPLEMENTED = 2,
  STANZA_ERROR_FORBIDDEN = 3,
  STANZA_ERROR_GONE = 4,
  STANZA_ERROR_INTERNAL_SERVER_ERROR = 5,
  STANZA_ERROR_ITEM_NOT_FOUND = 6,
  STANZA_ERROR_JID_MALFORMED = 7,
  STANZA_ERROR_NOT_ACCEPTABLE = 8,
  STANZA_ERROR_NOT_ALLOWED = 9,
  STANZA_ERROR_PAYMENT_REQUIRED = 10,
  STANZA_ERROR_RECIPIENT_UNAVAILABLE = 11,
  STANZA_ERROR_REDIRECT = 12,
  STANZA_ERROR_REGISTRATION_REQUIRED = 13,
  STANZA_ERROR_SERVER_NOT_FOUND = 14,
  STANZA_ERROR_SERVER_TIMEOUT = 15,
  STANZA_ERROR_RESOURCE_CONSTRAINT = 16,
  STANZA_ERROR_SERVICE_UNAVAILABLE = 17,
  STANZA_ERROR_SUBSCRIPTION_REQUIRED = 18,
  STANZA_ERROR_UNDEFINED_CONDITION = 19,
  STANZA_ERROR_UNEXPECTED_REQUEST = 20,
};

// Where the engine's output goes; the XMPP client implements it.
class XmppOutputHandler {
 public:
  virtual ~XmppOutputHandler() = default;
  // One block of bytes for the connection. |loggable| is what a raw-stream
  // log may show of it: the same bytes, or a copy with the credentials of
  // the login replaced.
  virtual void WriteOutput(const char* bytes, size_t length, std::string_view loggable) = 0;
  // Begins TLS with |domain| as the certificate's expected name; false when
  // it could not begin.
  virtual bool StartTls(const std::string& domain) = 0;
  virtual void CloseConnection() = 0;
};

class XmppSessionHandler {
 public:
  virtual ~XmppSessionHandler() = default;
  // The last thing an engine call does: the handler may delete the engine
  // when told that it is closed.
  virtual void OnStateChange(int state) = 0;
};

class XmppStanzaHandler {
 public:
  virtual ~XmppStanzaHandler() = default;
  // True when the handler takes the stanza. The stanza lives only during the
  // call: keep a copy.
  virtual bool HandleStanza(const XmlElement* stanza) = 0;
};

// A pending iq request of SendIq; its address is the cookie.
class XmppIqEntry;
using XmppIqCookie = XmppIqEntry*;

class XmppIqHandler {
 public:
  virtual ~XmppIqHandler() = default;
  virtual void IqResponse(XmppIqCookie cookie, const XmlElement* stanza) = 0;
};

class XmppEngine {
 public:
  enum State {
    STATE_NONE = 0,  // only the client reports it: no engine yet
    STATE_START = 1,
    STATE_OPENING = 2,
    STATE_OPEN = 3,
    STATE_CLOSED = 4,
  };

  // Only the first error counts; every error closes the stream.
  enum Error {
    ERROR_NONE = 0,
    ERROR_MALFORMED_STREAM = 1,
    ERROR_STREAM = 2,
    ERROR_UNEXPECTED_START = 3,
    ERROR_AUTH_REFUSED = 4,
    ERROR_TLS = 5,
    ERROR_AUTH_NOT_POSSIBLE = 6,
    ERROR_BIND = 7,
    ERROR_CONNECTION_CLOSED = 8,
    ERROR_SERVER_CLOSED = 9,
    ERROR_SOCKET = 10,  // the subcode is the socket error
    ERROR_UNASSIGNED = 11,
    ERROR_MISSING_USERNAME = 12,
    ERROR_REGISTRATION = 13,
  };

  // Stanza handler levels: 1 sees every stanza and cannot take it; 2 to 5
  // are tried in order and the first taker ends the dispatch; 0 is never
  // dispatched.
  enum HandlerLevel {
    LEVEL_NONE = 0,
    LEVEL_OBSERVE = 1,
    LEVEL_REQUEST = 2,
    LEVEL_3 = 3,
    LEVEL_PUSH = 4,
    LEVEL_5 = 5,
    LEVEL_COUNT = 6,
  };

  // |register_mode|: register the account in-band before authenticating.
  static std::unique_ptr<XmppEngine> Create(bool register_mode);

  virtual ~XmppEngine() = default;

  // Set-up, allowed in STATE_START only (else XMPP_RETURN_BAD_STATE).
  virtual XmppReturnStatus SetOutputHandler(XmppOutputHandler* handler) = 0;
  virtual XmppReturnStatus SetSessionHandler(XmppSessionHandler* handler) = 0;
  virtual XmppReturnStatus SetUser(const Jid& jid) = 0;
  virtual const Jid& GetUser() = 0;
  // Takes the handler; the engine asks it for the SASL mechanism.
  virtual XmppReturnStatus SetSaslHandler(std::unique_ptr<SaslHandler> handler) = 0;
  virtual XmppReturnStatus SetUseTls(bool use_tls) = 0;
  // |host_name| replaces the user's domain in the stream header, |domain|
  // the name the certificate is checked against; empty keeps the domain.
  virtual XmppReturnStatus SetTlsServer(const std::string& host_name,
                                        const std::string& domain) = 0;
  virtual bool GetUseTls() = 0;
  virtual XmppReturnStatus SetRequestedResource(const std::string& resource) = 0;
  virtual const std::string& GetRequestedResource() = 0;
  // Any state.
  virtual void SetLanguage(const std::string& lang) = 0;

  // The connection is there: the login begins.
  virtual XmppReturnStatus Connect() = 0;
  // Bytes read from the connection, split anywhere.
  virtual XmppReturnStatus HandleInput(const char* bytes, size_t length) = 0;
  // The TLS handshake the engine asked for has completed.
  virtual XmppReturnStatus TlsConnected() = 0;
  // The transport closed: |subcode| 0 for a close without a socket error.
  virtual XmppReturnStatus ConnectionClosed(int subcode) = 0;
  virtual XmppReturnStatus Disconnect() = 0;

  virtual State GetState() = 0;
  // True once a TLS handshake has completed on the stream.
  virtual bool IsEncrypted() = 0;
  virtual Error GetError(int* subcode) = 0;
  // The stream:error element that closed the stream, or null.
  virtual const XmlElement* GetStreamError() = 0;

  virtual XmppReturnStatus AddStanzaHandler(XmppStanzaHandler* handler, HandlerLevel level) = 0;
  // XMPP_RETURN_BAD_ARGUMENT when the handler was not registered.
  virtual XmppReturnStatus RemoveStanzaHandler(XmppStanzaHandler* handler) = 0;

  // The caller keeps |stanza|. During the login the stanza is queued and
  // sent once the session is established.
  virtual XmppReturnStatus SendStanza(const XmlElement* stanza) = 0;
  // Text written unchanged; refused during the login.
  virtual XmppReturnStatus SendRaw(const std::string& text) = 0;
  virtual XmppReturnStatus SendIq(const XmlElement* iq, XmppIqHandler* handler,
                                  XmppIqCookie* cookie) = 0;
  virtual XmppReturnStatus RemoveIqHandler(XmppIqCookie cookie, XmppIqHandler** handler) = 0;
  // Answers |original| with an error stanza; |text| may be empty.
  virtual XmppReturnStatus SendStanzaError(const XmlElement* original, XmppStanzaError code,
                                           const std::string& text) = 0;

  // The full JID the server bound; invalid until the session is open.
  virtual const Jid& FullJid() = 0;
  // "0", "1", ... for the life of the engine.
  virtual std::string NextId() = 0;
};

}  // namespace buzz

#endif  // QUORVANE_NET_XMPP_XMPP_ENGINE_H_
