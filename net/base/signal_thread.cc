// The worker runs the job and posts the completion back to the owner.
#include "net/base/signal_thread.h"

namespace talk_base {

SignalThread::SignalThread() : main_(Thread::Current()), worker_(this) {}

// Every deletion goes through Dispose, which has joined the worker already;
// stopping it again costs nothing and keeps the rule local.
SignalThread::~SignalThread() { worker_.Stop(); }

void SignalThread::Start() {
  if (state_ != kInit) return;
  state_ = kRunning;
  OnWorkStart();
  worker_.Start();
}

void SignalThread::Release() {
  if (state_ == kComplete && !signalling_) {
    Dispose();
  } else if (state_ == kRunning || state_ == kComplete) {
    // A slot of SignalWorkDone releasing the object: it goes once the
    // emission is over, not under the signal's feet.
    state_ = kReleasing;
  }
}

void SignalThread::Destroy() {
  if (state_ == kRunning || state_ == kReleasing) OnWorkStop();
  if (signalling_) {
    // The slot's caller still uses the object.
    state_ = kReleasing;
    return;
  }
  Dispose();
}

void SignalThread::Dispose() {
  worker_.Stop();
  delete this;
}

void SignalThread::Run() {
  DoWork();
  if (main_ != nullptr) main_->Post(this, kWorkDone);
}

void SignalThread::OnMessage(Message* msg) {
  if (msg->message_id != kWorkDone) return;
  OnWorkDone();
  if (state_ == kRunning) state_ = kComplete;
  signalling_ = true;
  SignalWorkDone(this);
  signalling_ = false;
  if (state_ == kReleasing) Dispose();
}

}  // namespace talk_base
