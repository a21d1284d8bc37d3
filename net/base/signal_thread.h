// Work that must not block its owner: a signal thread runs DoWork on a
// private worker thread and tells the owner of the end through
// SignalWorkDone, raised on the owner's own thread by a posted message.
#ifndef QUORVANE_NET_BASE_SIGNAL_THREAD_H_
#define QUORVANE_NET_BASE_SIGNAL_THREAD_H_

#include "net/base/message_queue.h"
#include "net/base/sigslot.h"
#include "net/base/thread.h"

namespace talk_base {

class SignalThread : public MessageHandler {
 public:
  // The calling thread becomes the owner: it receives the completion. It
  // must run a Thread's loop for the signal to arrive.
  SignalThread();
  // Joins the worker. A completion not delivered yet is dropped: no signal.
  ~SignalThread() override;
  SignalThread(const SignalThread&) = delete;
  SignalThread& operator=(const SignalThread&) = delete;

  // Only the first call does anything. Owner thread.
  void Start();
  // Done: deletes the object at once. Running: it deletes itself right
  // after SignalWorkDone has been raised. Not started: nothing. After this
  // the owner must not touch the object once its slot has returned.
  void Release();

  sigslot::signal1<SignalThread*> SignalWorkDone;

 protected:
  // Owner thread, inside Start, before the worker starts.
  virtual void OnWorkStart() {}
  // Worker thread.
  virtual void DoWork() = 0;
  // Owner thread, before SignalWorkDone.
  virtual void OnWorkDone() {}

  // For destructors of subclasses whose members DoWork uses: waits until
  // the worker has ended, so that those members outlive it.
  void JoinWorker() { worker_.Stop(); }

  void OnMessage(Message* msg) override;

 private:
  class Worker : public Thread {
   public:
    explicit Worker(SignalThread* parent) : parent_(parent) {}
    ~Worker() override { Stop(); }
    void Run() override { parent_->Run(); }

   private:
    SignalThread* parent_;
  };

  enum State { kInit, kRunning, kComplete, kReleasing };

  static constexpr uint32_t kWorkDone = 0;

  void Run();

  Thread* main_;
  Worker worker_;
  State state_ = kInit;
  bool signalling_ = false;
};

}  // namespace talk_base

#endif  // QUORVANE_NET_BASE_SIGNAL_THREAD_H_
