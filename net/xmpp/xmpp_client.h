// One XMPP connection of an account as a task: it owns the socket and the
// engine and wires them together, and it is the parent of every XMPP task of
// the account. It stays alive while the stream lives and finishes once the
// engine has closed, which aborts every task under it.
#ifndef QUORVANE_NET_XMPP_XMPP_CLIENT_H_
#define QUORVANE_NET_XMPP_XMPP_CLIENT_H_

#include <cstddef>
#include <memory>
#include <string>

#include "net/base/sigslot.h"
#include "net/xmpp/async_socket.h"
#include "net/xmpp/jid.h"
#include "net/xmpp/pre_auth_handler.h"
#include "net/xmpp/task.h"
#include "net/xmpp/xmpp_client_settings.h"
#include "net/xmpp/xmpp_engine.h"

namespace buzz {

class XmppTask;

class XmppClient : public talk_base::Task, public sigslot::has_slots {
 public:
  // The code by which XMPP tasks find their client up the task tree.
  static constexpr int32_t kClientCode = 0x366c1e47;
  // A server that sends faster than it takes what we send (a peer's burst
  // relayed to us, each request answered) must not fill this process with
  // our answers: past this much output that the network has not taken, its
  // input is left unread, waiting in the connection and at the server, until
  // our output has gone. What one burst keeps here is this and the answers
  // to one block of input.
  static constexpr size_t kMaxUnsentOutput = 128 * 1024;

  enum {
    STATE_PRE_XMPP_LOGIN = STATE_NEXT,
    STATE_START_XMPP_LOGIN = STATE_NEXT + 1,
  };

  explicit XmppClient(talk_base::Task* parent);
  ~XmppClient() override;

  // Prepares the connection; nothing is sent until the task runs.
  // XMPP_RETURN_BAD_ARGUMENT without a socket, XMPP_RETURN_BAD_STATE when the
  // client has one already.
  XmppReturnStatus Connect(const XmppClientSettings& settings, const std::string& lang,
                           std::unique_ptr<AsyncSocket> socket,
                           std::unique_ptr<PreAuthHandler> pre_auth, bool register_mode);
  XmppReturnStatus Disconnect();

  XmppEngine::State GetState() const;
  // The subcode is 0 unless the error has one.
  XmppEngine::Error GetError(int* subcode) const;
  // The stream:error element that closed the stream, or null.
  const XmlElement* GetStreamError() const;
  const PreAuthChallenge& GetPreAuthChallenge() const;

  // These need Connect first.
  const Jid& BoundJid() const;
  XmppReturnStatus SendStanza(const XmlElement* stanza);
  std::string NextId();
  XmppReturnStatus AddXmppTask(XmppTask* task, XmppEngine::HandlerLevel level);
  XmppReturnStatus RemoveXmppTask(XmppTask* task);

  talk_base::Task* GetParent(int32_t code) override;
  std::string GetStateName(int32_t state) const override;

  sigslot::signal1<XmppEngine::State> SignalStateChange;
  // Raw bytes as read from the socket, before the engine sees them.
  sigslot::signal2<const char*, int> SignalLogInput;
  // Raw bytes handed to the socket, with the login's credentials hidden.
  sigslot::signal2<const char*, int> SignalLogOutput;

 protected:
  int32_t Process(int32_t state) override;
  int32_t ProcessStart() override;
  int32_t ProcessResponse() override;

 private:
  class Private;
  friend class Private;

  int32_t ProcessStartXmppLogin();
  int32_t ProcessPreXmppLogin();
  void OnAuthDone();
  void EnsureClosed();

  std::unique_ptr<Private> d_;
  bool delivering_signal_ = false;
};

}  // namespace buzz

#endif  // QUORVANE_NET_XMPP_XMPP_CLIENT_H_
