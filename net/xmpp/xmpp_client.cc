// The client task: set-up of the engine, the socket's events into the
// engine, the engine's output into the socket.
#include "net/xmpp/xmpp_client.h"

#include <string.h>

#include <functional>
#include <utility>

#include "net/base/thread.h"
#include "net/xmpp/constants.h"
#include "net/xmpp/plain_sasl_handler.h"
#include "net/xmpp/xmpp_task.h"
#include "platform/socket_error.h"

namespace buzz {

namespace {

// The name given to the stream header (empty: the user's domain) and the
// name the server's certificate is checked against.
struct TlsServerNames {
  std::string host_name;
  std::string domain;
};

TlsServerNames ChooseTlsServerNames(const XmppClientSettings& settings) {
  const ServiceNames& service = GetServiceNames();
  const talk_base::SocketAddress& server = settings.server();
  std::string server_text =
      server.hostname().empty() ? talk_base::SocketAddress::IPToString(server.GetIP())
                                : server.hostname();
  const std::string& host = settings.host();
  if (server_text == service.xmpp_hosts[0] || server_text == service.xmpp_hosts[1]) {
    if (host == service.company_domain || host == service.mail_domain ||
        host == service.alt_mail_domain) {
      return {std::string(), host};
    }
    // A domain the service hosts: its certificate names the service.
    return {host, service.xmpp_hosts[0]};
  }
  return {host, server_text};
}

// Started when the stream closes, so that it is stepped after every task
// that took a stanza before the close and has yet to handle it; then it lets
// the client finish (whose stop aborts those tasks).
class CloseSettleTask : public talk_base::Task {
 public:
  CloseSettleTask(talk_base::Task* parent, std::function<void()> settle)
      : talk_base::Task(parent), settle_(std::move(settle)) {}

 protected:
  int32_t ProcessStart() override {
    settle_();
    return STATE_DONE;
  }

 private:
  std::function<void()> settle_;
};

}  // namespace

class XmppClient::Private : public sigslot::has_slots,
                            public talk_base::MessageHandler,
                            public XmppSessionHandler,
                            public XmppOutputHandler {
 public:
  explicit Private(XmppClient* client) : client_(client) {}

  ~Private() override {
    // The socket raises its close while it dies; nobody listens any more.
    disconnect_all();
    pre_auth_.reset();
    engine_.reset();
    socket_.reset();
  }

  // XmppSessionHandler
  void OnStateChange(int state) override {
    if (state != XmppEngine::STATE_CLOSED) {
      client_->SignalStateChange(static_cast<XmppEngine::State>(state));
      client_->Wake();
      return;
    }
    client_->EnsureClosed();
    // The client's stop aborts its tasks, and with them the stanzas they
    // took before the close and have not handled yet (a last message).
    if (client_->IsDone()) return;
    (new CloseSettleTask(client_, [this] {
      close_settled_ = true;
      client_->Wake();
    }))->Start();
  }

  // XmppOutputHandler
  void WriteOutput(const char* bytes, size_t length, std::string_view loggable) override {
    client_->SignalLogOutput(loggable.data(), static_cast<int>(loggable.size()));
    socket_->Write(bytes, length);
  }

  bool StartTls(const std::string& domain) override { return socket_->StartTls(domain); }

  void CloseConnection() override { socket_->Close(); }

  // Socket events.
  void OnSocketConnected() { engine_->Connect(); }

  void OnSocketTlsConnected() { engine_->TlsConnected(); }

  // A server that keeps sending (a peer's burst relayed to us) must not keep
  // the thread to this loop: past a turn's worth of input, the rest is read
  // in a later turn, after what the thread has queued meanwhile (a share's
  // stream, a call's signalling, timers).
  static constexpr size_t kInputPerTurn = 64 * 1024;
  enum { MSG_READ_MORE = 1 };

  void OnSocketRead() {
    if (read_more_posted_) return;
    char bytes[4096];
    size_t count = 0;
    size_t taken = 0;
    for (;;) {
      // The engine may close the stream while it handles a block; what
      // arrives after that has nowhere to go.
      if (!engine_ || engine_->GetState() == XmppEngine::STATE_CLOSED) return;
      if (taken >= kInputPerTurn) {
        PostReadMore();
        return;
      }
      if (socket_->unsent() > kMaxUnsentOutput) {
        input_held_ = true;
        return;
      }
      if (!socket_->Read(bytes, sizeof(bytes), &count) || count == 0) return;
      taken += count;
      client_->SignalLogInput(bytes, static_cast<int>(count));
      engine_->HandleInput(bytes, count);
    }
  }

  void PostReadMore() {
    if (read_more_posted_) return;
    read_more_posted_ = true;
    talk_base::Thread::Current()->Post(this, MSG_READ_MORE);
  }

  // Told from inside a write too: the reading waits for its own turn.
  void OnSocketDrained() {
    if (!input_held_) return;
    input_held_ = false;
    PostReadMore();
  }

  void OnMessage(talk_base::Message* msg) override {
    if (msg->message_id != MSG_READ_MORE) return;
    read_more_posted_ = false;
    if (socket_) OnSocketRead();
  }

  void OnSocketClosed() { engine_->ConnectionClosed(socket_->GetError()); }

  XmppClient* client_;
  std::unique_ptr<AsyncSocket> socket_;
  std::unique_ptr<XmppEngine> engine_;
  std::unique_ptr<PreAuthHandler> pre_auth_;
  talk_base::CryptString pass_;
  std::string auth_cookie_;
  talk_base::SocketAddress server_;
  XmppEngine::Error pre_engine_error_ = XmppEngine::ERROR_NONE;
  int pre_engine_subcode_ = 0;
  PreAuthChallenge pre_auth_challenge_;
  bool signal_closed_ = false;
  // The rest of the input waits for its turn, or for our output to go.
  bool read_more_posted_ = false;
  bool input_held_ = false;
  // The tasks have had their pass after the close: the client may finish.
  bool close_settled_ = false;
  bool allow_plain_ = false;
};

XmppClient::XmppClient(talk_base::Task* parent)
    : talk_base::Task(parent), d_(std::make_unique<Private>(this)) {}

XmppClient::~XmppClient() = default;

XmppReturnStatus XmppClient::Connect(const XmppClientSettings& settings, const std::string& lang,
                                     std::unique_ptr<AsyncSocket> socket,
                                     std::unique_ptr<PreAuthHandler> pre_auth,
                                     bool register_mode) {
  if (!socket) return XMPP_RETURN_BAD_ARGUMENT;
  if (d_->socket_) return XMPP_RETURN_BAD_STATE;

  d_->OnStateChange(XmppEngine::STATE_START);

  d_->socket_ = std::move(socket);
  d_->socket_->SignalConnected.connect(d_.get(), &Private::OnSocketConnected);
  d_->socket_->SignalTlsConnected.connect(d_.get(), &Private::OnSocketTlsConnected);
  d_->socket_->SignalRead.connect(d_.get(), &Private::OnSocketRead);
  d_->socket_->SignalDrained.connect(d_.get(), &Private::OnSocketDrained);
  d_->socket_->SignalClosed.connect(d_.get(), &Private::OnSocketClosed);

  d_->engine_ = XmppEngine::Create(register_mode);
  d_->engine_->SetSessionHandler(d_.get());
  d_->engine_->SetOutputHandler(d_.get());
  if (!settings.resource().empty()) d_->engine_->SetRequestedResource(settings.resource());
  d_->engine_->SetUseTls(settings.use_tls());

  TlsServerNames names = ChooseTlsServerNames(settings);
  d_->engine_->SetTlsServer(names.host_name, names.domain);
  d_->engine_->SetLanguage(lang);
  d_->engine_->SetUser(Jid(settings.user(), settings.host(), STR_EMPTY));

  d_->pass_ = settings.pass();
  d_->auth_cookie_ = settings.auth_cookie();
  d_->server_ = settings.server();
  d_->allow_plain_ = settings.allow_plain();
  d_->pre_auth_ = std::move(pre_auth);
  return XMPP_RETURN_OK;
}

XmppReturnStatus XmppClient::Disconnect() {
  if (!d_->socket_) return XMPP_RETURN_BAD_STATE;
  d_->engine_->Disconnect();
  return XMPP_RETURN_OK;
}

XmppEngine::State XmppClient::GetState() const {
  if (!d_->engine_) return XmppEngine::STATE_NONE;
  return d_->engine_->GetState();
}

XmppEngine::Error XmppClient::GetError(int* subcode) const {
  if (subcode) *subcode = 0;
  if (!d_->engine_) return XmppEngine::ERROR_NONE;
  if (d_->pre_engine_error_ != XmppEngine::ERROR_NONE) {
    if (subcode) *subcode = d_->pre_engine_subcode_;
    return d_->pre_engine_error_;
  }
  return d_->engine_->GetError(subcode);
}

const XmlElement* XmppClient::GetStreamError() const {
  return d_->engine_ ? d_->engine_->GetStreamError() : nullptr;
}

const PreAuthChallenge& XmppClient::GetPreAuthChallenge() const {
  return d_->pre_auth_challenge_;
}

const Jid& XmppClient::BoundJid() const { return d_->engine_->FullJid(); }

XmppReturnStatus XmppClient::SendStanza(const XmlElement* stanza) {
  return d_->engine_->SendStanza(stanza);
}

std::string XmppClient::NextId() { return d_->engine_->NextId(); }

XmppReturnStatus XmppClient::AddXmppTask(XmppTask* task, XmppEngine::HandlerLevel level) {
  return d_->engine_->AddStanzaHandler(task, level);
}

XmppReturnStatus XmppClient::RemoveXmppTask(XmppTask* task) {
  return d_->engine_->RemoveStanzaHandler(task);
}

talk_base::Task* XmppClient::GetParent(int32_t code) {
  if (code == kClientCode) return this;
  return talk_base::Task::GetParent(code);
}

std::string XmppClient::GetStateName(int32_t state) const {
  switch (state) {
    case STATE_PRE_XMPP_LOGIN:
      return "PRE_XMPP_LOGIN";
    case STATE_START_XMPP_LOGIN:
      return "START_XMPP_LOGIN";
    default:
      return talk_base::Task::GetStateName(state);
  }
}

int32_t XmppClient::ProcessStart() {
  if (d_->pre_auth_) {
    d_->pre_auth_->SignalAuthDone.connect(this, &XmppClient::OnAuthDone);
    d_->pre_auth_->StartPreXmppAuth(d_->engine_->GetUser(), d_->server_, d_->pass_,
                                    d_->auth_cookie_);
    d_->pass_ = talk_base::CryptString();
    return STATE_PRE_XMPP_LOGIN;
  }
  d_->engine_->SetSaslHandler(
      std::make_unique<PlainSaslHandler>(d_->engine_->GetUser(), d_->pass_, d_->allow_plain_));
  d_->pass_ = talk_base::CryptString();
  return STATE_START_XMPP_LOGIN;
}

void XmppClient::OnAuthDone() { Wake(); }

int32_t XmppClient::Process(int32_t state) {
  switch (state) {
    case STATE_PRE_XMPP_LOGIN:
      return ProcessPreXmppLogin();
    case STATE_START_XMPP_LOGIN:
      return ProcessStartXmppLogin();
    default:
      return talk_base::Task::Process(state);
  }
}

int32_t XmppClient::ProcessPreXmppLogin() {
  if (!d_->pre_auth_) {
    d_->pre_engine_error_ = XmppEngine::ERROR_AUTH_NOT_POSSIBLE;
    EnsureClosed();
    return STATE_ERROR;
  }
  if (!d_->pre_auth_->IsAuthDone()) return STATE_BLOCKED;
  if (d_->pre_auth_->IsAuthorized()) {
    d_->auth_cookie_ = d_->pre_auth_->GetAuthCookie();
    d_->engine_->SetSaslHandler(std::move(d_->pre_auth_));
    return STATE_START_XMPP_LOGIN;
  }
  if (d_->pre_auth_->HadError()) {
    d_->pre_engine_error_ = XmppEngine::ERROR_AUTH_NOT_POSSIBLE;
    d_->pre_engine_subcode_ = d_->pre_auth_->GetError();
  } else {
    d_->pre_engine_error_ = XmppEngine::ERROR_AUTH_REFUSED;
    d_->pre_engine_subcode_ = 0;
    d_->pre_auth_challenge_ = d_->pre_auth_->GetChallenge();
  }
  d_->pre_auth_.reset();
  EnsureClosed();
  return STATE_ERROR;
}

int32_t XmppClient::ProcessStartXmppLogin() {
  talk_base::SocketAddress& server = d_->server_;
  if (!server.hostname().empty() && server.IsAnyIP()) server.Resolve();
  if (!d_->socket_->Connect(server)) {
    // Said as a socket failure with its reason, like a refused connection:
    // a name that does not resolve is told at once, not taken for a close
    // without cause.
    d_->pre_engine_error_ = XmppEngine::ERROR_SOCKET;
    const int error = d_->socket_->GetError();
    d_->pre_engine_subcode_ = server.IsAnyIP() && !server.hostname().empty()
                                  ? platform::WSAHOST_NOT_FOUND
                                  : (error != 0 ? error : platform::WSAEADDRNOTAVAIL);
    EnsureClosed();
    return STATE_ERROR;
  }
  return STATE_RESPONSE;
}

int32_t XmppClient::ProcessResponse() {
  if (delivering_signal_) return STATE_BLOCKED;
  if (!d_->engine_) return STATE_DONE;
  if (d_->engine_->GetState() == XmppEngine::STATE_CLOSED && d_->close_settled_) return STATE_DONE;
  return STATE_BLOCKED;
}

void XmppClient::EnsureClosed() {
  if (d_->signal_closed_) return;
  d_->signal_closed_ = true;
  delivering_signal_ = true;
  SignalStateChange(XmppEngine::STATE_CLOSED);
  delivering_signal_ = false;
}

}  // namespace buzz
