// A message queue with its own OS thread and loop, synchronous sends from
// other threads, and the per-thread "current thread" every layer asks for.
#ifndef QUORVANE_NET_BASE_THREAD_H_
#define QUORVANE_NET_BASE_THREAD_H_

#include <pthread.h>

#include <atomic>
#include <list>
#include <memory>
#include <vector>

#include "net/base/critical_section.h"
#include "net/base/message_queue.h"

namespace talk_base {

class Thread;

enum ThreadPriority {
  PRIORITY_NORMAL = 0,
  PRIORITY_IDLE = 1,
};

// Knows each OS thread's current Thread, the Thread that wraps the UI (main)
// thread, and every Thread object in the process.
class ThreadManager {
 public:
  static ThreadManager* Instance();

  Thread* CurrentThread();
  void SetCurrent(Thread* thread);
  void Add(Thread* thread);
  void Remove(Thread* thread);
  // The never-started Thread bound, at start-up, to the thread that loaded
  // the program (the UI thread); it lives until the program exits.
  Thread* MainThread();
  void SetMainThread(Thread* thread);

 private:
  ThreadManager() = default;

  CriticalSection crit_;
  std::vector<Thread*> threads_;
  Thread* main_thread_ = nullptr;
};

class Thread : public MessageQueue {
 public:
  explicit Thread(SocketServer* ss = nullptr);
  // Stops and joins the OS thread. A subclass that overrides Run must stop
  // the thread in its own destructor, before its members go.
  ~Thread() override;

  static Thread* Current();

  ThreadPriority priority() const { return priority_; }
  // Takes effect at the next Start.
  void SetPriority(ThreadPriority priority) { priority_ = priority; }

  // Runs Run on a new OS thread. A failure to make one is not reported:
  // the loop simply never runs.
  void Start();
  // Stops the queue, then waits for the loop to end.
  void Stop() override;
  void Join();
  bool started() const { return started_; }

  // The loop: dispatches until the queue is stopped.
  virtual void Run();
  // Dispatches for |cms| ms (kForever: until stopped). True when the time
  // ran out, false when the queue stopped.
  bool ProcessMessages(int cms);

  // Runs the handler on this thread and returns once it has run, was
  // cleared, or the loop has ended. On the calling thread itself it runs at
  // once; on a stopped queue nothing runs. The caller keeps |pdata|.
  virtual void Send(MessageHandler* phandler, uint32_t id = 0, MessageData* pdata = nullptr);

  void Clear(MessageHandler* phandler, uint32_t id = MQID_ANY) override;
  void ReceiveSends() override;

  // Lets other threads run short work as this thread while its loop is
  // parked in its wait for events (see TryRunWhileIdle). Takes effect at
  // the next Start.
  void AllowRunWhileIdle() { run_while_idle_ = true; }
  // Runs |work| (with |arg|) on the calling thread, as this thread
  // (Current() answers this thread meanwhile), when this thread's loop is
  // parked in its outermost wait for events with nothing of its own under
  // way; it stays parked until |work| returns. False, with nothing run,
  // when the loop is busy, not running, or was not allowed. |work| must be
  // short and must not wait for another thread (no Send): this thread's
  // next event waits for it.
  bool TryRunWhileIdle(void (*work)(void*), void* arg);

 private:
  struct PendingSend {
    Thread* sender;
    Message msg;
    std::atomic<bool>* ready;
  };

  static void* PreRun(void* arg);
  // Lets every waiting sender go, its message unrun; expects crit_ held.
  void ReleaseSendsLocked(MessageHandler* phandler, uint32_t id);

  std::list<PendingSend> sendlist_;
  std::atomic<bool> has_sends_{false};
  // Set when the loop has ended: a send arriving later would wait for a loop
  // that never comes.
  bool loop_ended_ = false;
  ThreadPriority priority_ = PRIORITY_NORMAL;
  bool run_while_idle_ = false;
  IdleLock idle_lock_;
  bool started_ = false;
  bool has_os_thread_ = false;
  pthread_t os_thread_{};
};

// A Thread that binds itself as the calling OS thread's current thread when
// that thread has none, and unbinds itself when it dies.
class AutoThread : public Thread {
 public:
  explicit AutoThread(SocketServer* ss = nullptr);
  ~AutoThread() override;
};

}  // namespace talk_base

#endif  // QUORVANE_NET_BASE_THREAD_H_
