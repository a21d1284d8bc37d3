// Message queues: posted messages, messages posted for later, and the wait
// for them inside a socket server so that one thread serves both.
#ifndef QUORVANE_NET_BASE_MESSAGE_QUEUE_H_
#define QUORVANE_NET_BASE_MESSAGE_QUEUE_H_

#include <atomic>
#include <cstdint>
#include <deque>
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
  // Written under crit_; read without it as a fast path by the owner.
  std::atomic<bool> peek_kept_{false};
  Message peek_msg_;
  std::deque<Message> msgq_;
  // A binary heap, earliest due first by signed distance (ticks wrap).
  std::vector<DelayedMessage> dmsgq_;
  // Messages in both queues and the batch, counted by a hash of their
  // handler, so that a dying handler with nothing queued here (the usual
  // case) costs no scan of a long backlog; a shared bucket only costs the
  // scan.
  static constexpr size_t kHandlerBuckets = 256;
  static size_t HandlerBucket(const MessageHandler* handler);
  uint32_t queued_by_bucket_[kHandlerBuckets] = {};
  CriticalSection crit_;

 private:
  // The owner takes posted messages a batch at a time, under one lock and
  // one clock read, and hands them out from the batch without either.
  // Clear still reaches them: it holds crit_, under which alone the owner
  // refills the batch, and claims a message through its state, which the
  // owner claims too before handing it out; whoever claims first has it.
  enum : uint8_t { kSlotLive, kSlotTaken, kSlotCleared };
  struct BatchSlot {
    Message msg;
    std::atomic<uint8_t> state{kSlotTaken};
  };
  static constexpr size_t kBatchSize = 128;
  // Hands out the next live message of the batch; false when it is spent.
  bool TakeFromBatch(Message* msg);
  // Under crit_, with the batch spent: settles its counts and fills it from
  // the posted messages.
  void RefillBatchLocked();

  std::unique_ptr<BatchSlot[]> batch_ = std::make_unique<BatchSlot[]>(kBatchSize);
  // Both written by the owner only; |batch_count_| under crit_.
  size_t batch_count_ = 0;
  std::atomic<size_t> batch_next_{0};
};

}  // namespace talk_base

#endif  // QUORVANE_NET_BASE_MESSAGE_QUEUE_H_
