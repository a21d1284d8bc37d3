// One named transport channel of a session turned into a byte stream: a
// PseudoTcp runs over the channel's datagrams and its owner reads and writes
// the stream it hands out.
//
// Two threads meet here. The stream thread, which must be the session's
// signalling thread, creates the object, reads and writes the stream, hears
// its events, and is where the session destroys the transport channel and
// where the object is finally deleted. The worker thread (the session
// manager's) alone touches the PseudoTcp and hears the transport channel's
// packets and states, and alone posts the stream's events. The two share two
// single-producer, single-consumer rings (the writer fills the send ring,
// the worker drains it into the PseudoTcp as acknowledgements make room; the
// worker fills the receive ring, the reader drains it) and a few atomics. No
// lock is held anywhere here.
//
// The end relies on the stream thread being the signalling thread: the
// worker's last word (its Clear of its own messages, then the post that
// deletes the object) must come after the channel's destruction, which the
// signalling thread runs while the worker waits for it, and the slot
// bookkeeping of the channel's signals is touched by the channel's
// destruction on that thread alone. The constructor refuses any other
// thread.
#ifndef QUORVANE_NET_P2P_PSEUDO_TCP_CHANNEL_H_
#define QUORVANE_NET_P2P_PSEUDO_TCP_CHANNEL_H_

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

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

// Bytes passed from one thread to one other: a ring in one block, whose
// producer only appends and whose consumer only takes. Each side owns one
// index; the other reads it.
class ByteRing {
 public:
  static constexpr size_t kCapacity = 256 * 1024;
  ByteRing() : block_(new char[kCapacity]) {}

  // Either side; exact on the side that owns the change it looks for.
  size_t size() const { return static_cast<size_t>(tail_.load() - head_.load()); }

  // Producer: copies in what fits; the count. |*was_drained|: the consumer
  // had taken everything before, so it may not look again unless told.
  size_t Append(const char* data, size_t length, bool* was_drained);
  // Producer: the longest run of free room; Added() publishes what was put
  // there.
  char* Back(size_t* length);
  void Added(size_t length) { tail_.store(tail_.load() + length); }

  // Consumer: the longest run of held bytes; Consume() frees them.
  const char* Front(size_t* length) const;
  void Consume(size_t length) { head_.store(head_.load() + length); }
  size_t Take(char* out, size_t length);

 private:
  std::unique_ptr<char[]> block_;
  // Counts of bytes ever taken and ever added. Sequentially consistent: a
  // producer that publishes and then looks at the consumer's index, and a
  // consumer that does the same the other way round, cannot both miss the
  // other.
  std::atomic<uint64_t> head_{0};
  std::atomic<uint64_t> tail_{0};
};

// The stream a PseudoTcpChannel hands out: besides the bytes, how far the
// peer has acknowledged them.
class AcknowledgedStream : public talk_base::StreamInterface {
 public:
  // The bytes Write has taken in all, and how many of them the peer has
  // acknowledged; SE_WRITE follows the acknowledgement of the last byte
  // written. Both 0 once the stream is closed.
  virtual void GetDelivery(uint64_t* written, uint64_t* acknowledged) const = 0;
};

// Created on the stream thread. Never deleted by its owner: once the owner
// has closed the stream and the worker has let go, it deletes itself on the
// stream thread.
class PseudoTcpChannel : public IPseudoTcpNotify,
                         public talk_base::MessageHandler,
                         public sigslot::has_slots {
 public:
  // |stream_thread| must be the signalling thread of |session|'s manager:
  // any other ends the program, as a programming error.
  PseudoTcpChannel(talk_base::Thread* stream_thread, Session* session);
  PseudoTcpChannel(const PseudoTcpChannel&) = delete;
  PseudoTcpChannel& operator=(const PseudoTcpChannel&) = delete;

  // Stream thread: creates the session's channel of this name; false when
  // one exists.
  bool Connect(const std::string& channel_name);
  // The stream, made on the first call. The caller owns it; deleting it
  // closes it.
  AcknowledgedStream* GetStream();

  // IPseudoTcpNotify (worker, inside PseudoTcp operations).
  void OnTcpOpen(PseudoTcp* tcp) override;
  void OnTcpReadable(PseudoTcp*) override {}
  void OnTcpWriteable(PseudoTcp*) override {}
  void OnTcpClosed(PseudoTcp* tcp, uint32_t error) override;
  WriteResult TcpWritePacket(PseudoTcp* tcp, const char* buffer, size_t length) override;

  void OnMessage(talk_base::Message* msg) override;

 private:
  class InternalStream;

  enum {
    // Worker.
    MSG_START = 1,
    MSG_CLOCK = 2,
    MSG_POKE = 3,
    // The worker has handed on what the socket held.
    MSG_BATCH_END = 4,
    // The session destroys the channel.
    MSG_CHANNEL_GONE = 8,
    // Signalling thread.
    MSG_DESTROY_CHANNEL = 5,
    // Stream thread.
    MSG_STREAM_EVENT = 6,
    MSG_DELETE = 7,
  };
  // What the stream side knows of the connection; set by the worker.
  enum StreamState {
    kIdle,
    kOpening,
    kOpen,
    // The end is known; the reader still has bytes to take.
    kEnding,
    // The stream's SE_CLOSE is posted.
    kClosed,
  };
  // |poke_|: no poke queued, one queued, the worker has let go.
  enum { kPokeIdle = 0, kPokeQueued = 1, kWorkerGone = 2 };

  ~PseudoTcpChannel() override;

  // Stream side (stream thread).
  talk_base::StreamState GetState() const;
  talk_base::StreamResult Read(void* buffer, size_t length, size_t* read, int* error);
  talk_base::StreamResult Write(const void* data, size_t length, size_t* written, int* error);
  void Close();
  // Asks the worker to look at the rings and the stream again.
  void Poke();
  // The stream or the worker lets go; the last one deletes the object.
  void Release();

  // Worker side.
  void Start();
  void OnChannelWritableState(TransportChannel* channel);
  void OnChannelRead(TransportChannel* channel, const char* data, size_t length);
  void OnChannelRouteChange(TransportChannel* channel, const talk_base::SocketAddress& remote);
  void OnChannelDestroyed(TransportChannel* channel);
  // After every operation: moves bytes between the rings and the
  // PseudoTcp, sends the burst, tells the stream, and lets go at the end.
  void Settle();
  // Send ring -> PseudoTcp, while it takes them.
  void FillTcp();
  // PseudoTcp -> receive ring (or nowhere, once the stream is closed).
  void DrainTcp();
  // Publishes how much of what was written the peer has acknowledged.
  void CountAcknowledged();
  void TellReader();
  // Whether the stream has heard of the end, or needs to no longer.
  bool TellEnd();
  // Keeps a tick posted for when the PseudoTcp next wants one, and no
  // later than |within_ms| (if not negative); drops it once it wants none.
  void AdjustClock(long within_ms = -1);
  void DropTcp();
  void SendBurst();
  void SendDatagrams(const char* data, const size_t* sizes, size_t count);
  void PostEvent(int events, int error);

  talk_base::Thread* const stream_thread_;
  talk_base::Thread* const signaling_thread_;
  talk_base::Thread* worker_thread_ = nullptr;
  // Cleared by the worker once the channel is gone; read by the signalling
  // thread, which alone ends sessions.
  std::atomic<Session*> session_;
  std::string channel_name_;
  bool initiator_ = false;
  // Stream thread only.
  InternalStream* stream_ = nullptr;
  // Bytes the stream's writes have taken.
  uint64_t written_ = 0;
  // Of those, the ones the peer has acknowledged; set by the worker.
  std::atomic<uint64_t> acknowledged_{0};

  ByteRing send_ring_;
  ByteRing receive_ring_;
  std::atomic<int> stream_state_{kIdle};
  // Why the connection ended (0: it ended without error).
  std::atomic<int> end_error_{0};
  // Set by the stream thread once its owner closed the stream.
  std::atomic<bool> stream_closed_{false};
  // The stream and the worker, while each holds the object.
  std::atomic<int> holders_{1};

  // The three flags that keep posts from piling up: a poke queued for the
  // worker (or the worker gone), an SE_READ on its way to the reader, the
  // end of the batch of datagrams being handed in.
  std::atomic<int> poke_{kPokeIdle};
  std::atomic<bool> read_event_pending_{false};
  bool batch_end_posted_ = false;

  // Worker only from here on.
  TransportChannel* channel_ = nullptr;
  // Bytes moved from the send ring into the PseudoTcp.
  uint64_t into_tcp_ = 0;
  std::unique_ptr<PseudoTcp> tcp_;
  // The posted tick is due then; once it has fired, as late as can be.
  uint32_t clock_due_ = 0;
  // Bytes put into the receive ring in the batch being handed in. Batches
  // below |kSmallBatch| are handed on at once; larger ones once the ring
  // holds |kTellReaderAt|, or |kTellReaderAfterMs| after the first: each
  // wake-up costs more than the bytes it brings.
  size_t batch_moved_ = 0;
  static constexpr size_t kSmallBatch = 8 * 1024;
  static constexpr size_t kTellReaderAt = 64 * 1024;
  static constexpr long kTellReaderAfterMs = 2;
  // The largest datagram the channel took since the route last changed.
  size_t confirmed_size_ = 0;
  // Datagrams of sizes the channel has taken, back to back, that go down
  // together once the operation (or the batch being handed in) is over.
  std::vector<char> burst_;
  std::vector<size_t> burst_sizes_;
};

}  // namespace cricket

#endif  // QUORVANE_NET_P2P_PSEUDO_TCP_CHANNEL_H_
