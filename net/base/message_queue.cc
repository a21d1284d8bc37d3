// Posting, delayed delivery, clearing and the get loop of a message queue.
#include "net/base/message_queue.h"

#include <algorithm>
#include <chrono>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

#include "net/base/physical_socket_server.h"
#include "net/base/time.h"

namespace talk_base {
namespace {

// Heap order for delayed messages: the earliest due tick on top. Due ticks
// are compared by their signed distance, so that a message due just after
// the tick counter wraps still sorts after one due just before it.
bool DueLater(const DelayedMessage& a, const DelayedMessage& b) {
  return TimeDiff(a.msTrigger, b.msTrigger) > 0;
}

bool Matches(const Message& msg, MessageHandler* phandler, uint32_t id) {
  return (phandler == nullptr || msg.phandler == phandler) &&
         (id == MQID_ANY || msg.message_id == id);
}

// The lock of a queue is held for a few instructions at a time (a push, or
// the swap of a whole batch), by a poster and the owner running on CPUs of
// their own. Sleeping on it would cost the holder a futex wake on its way
// out, far more than the wait: the lock is tried a while before the thread
// blocks on it.
class SpinCritScope {
 public:
  explicit SpinCritScope(CriticalSection* crit) : crit_(crit) {
    for (int i = 0; i < kSpins; ++i) {
      if (crit_->TryEnter()) return;
      Pause();
    }
    crit_->Enter();
  }
  ~SpinCritScope() { crit_->Leave(); }
  SpinCritScope(const SpinCritScope&) = delete;
  SpinCritScope& operator=(const SpinCritScope&) = delete;

  static void Pause() {
#if defined(__x86_64__) || defined(__i386__)
    _mm_pause();
#endif
  }

 private:
  static constexpr int kSpins = 200;
  CriticalSection* crit_;
};

// Tells the owner's own posts from those of other threads: its address is
// the calling thread's mark.
thread_local char tls_thread_mark;

// How long the owner of a queue lets a stream of posts fill its next batch.
// Measured on the clock, as a pause instruction lasts from a few to over a
// hundred cycles depending on the processor.
constexpr auto kStreamPause = std::chrono::microseconds(4);

void PauseBetweenTakes() {
  const auto end = std::chrono::steady_clock::now() + kStreamPause;
  do {
    for (int i = 0; i < 8; ++i) SpinCritScope::Pause();
  } while (std::chrono::steady_clock::now() < end);
}

// Messages' worth of storage a queue keeps for reuse once a batch is spent.
constexpr size_t kMaxKeptCapacity = 65536;

void DeleteAll(std::vector<MessageData*>* doomed) {
  for (MessageData* data : *doomed) delete data;
  doomed->clear();
}

}  // namespace

// ---------------------------------------------------------------------------
// MessageHandler and MessageQueueManager

MessageHandler::~MessageHandler() { MessageQueueManager::Clear(this); }

MessageQueueManager* MessageQueueManager::Instance() {
  // Never destroyed: queues and handlers may outlive static destruction.
  static MessageQueueManager* instance = new MessageQueueManager;
  return instance;
}

void MessageQueueManager::Add(MessageQueue* queue) {
  CritScope cs(&crit_);
  if (std::find(queues_.begin(), queues_.end(), queue) == queues_.end()) queues_.push_back(queue);
}

void MessageQueueManager::Remove(MessageQueue* queue) {
  CritScope cs(&crit_);
  queues_.erase(std::remove(queues_.begin(), queues_.end(), queue), queues_.end());
}

void MessageQueueManager::Clear(MessageHandler* handler) { Instance()->ClearAll(handler); }

void MessageQueueManager::ClearAll(MessageHandler* handler) {
  CritScope cs(&crit_);
  // By index: a payload deleted here may itself register or destroy a queue.
  for (size_t i = 0; i < queues_.size(); ++i) queues_[i]->Clear(handler);
}

// ---------------------------------------------------------------------------
// MessageQueue

MessageQueue::MessageQueue(SocketServer* ss) : ss_(ss) {
  if (ss_ == nullptr) {
    owned_ss_ = std::make_unique<PhysicalSocketServer>();
    ss_ = owned_ss_.get();
  }
}

MessageQueue::~MessageQueue() {
  if (!IsRegistered()) return;
  Unregister();
  Clear(nullptr, MQID_ANY);
}

void MessageQueue::EnsureRegistered() {
  if (IsRegistered()) return;
  MessageQueueManager::Instance()->Add(this);
  registered_.store(true, std::memory_order_release);
}

void MessageQueue::Unregister() {
  MessageQueueManager::Instance()->Remove(this);
  registered_.store(false, std::memory_order_release);
}

size_t MessageQueue::HandlerBucket(const MessageHandler* handler) {
  // Fibonacci hashing of the address without its always-zero low bits.
  uint64_t bits = static_cast<uint64_t>(reinterpret_cast<uintptr_t>(handler)) >> 4;
  return static_cast<size_t>((bits * 0x9E3779B97F4A7C15ull) >> 56) % kHandlerBuckets;
}

bool MessageQueue::MayHaveMessagesLocked(const MessageHandler* handler) const {
  const size_t bucket = HandlerBucket(handler);
  return queued_by_bucket_[bucket] - cleared_by_bucket_[bucket] -
             settled_by_bucket_[bucket].load(std::memory_order_relaxed) !=
         0;
}

void MessageQueue::Stop() {
  stopped_.store(true);
  ss_->WakeUp();
}

bool MessageQueue::IsStopping() { return stopped_.load(); }

void MessageQueue::Restart() { stopped_.store(false); }

bool MessageQueue::Peek(Message* msg, int cmsWait) {
  {
    CritScope cs(&crit_);
    if (peek_kept_) {
      *msg = peek_msg_;
      return true;
    }
  }
  if (!Get(msg, cmsWait)) return false;
  CritScope cs(&crit_);
  peek_msg_ = *msg;
  peek_kept_ = true;
  return true;
}

bool MessageQueue::TakeFromBatch(Message* msg) {
  size_t next = batch_next_.load(std::memory_order_relaxed);
  const size_t count = batch_.size();
  bool found = false;
  while (next < count) {
    Queued& queued = batch_[next++];
    uint8_t live = kLive;
    if (!queued.state.compare_exchange_strong(live, kTaken)) continue;  // cleared
    if (queued.msg.message_id == MQID_DISPOSE) {
      // No lock is held here, as a disposed handler's destructor needs.
      batch_next_.store(next, std::memory_order_relaxed);
      delete queued.msg.pdata;
      continue;
    }
    *msg = queued.msg;
    found = true;
    break;
  }
  batch_next_.store(next, std::memory_order_relaxed);
  return found;
}

bool MessageQueue::Get(Message* msg, int cmsWait) {
  if (peek_kept_.load()) {
    CritScope cs(&crit_);
    if (peek_kept_) {
      *msg = peek_msg_;
      peek_kept_ = false;
      return true;
    }
  }
  ReceiveSends();
  if (TakeFromBatch(msg)) return true;
  if (owner_mark_.load(std::memory_order_relaxed) != &tls_thread_mark) {
    owner_mark_.store(&tls_thread_mark, std::memory_order_relaxed);
  }
  const uint32_t msStart = Time();
  uint32_t msCurrent = msStart;
  int cmsElapsed = 0;
  while (true) {
    int cmsDelayNext = kForever;
    // A stream of posts that the owner keeps up with would otherwise be
    // taken one or two messages at a time, each take moving the lock and
    // the queue between the two CPUs. In a stream (two takes in a row
    // found messages) a small take is followed by a short pause, in which
    // the poster fills the next batch undisturbed. A lone message never
    // waits for it, nor does a handler that posts to its own thread (the
    // next step of its work would wait for no one).
    paused_ = false;
    if (takes_without_pause_ > 0) {
      --takes_without_pause_;
    } else if (takes_in_a_row_ >= 2 && last_take_ < kSmallTake && !last_take_had_own_) {
      PauseBetweenTakes();
      paused_ = true;
    }
    {
      SpinCritScope cs(&crit_);
      // Due delayed messages queue up behind what was already posted.
      while (!dmsgq_.empty()) {
        int due_in = TimeDiff(dmsgq_.front().msTrigger, msCurrent);
        if (due_in > 0) {
          cmsDelayNext = due_in;
          break;
        }
        msgq_.emplace_back(dmsgq_.front().msg);
        std::pop_heap(dmsgq_.begin(), dmsgq_.end(), DueLater);
        dmsgq_.pop_back();
      }
      // The spent batch leaves, the posted messages become the batch.
      spent_.swap(batch_);
      batch_.swap(msgq_);
      batch_next_.store(0, std::memory_order_relaxed);
    }
    last_take_ = batch_.size();
    takes_in_a_row_ = last_take_ == 0 ? 0 : takes_in_a_row_ + 1;
    if (paused_) {
      fruitless_pauses_ = last_take_ <= kFruitlessTake ? fruitless_pauses_ + 1 : 0;
      if (fruitless_pauses_ >= kFruitlessPausesToStop) {
        fruitless_pauses_ = 0;
        takes_without_pause_ = kTakesWithoutPause;
      }
    }
    last_take_had_own_ = own_posts_ != 0;
    own_posts_ = 0;
    // What was handed out leaves the counts now, a batch at a time (the
    // posters write the same counts); what Clear took, it counted off.
    for (const Queued& queued : spent_) {
      if (queued.state.load(std::memory_order_relaxed) == kTaken) {
        std::atomic<uint32_t>& settled = settled_by_bucket_[HandlerBucket(queued.msg.phandler)];
        settled.store(settled.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
      }
    }
    spent_.clear();
    // A burst may have grown it far beyond what a steady stream needs.
    if (spent_.capacity() > kMaxKeptCapacity) std::vector<Queued>().swap(spent_);
    if (TakeFromBatch(msg)) return true;
    if (IsStopping()) return false;

    int cmsNext = cmsDelayNext;
    if (cmsWait != kForever) {
      cmsNext = std::max(0, cmsWait - cmsElapsed);
      if (cmsDelayNext != kForever && cmsDelayNext < cmsNext) cmsNext = cmsDelayNext;
    }
    ss_->Wait(cmsNext, true);

    msCurrent = Time();
    cmsElapsed = TimeDiff(msCurrent, msStart);
    if (cmsWait != kForever && cmsElapsed >= cmsWait) return false;
    ReceiveSends();
  }
}

void MessageQueue::ReceiveSends() {}

void MessageQueue::Post(MessageHandler* phandler, uint32_t id, MessageData* pdata,
                        bool time_sensitive) {
  if (IsStopping()) {
    delete pdata;  // nobody will ever see it
    return;
  }
  EnsureRegistered();
  // Only the owner itself can match its mark, so only it writes the count.
  const bool own = owner_mark_.load(std::memory_order_relaxed) == &tls_thread_mark;
  if (own) ++own_posts_;
  bool was_empty;
  {
    SpinCritScope cs(&crit_);
    was_empty = msgq_.empty();
    msgq_.emplace_back(Message{phandler, id, pdata, time_sensitive ? Time() + kMaxMsgLatency : 0});
    ++queued_by_bucket_[HandlerBucket(phandler)];
  }
  // The owner only waits after finding no posted message under the lock,
  // so the post that finds none is the one that must wake it; later ones
  // would only repeat the wake-up.
  if (!was_empty) return;
  if (own) {
    ss_->WakeUpFromOwnThread();
  } else {
    ss_->WakeUp();
  }
}

void MessageQueue::PostDelayed(int cmsDelay, MessageHandler* phandler, uint32_t id,
                               MessageData* pdata) {
  if (IsStopping()) {
    delete pdata;
    return;
  }
  EnsureRegistered();
  {
    CritScope cs(&crit_);
    dmsgq_.push_back(DelayedMessage{cmsDelay, Time() + static_cast<uint32_t>(cmsDelay),
                                    Message{phandler, id, pdata, 0}});
    std::push_heap(dmsgq_.begin(), dmsgq_.end(), DueLater);
    ++queued_by_bucket_[HandlerBucket(phandler)];
  }
  if (owner_mark_.load(std::memory_order_relaxed) == &tls_thread_mark) {
    ss_->WakeUpFromOwnThread();
  } else {
    ss_->WakeUp();
  }
}

int MessageQueue::GetDelay() {
  CritScope cs(&crit_);
  if (!msgq_.empty()) return 0;
  for (size_t i = batch_next_.load(std::memory_order_relaxed); i < batch_.size(); ++i) {
    if (batch_[i].state.load() == kLive) return 0;
  }
  if (dmsgq_.empty()) return kForever;
  return std::max(0, TimeDiff(dmsgq_.front().msTrigger, Time()));
}

void MessageQueue::Dispatch(Message* msg) { msg->phandler->OnMessage(msg); }

void MessageQueue::Clear(MessageHandler* phandler, uint32_t id) {
  std::vector<MessageData*> doomed;
  {
    CritScope cs(&crit_);
    if (peek_kept_ && Matches(peek_msg_, phandler, id)) {
      doomed.push_back(peek_msg_.pdata);
      peek_kept_ = false;
    }
    const bool may_have_some = phandler == nullptr || MayHaveMessagesLocked(phandler);
    // Erased in place: what stays keeps its order, and the delayed heap is
    // only rebuilt when something left it.
    auto take = [&](const Message& msg) {
      if (!Matches(msg, phandler, id)) return false;
      doomed.push_back(msg.pdata);
      ++cleared_by_bucket_[HandlerBucket(msg.phandler)];
      return true;
    };
    if (may_have_some) {
      // The batch in the owner's hands keeps its places: its messages are
      // claimed, not erased.
      for (Queued& queued : batch_) {
        if (!Matches(queued.msg, phandler, id)) continue;
        uint8_t live = kLive;
        if (!queued.state.compare_exchange_strong(live, kCleared)) continue;
        doomed.push_back(queued.msg.pdata);
        ++cleared_by_bucket_[HandlerBucket(queued.msg.phandler)];
      }
      msgq_.erase(std::remove_if(msgq_.begin(), msgq_.end(),
                                 [&](const Queued& queued) { return take(queued.msg); }),
                  msgq_.end());
      auto kept = std::remove_if(dmsgq_.begin(), dmsgq_.end(),
                                 [&](const DelayedMessage& d) { return take(d.msg); });
      if (kept != dmsgq_.end()) {
        dmsgq_.erase(kept, dmsgq_.end());
        std::make_heap(dmsgq_.begin(), dmsgq_.end(), DueLater);
      }
    }
  }
  // Deleted once the lock is released, for the same reason as in Get.
  DeleteAll(&doomed);
}

}  // namespace talk_base
