// Login, disconnect and the scheduling of task passes.
#include "net/xmpp/xmpp_pump.h"

#include <utility>

#include "net/base/thread.h"
#include "platform/tick.h"

XmppPump::XmppPump(XmppPumpNotify* notify)
    : client_(new buzz::XmppClient(this)), notify_(notify) {}

XmppPump::~XmppPump() {
  // The runner part's destructor deletes the client after this part is gone:
  // nothing it does may reach the slots or the listener any more.
  disconnect_all();
  notify_ = nullptr;
  // The runner deletes only started tasks: a client that never logged in is
  // ours to delete.
  if (!client_started_) delete client_;
  client_ = nullptr;
}

void XmppPump::SetState(buzz::XmppEngine::State state) {
  if (state == state_) return;
  state_ = state;
  if (notify_) notify_->OnStateChange(state);
}

void XmppPump::Login(const buzz::XmppClientSettings& settings,
                     std::unique_ptr<buzz::AsyncSocket> socket,
                     std::unique_ptr<buzz::PreAuthHandler> pre_auth, bool register_mode) {
  SetState(buzz::XmppEngine::STATE_START);
  if (AllChildrenDone()) return;
  client_->SignalStateChange.connect(this, &XmppPump::OnStateChange);
  client_->Connect(settings, std::string(), std::move(socket), std::move(pre_auth),
                   register_mode);
  client_->Start();
  client_started_ = true;
}

void XmppPump::Disconnect() {
  if (!AllChildrenDone()) client_->Disconnect();
  SetState(buzz::XmppEngine::STATE_CLOSED);
}

void XmppPump::OnStateChange(buzz::XmppEngine::State state) { SetState(state); }

void XmppPump::WakeTasks() { talk_base::Thread::Current()->Post(this); }

int64_t XmppPump::CurrentTime() { return static_cast<int64_t>(platform::MonotonicMillis()); }

void XmppPump::OnMessage(talk_base::Message*) {
  RunTasks();
  if (AllChildrenDone()) client_ = nullptr;
}
