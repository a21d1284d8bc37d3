#include "net/p2p/pseudo_tcp_channel.h"

#include <sys/socket.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>

#include "net/base/async_socket.h"
#include "net/base/logging.h"
#include "net/base/socket.h"
#include "net/base/socket_server.h"
#include "net/base/thread.h"
#include "net/base/time.h"
#include "net/p2p/session.h"
#include "net/p2p/session_manager.h"
#include "net/p2p/transport_channel.h"
#include "platform/socket_error.h"

namespace cricket {

namespace {

constexpr int kErrorWouldBlockPosix = 11;
constexpr int kErrorInProgress = 10036;
// The path MTU assumed once the route to the peer is known.
constexpr uint16_t kRouteMtu = 1496;

// A datagram refused for a reason of the moment is only lost: the socket
// is busy, or the path refuses it for now (a firewall dropping it, a route
// or an interface that is down, no buffer room). The PseudoTcp resends it;
// whether the path is gone for good is for the connection's checks and the
// session to say, so that a short cut is ridden out. Any other error means
// the channel itself is broken.
bool IsLoss(int error) {
  switch (error) {
    case kErrorWouldBlock:
    case kErrorWouldBlockPosix:
    case kErrorInProgress:
    case platform::WSAEACCES:
    case platform::WSAENETDOWN:
    case platform::WSAENETUNREACH:
    case platform::WSAEHOSTDOWN:
    case platform::WSAEHOSTUNREACH:
    case platform::WSAENOBUFS:
    case platform::WSAECONNREFUSED:
      return true;
    default:
      return false;
  }
}

}  // namespace

size_t ByteRing::Append(const char* data, size_t length, bool* was_drained) {
  const uint64_t start = tail_.load();
  size_t done = 0;
  while (done < length) {
    size_t space = 0;
    char* at = Back(&space);
    const size_t count = std::min(space, length - done);
    if (count == 0) break;
    std::memcpy(at, data + done, count);
    Added(count);
    done += count;
  }
  // Looked at after publishing: see |head_|.
  *was_drained = done > 0 && head_.load() == start;
  return done;
}

char* ByteRing::Back(size_t* length) {
  const uint64_t tail = tail_.load();
  const size_t held = static_cast<size_t>(tail - head_.load());
  const size_t end = static_cast<size_t>(tail % kCapacity);
  *length = std::min(kCapacity - held, kCapacity - end);
  return block_.get() + end;
}

const char* ByteRing::Front(size_t* length) const {
  const uint64_t head = head_.load();
  const size_t begin = static_cast<size_t>(head % kCapacity);
  *length = std::min(static_cast<size_t>(tail_.load() - head), kCapacity - begin);
  return block_.get() + begin;
}

size_t ByteRing::Take(char* out, size_t length) {
  size_t done = 0;
  while (done < length) {
    size_t run = 0;
    const char* at = Front(&run);
    const size_t count = std::min(run, length - done);
    if (count == 0) break;
    std::memcpy(out + done, at, count);
    Consume(count);
    done += count;
  }
  return done;
}

class PseudoTcpChannel::InternalStream : public AcknowledgedStream {
 public:
  explicit InternalStream(PseudoTcpChannel* channel) : channel_(channel) {}
  ~InternalStream() override { Close(); }

  talk_base::StreamState GetState() const override {
    return channel_ ? channel_->GetState() : talk_base::SS_CLOSED;
  }
  talk_base::StreamResult Read(void* buffer, size_t length, size_t* read, int* error) override {
    if (!channel_) {
      if (error) *error = kErrorNotConnected;
      return talk_base::SR_ERROR;
    }
    return channel_->Read(buffer, length, read, error);
  }
  talk_base::StreamResult Write(const void* data, size_t length, size_t* written,
                                int* error) override {
    if (!channel_) {
      if (error) *error = kErrorNotConnected;
      return talk_base::SR_ERROR;
    }
    return channel_->Write(data, length, written, error);
  }
  void GetDelivery(uint64_t* written, uint64_t* acknowledged) const override {
    *written = channel_ ? channel_->written_ : 0;
    *acknowledged = channel_ ? channel_->acknowledged_.load() : 0;
  }
  void Close() override {
    if (!channel_) return;
    PseudoTcpChannel* channel = channel_;
    channel_ = nullptr;
    channel->Close();
  }

 private:
  PseudoTcpChannel* channel_;
};

PseudoTcpChannel::PseudoTcpChannel(talk_base::Thread* stream_thread, Session* session)
    : stream_thread_(stream_thread),
      signaling_thread_(session->session_manager()->signaling_thread()),
      session_(session) {
  if (stream_thread_ != signaling_thread_) {
    // Ending, deleting and the channel's slots would race (see the header):
    // a caller's mistake, never an input.
    talk_base::Trace(
        talk_base::TraceLevel::kError,
        "pseudo-TCP channel: the stream thread is not the session's signalling thread");
    std::abort();
  }
}

PseudoTcpChannel::~PseudoTcpChannel() = default;

// ---- Stream thread ----

bool PseudoTcpChannel::Connect(const std::string& channel_name) {
  Session* session = session_.load();
  if (worker_thread_ != nullptr || session == nullptr) return false;
  TransportChannel* channel = session->CreateChannel(channel_name);
  if (channel == nullptr) return false;
  worker_thread_ = session->session_manager()->worker_thread();
  channel_name_ = channel_name;
  initiator_ = session->initiator();
  channel_ = channel;
  // The session destroys the channel on this thread, maybe before the
  // worker starts: heard from now on. The channel's packets and states are
  // raised on the worker, which connects to them itself (Start), so that no
  // connection is made while the worker may be walking those signals.
  channel->SignalDestroyed.connect(this, &PseudoTcpChannel::OnChannelDestroyed);
  stream_state_ = kOpening;
  holders_.fetch_add(1);
  worker_thread_->Post(this, MSG_START);
  return true;
}

AcknowledgedStream* PseudoTcpChannel::GetStream() {
  if (stream_ == nullptr) stream_ = new InternalStream(this);
  return stream_;
}

talk_base::StreamState PseudoTcpChannel::GetState() const {
  switch (stream_state_.load()) {
    case kIdle:
    case kOpening:
      return talk_base::SS_OPENING;
    case kOpen:
      return talk_base::SS_OPEN;
    case kEnding:
      return receive_ring_.size() > 0 ? talk_base::SS_OPEN : talk_base::SS_CLOSED;
    default:
      return talk_base::SS_CLOSED;
  }
}

talk_base::StreamResult PseudoTcpChannel::Read(void* buffer, size_t length, size_t* read,
                                               int* error) {
  const size_t before = receive_ring_.size();
  const size_t got = receive_ring_.Take(static_cast<char*>(buffer), length);
  if (got > 0) {
    // The worker leaves bytes in the PseudoTcp (its window closing) only
    // when the ring has less room than the PseudoTcp can hold: it is woken
    // once this read makes that much room, not at every read. A reader that
    // leaves bytes behind is told of them again.
    const size_t stuck_above = ByteRing::kCapacity - PseudoTcp::kReceiveBufferSize;
    if ((before > stuck_above && before - got <= stuck_above) ||
        (before > got && !read_event_pending_.load())) {
      Poke();
    }
    if (read) *read = got;
    return talk_base::SR_SUCCESS;
  }
  const int state = stream_state_.load();
  if (state == kIdle || state == kOpen) return talk_base::SR_BLOCK;
  if (state == kOpening) {
    if (error) *error = kErrorNotConnected;
    return talk_base::SR_ERROR;
  }
  // All taken: the worker tells of the end now.
  if (state == kEnding) Poke();
  const int cause = end_error_.load();
  if (cause == 0) return talk_base::SR_EOS;
  if (error) *error = cause;
  return talk_base::SR_ERROR;
}

talk_base::StreamResult PseudoTcpChannel::Write(const void* data, size_t length, size_t* written,
                                                int* error) {
  const int state = stream_state_.load();
  if (state == kIdle) return talk_base::SR_BLOCK;
  if (state != kOpen) {
    const int cause = end_error_.load();
    if (error) *error = state == kOpening || cause == 0 ? kErrorNotConnected : cause;
    return talk_base::SR_ERROR;
  }
  bool was_drained = false;
  const size_t taken = send_ring_.Append(static_cast<const char*>(data), length, &was_drained);
  // Full: the worker posts SE_WRITE once it is half empty, not every few
  // segments, since each wake-up costs more than the bytes it brings.
  if (taken == 0) return talk_base::SR_BLOCK;
  written_ += taken;
  if (was_drained) Poke();
  if (written) *written = taken;
  return talk_base::SR_SUCCESS;
}

void PseudoTcpChannel::Close() {
  stream_ = nullptr;
  stream_thread_->Clear(this, MSG_STREAM_EVENT);
  stream_closed_ = true;
  Poke();
  Release();
}

void PseudoTcpChannel::Poke() {
  if (worker_thread_ == nullptr) return;
  int idle = kPokeIdle;
  if (poke_.compare_exchange_strong(idle, kPokeQueued)) worker_thread_->Post(this, MSG_POKE);
}

void PseudoTcpChannel::Release() {
  if (holders_.fetch_sub(1) == 1) stream_thread_->Post(this, MSG_DELETE);
}

// ---- Worker thread ----

void PseudoTcpChannel::Start() {
  if (channel_ == nullptr) {
    Settle();
    return;
  }
  // The channel is alive: its destruction waits for this thread (see
  // OnChannelDestroyed), and had it come first, |channel_| would be gone.
  channel_->SignalWritableState.connect(this, &PseudoTcpChannel::OnChannelWritableState);
  channel_->SignalReadPacket.connect(this, &PseudoTcpChannel::OnChannelRead);
  channel_->SignalRouteChange.connect(this, &PseudoTcpChannel::OnChannelRouteChange);
  channel_->SetOption(talk_base::Socket::OPT_DONTFRAGMENT, 1);
  tcp_ = std::make_unique<PseudoTcp>(this, 0);
  // The channel may have become writable before the slot was connected.
  if (initiator_ && channel_->writable()) tcp_->Connect();
  // The first tick: from here on one is always posted while the PseudoTcp
  // lives.
  clock_due_ = talk_base::Time();
  worker_thread_->Post(this, MSG_CLOCK);
  Settle();
}

void PseudoTcpChannel::OnChannelWritableState(TransportChannel* channel) {
  if (channel != channel_ || !tcp_ || !channel_->writable()) return;
  if (initiator_ && tcp_->State() == PseudoTcp::TCP_LISTEN) {
    tcp_->Connect();
  } else {
    // Typically the listener's answer to the peer's connect, refused before
    // this side's own checks had made the channel writable: resent now
    // rather than after the initial 3 s time-out.
    tcp_->NotifyWritable();
  }
  Settle();
}

void PseudoTcpChannel::OnChannelRead(TransportChannel* channel, const char* data, size_t length) {
  if (channel != channel_ || !tcp_) return;
  tcp_->NotifyPacket(data, length);
  FillTcp();
  // The reader's bytes are taken out at once, so that the PseudoTcp's next
  // acknowledgements offer the whole window again (offering only what the
  // batch left, they would halve the sender's bursts). What the PseudoTcp
  // answers waits for the rest of the batch the socket holds, so that the
  // answers to all of it go down as one burst; the reader is told then too.
  DrainTcp();
  if (batch_end_posted_) return;
  batch_end_posted_ = true;
  worker_thread_->Post(this, MSG_BATCH_END);
}

void PseudoTcpChannel::OnChannelRouteChange(TransportChannel* channel,
                                            const talk_base::SocketAddress& remote) {
  if (channel != channel_ || !tcp_) return;
  // Only a route a datagram socket can reach earns the larger MTU.
  std::unique_ptr<talk_base::AsyncSocket> probe =
      worker_thread_->socketserver()->CreateAsyncSocket(SOCK_DGRAM);
  // Sizes the old route took say nothing of the new one.
  confirmed_size_ = 0;
  if (probe && probe->Connect(remote) == 0) tcp_->NotifyMTU(kRouteMtu);
  Settle();
}

void PseudoTcpChannel::OnChannelDestroyed(TransportChannel* channel) {
  // The session destroys its channel on the signalling thread and frees it
  // as soon as this returns: the worker lets go of it first. Its own
  // destruction waits for the worker the same way right after, so this
  // wait holds nothing the worker needs.
  if (talk_base::Thread::Current() != worker_thread_) {
    talk_base::TypedMessageData<TransportChannel*> gone(channel);
    worker_thread_->Send(this, MSG_CHANNEL_GONE, &gone);
    return;
  }
  if (channel != channel_) return;
  // The channel is still there while it goes: what came in is
  // acknowledged on it first, so that the peer knows its last bytes
  // arrived.
  if (tcp_ && tcp_->State() == PseudoTcp::TCP_ESTABLISHED) {
    tcp_->Close(false);
    SendBurst();
  }
  channel_ = nullptr;
  session_ = nullptr;
  burst_.clear();
  burst_sizes_.clear();
  // Nowhere to go any more; what came in still reaches the reader.
  if (tcp_) {
    DrainTcp();
    tcp_->Close(true);
  }
  Settle();
}

void PseudoTcpChannel::OnTcpOpen(PseudoTcp*) {
  stream_state_ = kOpen;
  if (stream_closed_.load()) return;
  read_event_pending_ = true;
  PostEvent(talk_base::SE_OPEN | talk_base::SE_READ | talk_base::SE_WRITE, 0);
}

void PseudoTcpChannel::OnTcpClosed(PseudoTcp*, uint32_t error) {
  if (end_error_.load() == 0) end_error_ = static_cast<int>(error);
  // Nothing more goes out; its ticks would only keep it for a minute.
  tcp_->Close(true);
}

IPseudoTcpNotify::WriteResult PseudoTcpChannel::TcpWritePacket(PseudoTcp*, const char* buffer,
                                                               size_t length) {
  // Once the channel is gone the PseudoTcp is only being emptied for the
  // reader: its window updates go nowhere, without ending it in an error.
  if (channel_ == nullptr) return WR_SUCCESS;
  if (length <= confirmed_size_) {
    // A size the channel has taken: it goes down with the rest of this
    // operation's datagrams, as one burst.
    burst_.insert(burst_.end(), buffer, buffer + length);
    burst_sizes_.push_back(length);
    return WR_SUCCESS;
  }
  // Sent at once, for the channel's answer; what was made before goes first.
  SendBurst();
  if (channel_->SendPacket(buffer, length) >= 1) {
    confirmed_size_ = std::max(confirmed_size_, length);
    return WR_SUCCESS;
  }
  const int error = channel_->GetError();
  // Lost; resent once the channel is writable, or by retransmission.
  if (IsLoss(error)) return WR_SUCCESS;
  if (error == kErrorMessageSize) return WR_TOO_LARGE;
  // The path is gone: the stream ends with the channel's reason.
  end_error_ = error;
  return WR_FAIL;
}

// The end of the stream, decided here alone. The owner's close is graceful:
// every byte a Write took goes into the PseudoTcp before it is closed, and
// the PseudoTcp lets go only once the peer has acknowledged them all,
// unless the peer, the path or the session goes first. Whatever way it
// ends, every byte that came in before the end reaches the reader, and
// SE_CLOSE follows only once the reader has taken them all: a read then
// gives SR_EOS, or SR_ERROR with the PseudoTcp's error (a reset or an
// abort), which drops only what the PseudoTcp itself still held.
void PseudoTcpChannel::Settle() {
  if (tcp_) {
    FillTcp();
    // The owner is done writing: close once the PseudoTcp has it all.
    if (stream_closed_.load() && send_ring_.size() == 0 && channel_ != nullptr &&
        end_error_.load() == 0) {
      tcp_->Close(false);
    }
    DrainTcp();
    CountAcknowledged();
  }
  SendBurst();
  TellReader();
  long within = -1;
  if (batch_moved_ > 0 && !read_event_pending_.load()) within = kTellReaderAfterMs;
  batch_moved_ = 0;
  AdjustClock(within);
  if (tcp_ || channel_ != nullptr || !TellEnd()) return;
  // Let go: nothing of the worker's remains queued, and the stream posts no
  // more once |poke_| says the worker is gone.
  int idle = kPokeIdle;
  if (!poke_.compare_exchange_strong(idle, kWorkerGone)) return;
  worker_thread_->Clear(this);
  Release();
}

void PseudoTcpChannel::FillTcp() {
  if (tcp_->State() != PseudoTcp::TCP_ESTABLISHED) return;
  const size_t before = send_ring_.size();
  size_t run = 0;
  for (const char* at = send_ring_.Front(&run); run > 0; at = send_ring_.Front(&run)) {
    // Until the PseudoTcp refuses: a refusal makes it tell when it has room.
    const int count = tcp_->Send(at, run);
    if (count <= 0) break;
    send_ring_.Consume(static_cast<size_t>(count));
    into_tcp_ += static_cast<uint64_t>(count);
  }
  const size_t half = ByteRing::kCapacity / 2;
  // A writer may fill the ring and block while this runs, after |before|
  // was read. One call moves at most what the PseudoTcp buffers, less than
  // half a ring, so such a ring is still above half here and the next call
  // sees it cross: the writer is always woken.
  static_assert(PseudoTcp::kSendBufferSize < ByteRing::kCapacity / 2,
                "one FillTcp must move less than half the send ring");
  if (before > half && send_ring_.size() <= half && !stream_closed_.load()) {
    PostEvent(talk_base::SE_WRITE, 0);
  }
}

void PseudoTcpChannel::CountAcknowledged() {
  // Only an open connection's count means the peer has the bytes: a closed
  // PseudoTcp forgets what it held.
  if (tcp_->State() != PseudoTcp::TCP_ESTABLISHED) return;
  // What the PseudoTcp holds is at most what it was given (its own
  // control segments make the count only smaller).
  const uint64_t held = std::min<uint64_t>(tcp_->send_buffered(), into_tcp_);
  const uint64_t acknowledged = into_tcp_ - held;
  if (acknowledged == acknowledged_.load()) return;
  acknowledged_ = acknowledged;
  // The last byte written is acknowledged: the writer may want to know
  // (and it may write again, as the ring is empty).
  if (held == 0 && send_ring_.size() == 0 && !stream_closed_.load()) {
    PostEvent(talk_base::SE_WRITE, 0);
  }
}

void PseudoTcpChannel::DrainTcp() {
  if (tcp_->State() != PseudoTcp::TCP_ESTABLISHED) return;
  while (tcp_->receive_buffered() > 0) {
    if (stream_closed_.load()) {
      char discard[16 * 1024];
      tcp_->Recv(discard, sizeof discard);
      continue;
    }
    size_t space = 0;
    char* at = receive_ring_.Back(&space);
    if (space == 0) return;
    const int count = tcp_->Recv(at, space);
    if (count <= 0) return;
    receive_ring_.Added(static_cast<size_t>(count));
    batch_moved_ += static_cast<size_t>(count);
  }
}

void PseudoTcpChannel::TellReader() {
  if (stream_closed_.load() || read_event_pending_.load()) return;
  const size_t held = receive_ring_.size();
  if (held == 0) return;
  // A small batch (an exchange of messages, or a slow link) is handed on at
  // once; in a stream of large ones the reader is told once a good share
  // of the ring is full, or at the tick set shortly after the first bytes.
  if (batch_moved_ >= kSmallBatch && held < kTellReaderAt && stream_state_.load() == kOpen) return;
  read_event_pending_ = true;
  PostEvent(talk_base::SE_READ, 0);
}

bool PseudoTcpChannel::TellEnd() {
  if (stream_closed_.load()) return true;
  int state = stream_state_.load();
  if (state < kEnding) stream_state_ = state = kEnding;
  if (state == kClosed) return true;
  if (receive_ring_.size() > 0) {
    TellReader();
    return false;
  }
  stream_state_ = kClosed;
  PostEvent(talk_base::SE_CLOSE, end_error_.load());
  return true;
}

void PseudoTcpChannel::AdjustClock(long within_ms) {
  if (!tcp_) return;
  long timeout = 0;
  const uint32_t now = talk_base::Time();
  if (!tcp_->GetNextClock(now, timeout)) {
    DropTcp();
    return;
  }
  if (within_ms >= 0) timeout = std::min(timeout, within_ms);
  timeout = std::max(0L, timeout);
  const uint32_t due = now + static_cast<uint32_t>(timeout);
  // The tick already posted for no later serves: one that comes early finds
  // nothing due. Posting anew after every segment would cost a search of
  // the queue, an allocation and a wake-up each time.
  if (talk_base::TimeDiff(due, clock_due_) >= 0) return;
  worker_thread_->Clear(this, MSG_CLOCK);
  worker_thread_->PostDelayed(static_cast<int>(timeout), this, MSG_CLOCK);
  clock_due_ = due;
}

void PseudoTcpChannel::DropTcp() {
  // Bytes the ring had no room for stay in the PseudoTcp until the reader
  // makes room (its reads poke the worker).
  if (!stream_closed_.load() && tcp_->State() == PseudoTcp::TCP_ESTABLISHED &&
      tcp_->receive_buffered() > 0) {
    return;
  }
  worker_thread_->Clear(this, MSG_CLOCK);
  tcp_.reset();
  if (channel_ != nullptr) signaling_thread_->Post(this, MSG_DESTROY_CHANNEL);
}

void PseudoTcpChannel::SendBurst() {
  if (burst_sizes_.empty()) return;
  SendDatagrams(burst_.data(), burst_sizes_.data(), burst_sizes_.size());
  // Emptied, keeping their room for the next.
  burst_.clear();
  burst_sizes_.clear();
}

void PseudoTcpChannel::SendDatagrams(const char* data, const size_t* sizes, size_t count) {
  size_t done = 0;
  while (done < count && channel_ != nullptr) {
    const int sent = channel_->SendPackets(data, sizes + done, count - done);
    for (int i = 0; i < sent; ++i) data += sizes[done + i];
    done += static_cast<size_t>(std::max(0, sent));
    if (done == count) return;
    const int error = channel_->GetError();
    // The rest is lost too; resent once the channel is writable, or by
    // retransmission.
    if (IsLoss(error)) return;
    if (error != kErrorMessageSize) {
      // The path is gone, as when a segment sent alone finds it so.
      end_error_ = error;
      if (tcp_) tcp_->Close(true);
      return;
    }
    // The path shrank since the size was taken: the stream's segments go
    // one by one again until a size is taken anew.
    confirmed_size_ = 0;
    // Only this one is lost; the rest may still fit.
    data += sizes[done];
    ++done;
  }
}

void PseudoTcpChannel::PostEvent(int events, int error) {
  stream_thread_->Post(this, MSG_STREAM_EVENT, new EventData(events, error));
}

void PseudoTcpChannel::OnMessage(talk_base::Message* msg) {
  switch (msg->message_id) {
    case MSG_START:
      Start();
      break;
    case MSG_CLOCK:
      // Fired: any later wish posts the next.
      clock_due_ = talk_base::Time() + 0x7fffffff;
      if (tcp_) tcp_->NotifyClock(talk_base::Time());
      Settle();
      break;
    case MSG_CHANNEL_GONE:
      OnChannelDestroyed(
          static_cast<talk_base::TypedMessageData<TransportChannel*>*>(msg->pdata)->data());
      break;
    case MSG_POKE:
      poke_ = kPokeIdle;
      Settle();
      break;
    case MSG_BATCH_END:
      batch_end_posted_ = false;
      Settle();
      break;
    case MSG_DESTROY_CHANNEL: {
      // The session cannot end while this runs: only this thread ends it.
      Session* session = session_.load();
      TransportChannel* channel = session != nullptr ? session->GetChannel(channel_name_) : nullptr;
      if (channel != nullptr) session->DestroyChannel(channel);
      break;
    }
    case MSG_STREAM_EVENT: {
      std::unique_ptr<EventData> data(static_cast<EventData*>(msg->pdata));
      if (data->events & talk_base::SE_READ) read_event_pending_ = false;
      if (stream_ != nullptr) stream_->SignalEvent(stream_, data->events, data->error);
      break;
    }
    case MSG_DELETE:
      delete this;
      break;
    default:
      break;
  }
}

}  // namespace cricket
