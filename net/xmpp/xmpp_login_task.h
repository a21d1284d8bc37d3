// Negotiates one XMPP stream for the engine: stream start, STARTTLS, SASL or
// in-band registration first, resource binding and session. A plain state
// machine driven by the engine's calls; while it exists it takes every
// incoming stanza and queues every stanza the tasks send.
#ifndef QUORVANE_NET_XMPP_XMPP_LOGIN_TASK_H_
#define QUORVANE_NET_XMPP_XMPP_LOGIN_TASK_H_

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "net/xmpp/jid.h"
#include "net/xmpp/sasl_mechanism.h"
#include "net/xmpp/xml_element.h"

namespace buzz {

class XmppEngineImpl;

class XmppLoginTask {
 public:
  enum LoginState : int32_t {
    OPEN_STREAM = 0,
    AWAIT_STREAM_START = 1,
    AWAIT_FEATURES = 2,
    REQUEST_TLS = 3,
    START_AUTH = 4,
    REQUEST_BIND = 5,
    AWAIT_TLS_ANSWER = 6,
    AUTH_RUNNING = 7,
    AWAIT_BIND_ANSWER = 8,
    AWAIT_SESSION_ANSWER = 9,
    FINISHED = 10,
  };

  XmppLoginTask(XmppEngineImpl* engine, bool register_mode);
  ~XmppLoginTask();
  XmppLoginTask(const XmppLoginTask&) = delete;
  XmppLoginTask& operator=(const XmppLoginTask&) = delete;

  bool IsDone() const { return state_ == FINISHED; }
  int32_t state() const { return state_; }
  // |element| null once from Connect, so that the first header goes out.
  void IncomingStanza(const XmlElement* element, bool is_start);
  // Keeps a copy until the session is established.
  void OutgoingStanza(const XmlElement* element);

 private:
  void Advance();
  // The current stanza when there is one; it is handed out once.
  const XmlElement* NextStanza();
  void Fail(int code);
  bool CheckStreamStart(const XmlElement* element);
  bool StartAuth();
  // Sends the first stanza of mechanism |name|; false when it cannot start.
  bool StartMechanism(const std::string& name);
  void HandleSaslAnswer(const XmlElement* element);
  // The mechanism gave up on a challenge or a success.
  void FailSasl();
  // The exchange we aborted is over: PLAIN takes over where it may go.
  void HandleAbortAnswer(const XmlElement* element);
  // PLAIN is offered and may carry the password on this stream.
  bool PlainMayGo() const;
  void HandleRegisterAnswer(const XmlElement* element);
  void RequestBind();
  // False when the stanza is not the answer awaited (it is dropped).
  bool IsAwaitedAnswer(const XmlElement* element) const;
  void HandleBindAnswer(const XmlElement* element);
  void FlushQueuedStanzas();
  std::vector<std::string> OfferedMechanisms() const;

  XmppEngineImpl* engine_;
  bool auth_needed_ = true;
  int32_t state_ = OPEN_STREAM;
  const XmlElement* current_stanza_ = nullptr;
  bool current_is_start_ = false;
  std::string iq_id_;
  std::unique_ptr<XmlElement> features_;
  Jid full_jid_;
  std::string stream_id_;
  std::vector<std::unique_ptr<XmlElement>> queued_stanzas_;
  std::unique_ptr<SaslMechanism> sasl_mechanism_;
  bool register_mode_;
  // We aborted a mechanism and wait for the server's failure before PLAIN.
  bool awaiting_abort_answer_ = false;
};

// A copy of a login stanza fit for a raw-stream log: SASL payloads and
// registration passwords replaced by a marker.
std::unique_ptr<XmlElement> HideCredentials(const XmlElement& stanza);

}  // namespace buzz

#endif  // QUORVANE_NET_XMPP_XMPP_LOGIN_TASK_H_
