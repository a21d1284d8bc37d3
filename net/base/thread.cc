// Threads: the OS thread and its loop, synchronous sends, current-thread
// bookkeeping and the wrapper of the UI thread.
#include "net/base/thread.h"

#include <sched.h>

#include <algorithm>
#include <mutex>

#include "net/base/time.h"

namespace talk_base {
namespace {

thread_local Thread* t_current = nullptr;

bool Matches(const Message& msg, MessageHandler* phandler, uint32_t id) {
  return (phandler == nullptr || msg.phandler == phandler) &&
         (id == MQID_ANY || msg.message_id == id);
}

// Wraps the thread that runs the start-up initialisers (the UI thread) so
// that Thread::Current works there too; its loop never runs, but it can
// send to other threads. Deleted again at exit.
class MainThreadBinding {
 public:
  MainThreadBinding() : thread_(std::make_unique<Thread>()) {
    ThreadManager::Instance()->SetMainThread(thread_.get());
    ThreadManager::Instance()->SetCurrent(thread_.get());
  }
  ~MainThreadBinding() {
    ThreadManager* manager = ThreadManager::Instance();
    if (manager->CurrentThread() == thread_.get()) manager->SetCurrent(nullptr);
    manager->SetMainThread(nullptr);
  }

 private:
  std::unique_ptr<Thread> thread_;
};

MainThreadBinding g_main_thread;

}  // namespace

// ---------------------------------------------------------------------------
// ThreadManager

ThreadManager* ThreadManager::Instance() {
  // Never destroyed: thread objects may outlive static destruction.
  static ThreadManager* instance = new ThreadManager;
  return instance;
}

Thread* ThreadManager::CurrentThread() { return t_current; }

void ThreadManager::SetCurrent(Thread* thread) { t_current = thread; }

void ThreadManager::Add(Thread* thread) {
  CritScope cs(&crit_);
  threads_.push_back(thread);
}

void ThreadManager::Remove(Thread* thread) {
  CritScope cs(&crit_);
  threads_.erase(std::remove(threads_.begin(), threads_.end(), thread), threads_.end());
}

Thread* ThreadManager::MainThread() {
  CritScope cs(&crit_);
  return main_thread_;
}

void ThreadManager::SetMainThread(Thread* thread) {
  CritScope cs(&crit_);
  main_thread_ = thread;
}

// ---------------------------------------------------------------------------
// Thread

Thread::Thread(SocketServer* ss) : MessageQueue(ss) { ThreadManager::Instance()->Add(this); }

Thread::~Thread() {
  Stop();
  if (IsRegistered()) {
    Unregister();
    Clear(nullptr, MQID_ANY);
  }
  ThreadManager::Instance()->Remove(this);
}

Thread* Thread::Current() { return ThreadManager::Instance()->CurrentThread(); }

void Thread::Start() {
  {
    CritScope cs(&crit_);
    loop_ended_ = false;
  }
  started_ = true;
  has_os_thread_ = pthread_create(&os_thread_, nullptr, &Thread::PreRun, this) == 0;
}

void* Thread::PreRun(void* arg) {
  Thread* thread = static_cast<Thread*>(arg);
  if (thread->priority_ == PRIORITY_IDLE) {
    sched_param param{};
    pthread_setschedparam(pthread_self(), SCHED_IDLE, &param);
  }
  ThreadManager::Instance()->SetCurrent(thread);
  const bool lend = thread->run_while_idle_;
  if (lend) {
    thread->idle_lock_.mutex.lock();
    thread->socketserver()->SetIdleLock(&thread->idle_lock_);
  }
  thread->Run();
  if (lend) {
    thread->socketserver()->SetIdleLock(nullptr);
    thread->idle_lock_.mutex.unlock();
  }
  {
    // A send that arrived after the loop's last look would otherwise wait
    // until this object dies.
    CritScope cs(&thread->crit_);
    thread->loop_ended_ = true;
    thread->ReleaseSendsLocked(nullptr, MQID_ANY);
  }
  ThreadManager::Instance()->SetCurrent(nullptr);
  return nullptr;
}

void Thread::Stop() {
  MessageQueue::Stop();
  Join();
}

void Thread::Join() {
  if (!started_) return;
  if (has_os_thread_) {
    // Stopping from the loop itself: the owner joins later.
    if (pthread_equal(pthread_self(), os_thread_)) return;
    pthread_join(os_thread_, nullptr);
  }
  has_os_thread_ = false;
  started_ = false;
}

void Thread::Run() { ProcessMessages(kForever); }

bool Thread::TryRunWhileIdle(void (*work)(void*), void* arg) {
  std::unique_lock<std::mutex> lock(idle_lock_.mutex, std::try_to_lock);
  // Free but not idle: the loop has not started, or has ended.
  if (!lock.owns_lock() || !idle_lock_.idle) return false;
  ThreadManager* manager = ThreadManager::Instance();
  Thread* previous = manager->CurrentThread();
  manager->SetCurrent(this);
  work(arg);
  manager->SetCurrent(previous);
  return true;
}

bool Thread::ProcessMessages(int cmsLoop) {
  const uint32_t msEnd = cmsLoop == kForever ? 0 : Time() + static_cast<uint32_t>(cmsLoop);
  int cmsNext = cmsLoop;
  while (true) {
    Message msg;
    if (!Get(&msg, cmsNext)) return !IsStopping();
    Dispatch(&msg);
    if (cmsLoop != kForever) {
      cmsNext = TimeDiff(msEnd, Time());
      if (cmsNext <= 0) return true;
    }
  }
}

void Thread::Send(MessageHandler* phandler, uint32_t id, MessageData* pdata) {
  if (IsStopping()) return;
  Message msg{phandler, id, pdata, 0};
  Thread* current = Current();
  if (current == this) {
    phandler->OnMessage(&msg);
    return;
  }
  std::unique_ptr<AutoThread> temporary;
  if (current == nullptr) {
    temporary = std::make_unique<AutoThread>();
    current = temporary.get();
  }

  std::atomic<bool> ready{false};
  EnsureRegistered();
  {
    CritScope cs(&crit_);
    if (IsStopping() || loop_ended_) return;
    sendlist_.push_back(PendingSend{current, msg, &ready});
    has_sends_.store(true);
  }
  ss_->WakeUp();

  bool waited = false;
  while (!ready.load()) {
    // Serve sends to us meanwhile, so that two threads sending to each
    // other at once both get on.
    current->ReceiveSends();
    if (ready.load()) break;
    current->socketserver()->Wait(kForever, false);
    waited = true;
  }
  // The target sets |ready| and wakes us while holding its lock: taking the
  // lock once guarantees it is done with |current| before we go on (and a
  // temporary |current| dies).
  { CritScope cs(&crit_); }
  // Our waits may have eaten a wake-up meant for a message posted to us.
  if (waited) current->socketserver()->WakeUp();
}

void Thread::ReceiveSends() {
  if (!has_sends_.load()) return;
  CritScope cs(&crit_);
  while (!sendlist_.empty()) {
    PendingSend send = sendlist_.front();
    sendlist_.pop_front();
    crit_.Leave();
    send.msg.phandler->OnMessage(&send.msg);
    crit_.Enter();
    send.ready->store(true);
    send.sender->socketserver()->WakeUp();
  }
  has_sends_.store(false);
}

void Thread::ReleaseSendsLocked(MessageHandler* phandler, uint32_t id) {
  for (auto it = sendlist_.begin(); it != sendlist_.end();) {
    if (!Matches(it->msg, phandler, id)) {
      ++it;
      continue;
    }
    it->ready->store(true);
    it->sender->socketserver()->WakeUp();
    it = sendlist_.erase(it);
  }
}

void Thread::Clear(MessageHandler* phandler, uint32_t id) {
  {
    CritScope cs(&crit_);
    ReleaseSendsLocked(phandler, id);
  }
  MessageQueue::Clear(phandler, id);
}

// ---------------------------------------------------------------------------
// AutoThread

AutoThread::AutoThread(SocketServer* ss) : Thread(ss) {
  if (Thread::Current() == nullptr) ThreadManager::Instance()->SetCurrent(this);
}

AutoThread::~AutoThread() {
  if (Thread::Current() == this) ThreadManager::Instance()->SetCurrent(nullptr);
}

}  // namespace talk_base
