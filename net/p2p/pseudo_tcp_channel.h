// One named transport channel of a session turned into a byte stream: a
// PseudoTcp runs over the channel's datagrams and its owner reads and writes
// the stream it hands out.
#ifndef QUORVANE_NET_P2P_PSEUDO_TCP_CHANNEL_H_
#define QUORVANE_NET_P2P_PSEUDO_TCP_CHANNEL_H_

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "net/base/critical_section.h"
#include "net/base/message_queue.h"
#include "net/base/sigslot.h"
#include "net/base/socket_address.h"
#include "net/base/stream.h"
#include "net/p2p/pseudo_tcp.h"

namespace talk_base {
class Thread;
}

namespace cricket {

class Session;
class TransportChannel;

// Stream events travel to the stream thread in one of these.
class EventData : public talk_base::MessageData {
 public:
  EventData(int events, int error) : events(events), error(error) {}
  int events;
  int error;
};

// Created on the stream thread (whose thread reads and writes the stream and
// gets its events). Never deleted by its owner: once the owner has closed
// the stream and the channel is gone, it deletes itself on the signalling
// thread.
class PseudoTcpChannel : public IPseudoTcpNotify,
                         public talk_base::MessageHandler,
                         public sigslot::has_slots {
 public:
  PseudoTcpChannel(talk_base::Thread* stream_thread, Session* session);
  PseudoTcpChannel(const PseudoTcpChannel&) = delete;
  PseudoTcpChannel& operator=(const PseudoTcpChannel&) = delete;

  // Creates the session's channel of this name; false when one exists.
  bool Connect(const std::string& channel_name);
  // The stream, made on the first call. The caller owns it; deleting it
  // closes it.
  talk_base::StreamInterface* GetStream();

  // IPseudoTcpNotify (called inside PseudoTcp operations, under the lock).
  void OnTcpOpen(PseudoTcp* tcp) override;
  void OnTcpReadable(PseudoTcp* tcp) override;
  void OnTcpWriteable(PseudoTcp* tcp) override;
  void OnTcpClosed(PseudoTcp* tcp, uint32_t error) override;
  WriteResult TcpWritePacket(PseudoTcp* tcp, const char* buffer, size_t length) override;

  void OnMessage(talk_base::Message* msg) override;

 private:
  class InternalStream;
  friend class InternalStream;

  enum {
    MSG_CLOCK = 1,
    MSG_WORKER_DONE = 2,
    MSG_STREAM_EVENT = 3,
    MSG_DESTROY_CHANNEL = 4,
    MSG_DELETE = 5,
    // What the stream thread queued goes out from the worker.
    MSG_FLUSH = 6,
    // The datagrams the stream thread made, sent from the worker.
    MSG_SEND_PACKET = 7,
    // The worker has handed on what the socket held: the reader is told,
    // and the datagrams the pseudo-TCP made meanwhile go down as one burst.
    MSG_BATCH_END = 8,
    // Bytes taken out for the reader a while ago: the reader is told.
    MSG_TELL_READER = 9,
  };

  ~PseudoTcpChannel() override;

  // Stream side (stream thread).
  talk_base::StreamState GetState() const;
  talk_base::StreamResult Read(void* buffer, size_t length, size_t* read, int* error);
  talk_base::StreamResult Write(const void* data, size_t length, size_t* written, int* error);
  void Close();

  // Channel slots (worker thread, except destruction).
  void OnChannelWritableState(TransportChannel* channel);
  void OnChannelRead(TransportChannel* channel, const char* data, size_t length);
  void OnChannelRouteChange(TransportChannel* channel, const talk_base::SocketAddress& remote);
  void OnChannelDestroyed(TransportChannel* channel);

  // Under the lock: makes sure a tick reaches the pseudo-TCP when it next
  // wants one.
  void AdjustClock();
  // Under the lock, before a stream operation: whether the segments it
  // makes may be made on this thread. The channel is used only on the
  // worker; a datagram made elsewhere is carried there and counts as sent,
  // so a refusal as too large could not reach the pseudo-TCP. Segments of
  // a size the channel has not yet taken on the worker are made there.
  bool MaySendHere() const;
  // Under the lock, after a stream operation: sends what it left queued,
  // from the worker thread.
  void ScheduleFlush();
  // Under the lock, on the worker: sends the burst the pseudo-TCP made.
  void SendBurst();
  // Under the lock, on the worker: sends |count| datagrams back to back in
  // |data|. They counted as sent when made: a refusal costs only them
  // (retransmission recovers), but tells what to do next.
  void SendDatagrams(const char* data, const size_t* sizes, size_t count);
  // Under the lock, on the worker: the end of the batch being handed in is
  // posted, unless it already is.
  void PostBatchEnd();
  // Under the lock: the worker and the stream have both let go.
  bool ReadyToDelete() const;
  void PostDelete();
  // Under the lock: an event for the stream thread.
  void PostEvent(int events, int error);
  // Under the lock: hands the pseudo-TCP as much of |data| as its send
  // buffer takes; the count taken, or -1 with the pseudo-TCP's error.
  int SendToTcp(const char* data, size_t length);
  // Under the lock, on the worker, after a datagram was handed in: moves
  // staged bytes into the room its acknowledgements made.
  void MoveStaged();
  // Under the lock, on the worker, at the end of a batch: takes what the
  // pseudo-TCP holds for the reader into |received_|; the count taken.
  size_t MoveReceived();

  // Takes the lock; stream events made under it are posted once it is
  // released by the outermost holder.
  class Locked {
   public:
    explicit Locked(PseudoTcpChannel* channel);
    ~Locked();
    Locked(const Locked&) = delete;
    Locked& operator=(const Locked&) = delete;

   private:
    PseudoTcpChannel* channel_;
  };
  struct QueuedEvent {
    int events;
    int error;
  };
  static constexpr int kMaxQueuedEvents = 4;

  talk_base::Thread* signaling_thread_;
  talk_base::Thread* worker_thread_ = nullptr;
  talk_base::Thread* stream_thread_;
  Session* session_;
  TransportChannel* channel_ = nullptr;
  std::string channel_name_;
  std::unique_ptr<PseudoTcp> tcp_;
  // Set and cleared on the stream thread only, under the lock.
  InternalStream* stream_ = nullptr;
  bool stream_readable_ = false;
  // A read event is on its way to the stream thread; cleared there.
  std::atomic<bool> pending_read_event_{false};
  bool ready_to_connect_ = false;
  bool flush_pending_ = false;
  // A MSG_BATCH_END is on its way; the reader is told with it.
  bool batch_end_posted_ = false;
  bool tell_reader_ = false;
  // Bytes taken out for the reader in the batch being handed in.
  size_t batch_moved_ = 0;
  // A MSG_TELL_READER is on its way.
  bool tell_reader_posted_ = false;
  // Batches below this are handed to the reader at once; larger ones once
  // the ring holds |kTellReaderAt|, or |kTellReaderAfterMs| after the
  // first of them.
  static constexpr size_t kSmallBatch = 8 * 1024;
  static constexpr size_t kTellReaderAt = 64 * 1024;
  static constexpr int kTellReaderAfterMs = 2;
  // A tick is posted to the worker, due at |clock_due_|.
  bool clock_posted_ = false;
  uint32_t clock_due_ = 0;
  // The largest datagram the channel took on the worker since the route
  // last changed.
  size_t confirmed_size_ = 0;
  // Datagrams the stream thread made, back to back, and their sizes; one
  // MSG_SEND_PACKET is on its way for them while there are any.
  std::vector<char> outbox_;
  std::vector<size_t> outbox_sizes_;
  // The worker's own: what it is sending from the outbox.
  std::vector<char> sending_;
  std::vector<size_t> sending_sizes_;
  // Datagrams the pseudo-TCP made on the worker, of sizes the channel has
  // taken, that go down together at the end of the operation (or of the
  // batch of datagrams being handed in); the worker's own.
  std::vector<char> burst_;
  std::vector<size_t> burst_sizes_;
  // A datagram was refused because the channel could not take it yet.
  bool send_blocked_ = false;
  // Bytes between the stream and the pseudo-TCP: a ring in one block,
  // allocated on first use.
  class Staging {
   public:
    static constexpr size_t kCapacity = 256 * 1024;
    size_t size() const { return size_; }
    size_t room() const { return kCapacity - size_; }
    // The longest run of held bytes at the front.
    const char* Front(size_t* length) const;
    // The longest run of free room after the held bytes; Added() counts
    // what was put there.
    char* Back(size_t* length);
    void Added(size_t length) { size_ += length; }
    void Consume(size_t length);
    // Copies in what fits of |data|, or out up to |length| bytes (consumed);
    // the count.
    size_t Append(const char* data, size_t length);
    size_t Take(char* out, size_t length);
    void Clear() { begin_ = size_ = 0; }

   private:
    std::unique_ptr<char[]> block_;
    size_t begin_ = 0;
    size_t size_ = 0;
  };
  // What the stream wrote beyond the pseudo-TCP's send buffer; the worker
  // moves it in as acknowledgements free room. The writer is woken once
  // this is half empty, not every few segments: each wake-up costs more
  // than the bytes it brings.
  Staging staged_;
  // What the worker took out of the pseudo-TCP for the reader at the end of
  // each batch, so that the window reopens without waiting for the reader,
  // and the reader takes more at each wake-up.
  Staging received_;
  // The pseudo-TCP has room for staged bytes (set inside its operation,
  // acted on once it returns).
  bool move_staged_ = false;
  // A write found the staging full: the writer is told when it has room.
  bool writer_blocked_ = false;
  mutable talk_base::CriticalSection cs_;
  // Under the lock: how deep Locked scopes are nested, and the stream
  // events they will post, in order.
  int lock_depth_ = 0;
  QueuedEvent queued_[kMaxQueuedEvents];
  int queued_count_ = 0;
};

}  // namespace cricket

#endif  // QUORVANE_NET_P2P_PSEUDO_TCP_CHANNEL_H_
