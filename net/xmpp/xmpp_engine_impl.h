// The engine behind the XmppEngine interface: stream parsing, the login
// task's services, stanza dispatch by level, iq bookkeeping and the output
// that leaves in one block when the outermost call returns.
#ifndef QUORVANE_NET_XMPP_XMPP_ENGINE_IMPL_H_
#define QUORVANE_NET_XMPP_XMPP_ENGINE_IMPL_H_

#include <list>
#include <memory>
#include <sstream>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "net/xmpp/xmpp_engine.h"
#include "net/xmpp/xmpp_stanza_parser.h"

namespace buzz {

class XmppLoginTask;

class XmppIqEntry {
 private:
  friend class XmppEngineImpl;
  XmppIqEntry(const std::string& id, const std::string& to, XmppIqHandler* handler)
      : id_(id), to_(to), handler_(handler) {}

  std::string id_;
  std::string to_;
  XmppIqHandler* handler_;
};

class XmppEngineImpl : public XmppEngine {
 public:
  explicit XmppEngineImpl(bool register_mode);
  ~XmppEngineImpl() override;

  XmppReturnStatus SetOutputHandler(XmppOutputHandler* handler) override;
  XmppReturnStatus SetSessionHandler(XmppSessionHandler* handler) override;
  XmppReturnStatus SetUser(const Jid& jid) override;
  const Jid& GetUser() override { return user_jid_; }
  XmppReturnStatus SetSaslHandler(std::unique_ptr<SaslHandler> handler) override;
  XmppReturnStatus SetUseTls(bool use_tls) override;
  XmppReturnStatus SetTlsServer(const std::string& host_name, const std::string& domain) override;
  bool GetUseTls() override { return tls_wanted_; }
  XmppReturnStatus SetRequestedResource(const std::string& resource) override;
  const std::string& GetRequestedResource() override { return requested_resource_; }
  void SetLanguage(const std::string& lang) override { lang_ = lang; }

  XmppReturnStatus Connect() override;
  XmppReturnStatus HandleInput(const char* bytes, size_t length) override;
  XmppReturnStatus TlsConnected() override;
  XmppReturnStatus ConnectionClosed(int subcode) override;
  XmppReturnStatus Disconnect() override;

  State GetState() override { return state_; }
  bool IsEncrypted() override { return encrypted_; }
  Error GetError(int* subcode) override;
  const XmlElement* GetStreamError() override { return stream_error_.get(); }

  XmppReturnStatus AddStanzaHandler(XmppStanzaHandler* handler, HandlerLevel level) override;
  XmppReturnStatus RemoveStanzaHandler(XmppStanzaHandler* handler) override;

  XmppReturnStatus SendStanza(const XmlElement* stanza) override;
  XmppReturnStatus SendRaw(const std::string& text) override;
  XmppReturnStatus SendIq(const XmlElement* iq, XmppIqHandler* handler,
                          XmppIqCookie* cookie) override;
  XmppReturnStatus RemoveIqHandler(XmppIqCookie cookie, XmppIqHandler** handler) override;
  XmppReturnStatus SendStanzaError(const XmlElement* original, XmppStanzaError code,
                                   const std::string& text) override;

  const Jid& FullJid() override { return bound_jid_; }
  std::string NextId() override;

 private:
  friend class XmppLoginTask;

  // Brackets every operation that can write output or change the state.
  class EnterExit {
   public:
    explicit EnterExit(XmppEngineImpl* engine);
    ~EnterExit();
    EnterExit(const EnterExit&) = delete;
    EnterExit& operator=(const EnterExit&) = delete;

   private:
    XmppEngineImpl* engine_;
    State state_;
  };

  class StanzaParseHandler : public XmppStanzaParseHandler {
   public:
    explicit StanzaParseHandler(XmppEngineImpl* engine) : engine_(engine) {}
    void StartStream(const XmlElement* stream) override { engine_->IncomingStart(stream); }
    void Stanza(const XmlElement* stanza) override { engine_->IncomingStanza(stanza); }
    void EndStream() override { engine_->IncomingEnd(false); }
    void XmlError() override { engine_->IncomingEnd(true); }

   private:
    XmppEngineImpl* engine_;
  };

  // For the login task.
  void StartStream(const std::string& domain);
  // False when TLS could not begin.
  bool StartTls(const std::string& domain);
  void RaiseReset() { raised_reset_ = true; }
  // Whether the input being parsed goes on after the stanza being handled.
  bool InputFollowsCurrentStanza() const { return stanza_parser_.BytesAfterCurrentEvent() > 0; }
  void SignalBound(const Jid& full_jid);
  void SignalError(Error code, int subcode);
  // Prints |stanza| even while the login runs. A |loggable| stand-in is
  // what the raw-stream log shows in its place (it hides credentials).
  void InternalSendStanza(const XmlElement* stanza, const XmlElement* loggable = nullptr);
  std::string ChooseBestSaslMechanism(const std::vector<std::string>& mechanisms,
                                      bool encrypted);
  std::unique_ptr<SaslMechanism> GetSaslMechanism(const std::string& name);

  // From the stanza parser.
  void IncomingStart(const XmlElement* stream);
  void IncomingStanza(const XmlElement* stanza);
  void IncomingEnd(bool is_error);

  // What the parser reported after the session was established, while the
  // session handler has not yet been told that the stream is open.
  struct HeldEvent {
    enum class Kind { kStart, kStanza, kEnd, kXmlError };
    Kind kind;
    std::unique_ptr<XmlElement> element;
  };
  // False when the event was handled as usual.
  bool HoldEvent(HeldEvent::Kind kind, const XmlElement* element);
  // Handles the held events in the order they arrived. May end with the
  // session handler deleting the engine.
  void ReleaseHeldInput();

  bool HandleIqResponse(const XmlElement* stanza);
  void HandleStreamError(const XmlElement* error);
  void DeleteFinishedLoginTask();

  // Appends to the output; |loggable| (when not null) is what the log shows.
  void WriteText(const std::string& text, const std::string* loggable = nullptr);
  void PrintStanza(std::ostream* out, const XmlElement* stanza);
  // The last part of leaving the outermost call; may end with the session
  // handler deleting the engine.
  void Leave(State old_state);

  StanzaParseHandler stanza_parse_handler_;
  XmppStanzaParser stanza_parser_;
  int engine_entered_ = 0;
  Jid user_jid_;
  std::string requested_resource_;
  bool tls_wanted_ = true;
  std::string tls_server_host_name_;
  std::string tls_server_domain_;
  std::unique_ptr<XmppLoginTask> login_task_;
  std::string lang_;
  int next_id_ = 0;
  Jid bound_jid_;
  State state_ = STATE_START;
  bool encrypted_ = false;
  // A TLS handshake was asked for and has not completed yet.
  bool tls_pending_ = false;
  Error error_code_ = ERROR_NONE;
  int subcode_ = 0;
  std::unique_ptr<XmlElement> stream_error_;
  bool raised_reset_ = false;
  XmppOutputHandler* output_handler_ = nullptr;
  XmppSessionHandler* session_handler_ = nullptr;
  // The handlers of each level in the order they came. One that goes while
  // a list is walked leaves a hole (null), removed once no walk is under way:
  // neither a removal nor a walk costs more for the handlers that went before
  // (a burst of answers has a task registered for each, which goes when its
  // answer is sent or heard).
  using HandlerList = std::list<XmppStanzaHandler*>;
  HandlerList stanza_handlers_[LEVEL_COUNT];
  // Where each handler stands, once for each time it came.
  std::unordered_map<XmppStanzaHandler*, std::vector<std::pair<int, HandlerList::iterator>>>
      handler_places_;
  std::vector<std::pair<int, HandlerList::iterator>> handler_holes_;
  int walking_handlers_ = 0;
  // Offers |stanza| to the handlers, level by level; true when one took it.
  bool WalkHandlers(const XmlElement* stanza);
  std::vector<std::unique_ptr<XmppIqEntry>> iq_entries_;
  std::unique_ptr<SaslHandler> sasl_handler_;
  std::string output_;
  // What the log shows of |output_|, kept only while the block holds a
  // credential.
  std::string log_output_;
  bool output_has_secret_ = false;
  // Set when the session is established during an input: the rest of that
  // input waits in |held_input_| until the open state has been reported, so
  // that it reaches the handlers the session handler registers then.
  bool holding_input_ = false;
  std::vector<HeldEvent> held_input_;
  // Expires with the engine: tells a caller whether a report it made has
  // ended with the session handler deleting the engine.
  std::shared_ptr<int> alive_ = std::make_shared<int>(0);
};

}  // namespace buzz

#endif  // QUORVANE_NET_XMPP_XMPP_ENGINE_IMPL_H_
