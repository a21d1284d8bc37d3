// The task runner of one account's XMPP thread: owns the account's client as
// its only top-level task, schedules task passes by posting a message to its
// own thread, and reads a monotonic millisecond clock.
#ifndef QUORVANE_NET_XMPP_XMPP_PUMP_H_
#define QUORVANE_NET_XMPP_XMPP_PUMP_H_

#include <cstdint>
#include <memory>

#include "net/base/message_queue.h"
#include "net/xmpp/async_socket.h"
#include "net/xmpp/pre_auth_handler.h"
#include "net/xmpp/task_runner.h"
#include "net/xmpp/xmpp_client.h"
#include "net/xmpp/xmpp_client_settings.h"
#include "net/xmpp/xmpp_engine.h"

// Told of every change of the connection's state.
class XmppPumpNotify {
 public:
  virtual ~XmppPumpNotify() = default;
  virtual void OnStateChange(buzz::XmppEngine::State state) = 0;
};

class XmppPump : public talk_base::MessageHandler, public talk_base::TaskRunner {
 public:
  // |notify| may be null.
  explicit XmppPump(XmppPumpNotify* notify = nullptr);
  ~XmppPump() override;

  // Null once the runner has deleted the client (after its stream closed).
  buzz::XmppClient* client() { return client_; }
  buzz::XmppEngine::State state() const { return state_; }

  // One login per pump: once the client has finished nothing happens
  // beyond the pump's own state.
  void Login(const buzz::XmppClientSettings& settings, std::unique_ptr<buzz::AsyncSocket> socket,
             std::unique_ptr<buzz::PreAuthHandler> pre_auth, bool register_mode);
  void Disconnect();

  void OnStateChange(buzz::XmppEngine::State state);

  // TaskRunner: a pass runs when the posted message arrives, on the calling
  // thread's queue.
  void WakeTasks() override;
  // The clock never wraps, so time-outs keep working however long the
  // program runs.
  int64_t CurrentTime() override;

  void OnMessage(talk_base::Message* msg) override;

 private:
  void SetState(buzz::XmppEngine::State state);

  buzz::XmppClient* client_;
  bool client_started_ = false;
  buzz::XmppEngine::State state_ = buzz::XmppEngine::STATE_NONE;
  XmppPumpNotify* notify_;
};

#endif  // QUORVANE_NET_XMPP_XMPP_PUMP_H_
