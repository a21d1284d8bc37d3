// Message queues: posted messages, messages posted for later, and the wait
// for them inside a socket server so that one thread serves both.
#ifndef QUORVANE_NET_BASE_MESSAGE_QUEUE_H_
#define QUORVANE_NET_BASE_MESSAGE_QUEUE_H_

#include <atomic>
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "net/base/critical_section.h"
#include "net/base/socket_server.h"

namespace talk_base {

class MessageHandler;
class MessageQueue;

// Any id when clearing.
inline constexpr uint32_t MQID_ANY = static_cast<uint32_t>(-1);
// A dispose message: its payload is deleted on the queue's thread and no
// handler ever sees it.
inline constexpr uint32_t MQID_DISPOSE = static_cast<uint32_t>(-2);

// A message's optional payload. Whoever holds the message owns it: the
// queue until dispatch (it deletes what it drops), the handler after.
class MessageData {
 public:
  MessageData() = default;
  virtual ~MessageData() = default;
};

template <class T>
class TypedMessageData : public MessageData {
 public:
  explicit TypedMessageData(const T& data) : data_(data) {}
  const T& data() const { return data_; }
  T& data() { return data_; }

 private:
  T data_;
};

// Deletes the object it holds when it is deleted itself.
template <class T>
class DisposeData : public MessageData {
 public:
  explicit DisposeData(T* data) : data_(data) {}

 private:
  std::unique_ptr<T> data_;
};

struct Message {
  MessageHandler* phandler = nullptr;
  uint32_t message_id = 0;
  MessageData* pdata = nullptr;
  // For a time-sensitive post: the tick 150 ms after the post, else 0.
  uint32_t ts_sensitive = 0;
};

// Receives messages. Its destructor removes every message still addressed
// to it from every queue, so a handler may die with messages outstanding.
class MessageHandler {
 public:
  virtual ~MessageHandler();
  virtual void OnMessage(Message* msg) = 0;
};

struct DelayedMessage {
  int cmsDelay;
  uint32_t msTrigger;
  Message msg;
};

// The process-wide list of queues that ever had a message: the one place
// that can reach every queue when a handler dies.
class MessageQueueManager {
 public:
  static MessageQueueManager* Instance();
  void Add(MessageQueue* queue);
  void Remove(MessageQueue* queue);
  // Removes every message for |handler| from every registered queue.
  static void Clear(MessageHandler* handler);

 private:
  MessageQueueManager() = default;
  void ClearAll(MessageHandler* handler);

  CriticalSection crit_;
  std::vector<MessageQueue*> queues_;
};

class MessageQueue {
 public:
  static constexpr int kForever = -1;
  // How long a time-sensitive message is worth running.
  static constexpr uint32_t kMaxMsgLatency = 150;

  // Without a server the queue makes (and owns) a PhysicalSocketServer.
  explicit MessageQueue(SocketServer* ss = nullptr);
  virtual ~MessageQueue();
  MessageQueue(const MessageQueue&) = delete;
  MessageQueue& operator=(const MessageQueue&) = delete;

  SocketServer* socketserver() { return ss_; }

  // Stopping lets queued messages still be handed out but takes no more.
  virtual void Stop();
  virtual bool IsStopping();
  virtual void Restart();

  // Only the owning thread gets, peeks and dispatches.
  virtual bool Get(Message* msg, int cmsWait = kForever);
  virtual bool Peek(Message* msg, int cmsWait = 0);
  // Any thread. The queue takes |pdata|; on a stopped queue it is deleted.
  virtual void Post(MessageHandler* phandler, uint32_t id = 0, MessageData* pdata = nullptr,
                    bool time_sensitive = false);
  virtual void PostDelayed(int cmsDelay, MessageHandler* phandler, uint32_t id = 0,
                           MessageData* pdata = nullptr);
  // Removes matching messages (null handler, MQID_ANY: any) and deletes
  // their payloads.
  virtual void Clear(MessageHandler* phandler, uint32_t id = MQID_ANY);
  virtual void Dispatch(Message* msg);
  virtual void ReceiveSends();
  // 0 when a posted message waits, else the ms to the next delayed one, -1
  // when there is none.
  virtual int GetDelay();

  // Deletes |doomed| later on this queue's thread.
  template <class T>
  void Dispose(T* doomed) {
    if (doomed != nullptr) Post(nullptr, MQID_DISPOSE, new DisposeData<T>(doomed));
  }

 protected:
  // Joins the process-wide list on the first message; lock order: the
  // manager's lock, then this queue's.
  void EnsureRegistered();
  void Unregister();
  bool IsRegistered() const { return registered_.load(std::memory_order_acquire); }

  std::unique_ptr<SocketServer> owned_ss_;
  SocketServer* ss_;
  std::atomic<bool> stopped_{false};
  std::atomic<bool> registered_{false};
  // The owner's thread mark, which posters compare with their own; set once
  // per owner, read by every post.
  std::atomic<const void*> owner_mark_{nullptr};
  // Written under crit_; read without it as a fast path by the owner.
  std::atomic<bool> peek_kept_{false};
  Message peek_msg_;

 private:
  // A posted message with its claim: the owner hands out messages of its
  // batch without the lock, and Clear reaches them under the lock, each
  // claiming a message before it acts on it; whoever claims first has it.
  enum : uint8_t { kLive, kTaken, kCleared };
  struct Queued {
    explicit Queued(const Message& m) : msg(m) {}
    Queued(const Queued& other) : msg(other.msg), state(other.state.load()) {}
    Queued& operator=(const Queued& other) {
      msg = other.msg;
      state.store(other.state.load());
      return *this;
    }
    Message msg;
    std::atomic<uint8_t> state{kLive};
  };
  // Hands out the next live message of the batch; false when it is spent.
  bool TakeFromBatch(Message* msg);
  // A take of fewer messages than this, in a stream, is followed by a
  // pause of a few microseconds.
  static constexpr size_t kSmallTake = 32;
  // Pauses that brought no more than this many messages in a row show a
  // stream too thin to fill a batch (one message per round of work on the
  // other side): pausing then only burns the processor, and stops for a
  // while.
  static constexpr size_t kFruitlessTake = 1;
  static constexpr uint32_t kFruitlessPausesToStop = 2;
  static constexpr uint32_t kTakesWithoutPause = 256;

  // Posted messages wait in |msgq_|. The owner takes them all at once, under
  // one lock and one clock read, into |batch_| (swapped, not copied, so the
  // posters wait on nothing long), and hands them out from there without
  // the lock. A spent batch is settled and emptied outside the lock and
  // becomes the next |msgq_|: the three vectors pass their storage round,
  // so a steady stream of posts allocates nothing.
  //
  // Messages in the queues and the batch not yet handed out or cleared are
  // counted by a hash of their handler, so that a dying handler with
  // nothing queued here (the usual case) costs no scan of a long backlog; a
  // shared bucket only costs the scan. The count is what was queued less
  // what was settled after the owner handed it out and what Clear took,
  // each written by one side only; a settled count read late only makes
  // the count larger, never smaller than what is live.
  //
  // What the posters write, what the owner writes as it hands messages out,
  // and the rest lie on cache lines of their own.
  static constexpr size_t kHandlerBuckets = 256;
  static size_t HandlerBucket(const MessageHandler* handler);
  // Whether |handler| may have messages here; under crit_.
  bool MayHaveMessagesLocked(const MessageHandler* handler) const;

 protected:
  alignas(64) CriticalSection crit_;

 private:
  std::vector<Queued> msgq_;
  // A binary heap, earliest due first by signed distance (ticks wrap).
  std::vector<DelayedMessage> dmsgq_;
  uint32_t queued_by_bucket_[kHandlerBuckets] = {};   // under crit_
  uint32_t cleared_by_bucket_[kHandlerBuckets] = {};  // under crit_

  alignas(64) std::vector<Queued> batch_;
  std::vector<Queued> spent_;  // the owner's only
  // The owner's: messages of the last take, and takes in a row that found
  // some.
  size_t last_take_ = 0;
  uint32_t takes_in_a_row_ = 0;
  // The owner's own posts since its last take, and whether that take held
  // any.
  uint32_t own_posts_ = 0;
  bool last_take_had_own_ = false;
  // The owner's: whether it paused before the take under way, pauses in a
  // row that found too little, and takes left before it pauses again.
  bool paused_ = false;
  uint32_t fruitless_pauses_ = 0;
  uint32_t takes_without_pause_ = 0;
  std::atomic<size_t> batch_next_{0};
  std::atomic<uint32_t> settled_by_bucket_[kHandlerBuckets] = {};  // the owner writes
};

}  // namespace talk_base

#endif  // QUORVANE_NET_BASE_MESSAGE_QUEUE_H_
