// One XMPP account driven from a test: an XmppPump with an XmppSocket on the
// calling thread, every connection state recorded, the raw stream logged,
// and bounded waits that run the thread's loop. Header-only, as it needs the
// XMPP library that the shared support library does not link.
#ifndef QUORVANE_TESTS_SUPPORT_XMPP_TEST_CLIENT_H_
#define QUORVANE_TESTS_SUPPORT_XMPP_TEST_CLIENT_H_

#include <netinet/in.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "net/base/crypt_string.h"
#include "net/base/sigslot.h"
#include "net/base/socket_address.h"
#include "net/base/thread.h"
#include "net/xmpp/xmpp_client.h"
#include "net/xmpp/xmpp_client_settings.h"
#include "net/xmpp/xmpp_pump.h"
#include "net/xmpp/xmpp_socket.h"
#include "tests/support/pump.h"

namespace testing_support {

// Settings for |user| on a server at 127.0.0.1:|port| for the XMPP domain
// |domain|. The server is named |server_name| (without a DNS lookup): the
// name the certificate is checked against.
inline buzz::XmppClientSettings XmppTestSettings(const std::string& user,
                                                 const std::string& password, int port,
                                                 const std::string& domain = "localhost",
                                                 const std::string& server_name = "localhost") {
  buzz::XmppClientSettings settings;
  settings.set_user(user);
  settings.set_host(domain);
  settings.set_pass(talk_base::CryptString(talk_base::InsecureCryptStringImpl(password)));
  settings.set_resource("test");
  talk_base::SocketAddress server(server_name, port, false);
  server.SetIP(INADDR_LOOPBACK);
  settings.set_server(server);
  return settings;
}

class XmppTestClient : public XmppPumpNotify,
                       public talk_base::MessageHandler,
                       public sigslot::has_slots {
 public:
  // The calling thread (whose loop the waits run) is the client's thread.
  XmppTestClient() : thread_(talk_base::Thread::Current()) { MakePump(); }
  ~XmppTestClient() override {
    thread_->Clear(this);
    pump_.reset();
  }
  XmppTestClient(const XmppTestClient&) = delete;
  XmppTestClient& operator=(const XmppTestClient&) = delete;

  void Login(const buzz::XmppClientSettings& settings, bool register_mode = false) {
    settings_ = settings;
    pump_->Login(settings_, std::make_unique<XmppSocket>(settings_), nullptr, register_mode);
  }

  // From now on a closed stream is followed, |delay_ms| later (and again
  // after each failed attempt), by a new login with the same settings on a
  // new client; |on_open| runs each time such a stream opens, and
  // |before_login| (may be empty) just before each such login.
  void ReconnectAfterClose(int delay_ms, std::function<void()> on_open,
                           std::function<void()> before_login = nullptr) {
    reconnect_delay_ms_ = delay_ms;
    on_reopen_ = std::move(on_open);
    before_relogin_ = std::move(before_login);
  }
  // From now on the tasks' time-outs are looked at every |interval_ms|, as
  // the program's account does; without it a task that is never answered
  // waits without end.
  void PollTimeoutsEvery(int interval_ms) { poller_.Start(thread_, this, interval_ms); }
  // Before a close of one's own.
  void StopReconnecting() {
    reconnect_delay_ms_ = -1;
    thread_->Clear(this);
  }

  void OnMessage(talk_base::Message*) override {
    if (reconnect_delay_ms_ < 0) return;
    if (before_relogin_) before_relogin_();
    MakePump();
    reopening_ = true;
    Login(settings_);
  }

  // Runs the loop until |done| holds; false after |timeout_ms|, a generous
  // upper bound.
  bool RunUntil(const std::function<bool()>& done, int timeout_ms = 30000) {
    return PumpUntil(thread_, done, timeout_ms);
  }
  bool WaitForOpen(int timeout_ms = 30000) {
    return RunUntil([this] { return state() == buzz::XmppEngine::STATE_OPEN || closed(); },
                    timeout_ms) &&
           state() == buzz::XmppEngine::STATE_OPEN;
  }
  bool WaitForClosed(int timeout_ms = 30000) {
    return RunUntil([this] { return closed(); }, timeout_ms);
  }

  void OnStateChange(buzz::XmppEngine::State state) override {
    states_.push_back(state);
    if (state == buzz::XmppEngine::STATE_CLOSED) {
      // Kept here: the runner deletes the client soon after.
      buzz::XmppClient* client = pump_->client();
      if (client) error_ = client->GetError(&subcode_);
      if (reconnect_delay_ms_ >= 0) thread_->PostDelayed(reconnect_delay_ms_, this);
    }
    if (state == buzz::XmppEngine::STATE_OPEN && reopening_) {
      reopening_ = false;
      if (on_reopen_) on_reopen_();
    }
  }

  buzz::XmppEngine::State state() const { return pump_->state(); }
  bool closed() const { return state() == buzz::XmppEngine::STATE_CLOSED; }
  const std::vector<buzz::XmppEngine::State>& states() const { return states_; }
  // The error and subcode the client reported when it closed.
  buzz::XmppEngine::Error error() const { return error_; }
  int subcode() const { return subcode_; }
  // Null once the stream has closed and the runner deleted the client.
  buzz::XmppClient* client() { return pump_->client(); }
  XmppPump* pump() { return pump_.get(); }
  const std::string& input_log() const { return input_log_; }
  const std::string& output_log() const { return output_log_; }
  // Which of the stream's two logs grow from now on (both by default): a
  // process measured under a long burst keeps only what it reads.
  void KeepLogs(bool input, bool output) {
    keep_input_log_ = input;
    keep_output_log_ = output;
  }

 private:
  void OnLogInput(const char* bytes, int length) {
    if (keep_input_log_) input_log_.append(bytes, length);
  }
  void OnLogOutput(const char* bytes, int length) {
    if (keep_output_log_) output_log_.append(bytes, length);
  }

  void MakePump() {
    pump_ = std::make_unique<XmppPump>(this);
    pump_->client()->SignalLogInput.connect(this, &XmppTestClient::OnLogInput);
    pump_->client()->SignalLogOutput.connect(this, &XmppTestClient::OnLogOutput);
  }

  // Its own handler: a reconnect's clearing of the client's messages leaves
  // it running.
  class TimeoutPoller : public talk_base::MessageHandler {
   public:
    ~TimeoutPoller() override {
      if (thread_) thread_->Clear(this);
    }
    void Start(talk_base::Thread* thread, XmppTestClient* owner, int interval_ms) {
      thread_ = thread;
      owner_ = owner;
      interval_ms_ = interval_ms;
      thread_->Clear(this);
      thread_->PostDelayed(interval_ms_, this);
    }
    void OnMessage(talk_base::Message*) override {
      owner_->pump()->PollTimeouts();
      thread_->PostDelayed(interval_ms_, this);
    }

   private:
    talk_base::Thread* thread_ = nullptr;
    XmppTestClient* owner_ = nullptr;
    int interval_ms_ = 0;
  };

  talk_base::Thread* thread_;
  TimeoutPoller poller_;
  buzz::XmppClientSettings settings_;
  int reconnect_delay_ms_ = -1;
  bool reopening_ = false;
  std::function<void()> on_reopen_;
  std::function<void()> before_relogin_;
  std::unique_ptr<XmppPump> pump_;
  std::vector<buzz::XmppEngine::State> states_;
  buzz::XmppEngine::Error error_ = buzz::XmppEngine::ERROR_NONE;
  int subcode_ = 0;
  std::string input_log_;
  std::string output_log_;
  bool keep_input_log_ = true;
  bool keep_output_log_ = true;
};

}  // namespace testing_support

#endif  // QUORVANE_TESTS_SUPPORT_XMPP_TEST_CLIENT_H_
