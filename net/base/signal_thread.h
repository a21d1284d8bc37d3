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
  // must run a Thread's loop for the signal to arrive. Made with new; only
  // Release and Destroy end it.
  SignalThread();
  SignalThread(const SignalThread&) = delete;
  SignalThread& operator=(const SignalThread&) = delete;

  // Only the first call does anything. Owner thread.
  void Start();
  // Done: deletes the object at once. Running: it deletes itself right
  // after SignalWorkDone has been raised. Not started: nothing. After this
  // the owner must not touch the object once its slot has returned.
  void Release();
  // Ends the object whatever its state: a running DoWork is asked to stop
  // early (OnWorkStop) and waited for, then the object is deleted; no
  // signal follows. From a slot of SignalWorkDone the deletion waits until
  // the signal is over. Owner thread.
  void Destroy();

  sigslot::signal1<SignalThread*> SignalWorkDone;

 protected:
  // Only Release and Destroy delete a signal thread, after the worker has
  // ended: DoWork is virtual, so the worker must be gone before the first
  // destructor of a subclass starts taking the object apart.
  ~SignalThread() override;

  // Owner thread, inside Destroy while the work may still run: asks DoWork
  // to return soon. It runs beside DoWork, so it must only touch what the
  // subclass guards for that.
  virtual void OnWorkStop() {}
  // Owner thread, inside Start, before the worker starts.
  virtual void OnWorkStart() {}
  // Worker thread.
  virtual void DoWork() = 0;
  // Owner thread, before SignalWorkDone.
  virtual void OnWorkDone() {}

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
  // Waits for the worker, then deletes the object.
  void Dispose();

  Thread* main_;
  Worker worker_;
  State state_ = kInit;
  bool signalling_ = false;
};

}  // namespace talk_base

#endif  // QUORVANE_NET_BASE_SIGNAL_THREAD_H_
