#include "net/p2p/pseudo_tcp_channel.h"

#include <sys/socket.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "net/base/async_socket.h"
#include "net/base/socket.h"
#include "net/base/socket_server.h"
#include "net/base/thread.h"
#include "net/base/time.h"
#include "net/p2p/session.h"
#include "net/p2p/session_manager.h"
#include "net/p2p/transport_channel.h"

namespace cricket {

namespace {

constexpr int kErrorWouldBlockPosix = 11;
constexpr int kErrorInProgress = 10036;
// The path MTU assumed once the route to the peer is known.
constexpr uint16_t kRouteMtu = 1496;

bool IsBlocking(int error) {
  return error == kErrorWouldBlock || error == kErrorWouldBlockPosix || error == kErrorInProgress;
}

}  // namespace

class PseudoTcpChannel::InternalStream : public talk_base::StreamInterface {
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
    : signaling_thread_(session->session_manager()->signaling_thread()),
      stream_thread_(stream_thread),
      session_(session) {}

PseudoTcpChannel::~PseudoTcpChannel() = default;

bool PseudoTcpChannel::Connect(const std::string& channel_name) {
  talk_base::CritScope lock(&cs_);
  if (channel_ != nullptr || session_ == nullptr) return false;
  worker_thread_ = session_->session_manager()->worker_thread();
  channel_ = session_->CreateChannel(channel_name);
  channel_name_ = channel_name;
  channel_->SetOption(talk_base::Socket::OPT_DONTFRAGMENT, 1);
  channel_->SignalDestroyed.connect(this, &PseudoTcpChannel::OnChannelDestroyed);
  channel_->SignalWritableState.connect(this, &PseudoTcpChannel::OnChannelWritableState);
  channel_->SignalReadPacket.connect(this, &PseudoTcpChannel::OnChannelRead);
  channel_->SignalRouteChange.connect(this, &PseudoTcpChannel::OnChannelRouteChange);
  tcp_ = std::make_unique<PseudoTcp>(this, 0);
  ready_to_connect_ = session_->initiator();
  // The channel may have become writable before the slot was connected.
  if (ready_to_connect_ && channel_->writable()) {
    worker_thread_->Post(this, MSG_CLOCK);
    clock_posted_ = true;
    clock_due_ = talk_base::Time();
  }
  return true;
}

talk_base::StreamInterface* PseudoTcpChannel::GetStream() {
  talk_base::CritScope lock(&cs_);
  if (stream_ == nullptr) stream_ = new InternalStream(this);
  return stream_;
}

talk_base::StreamState PseudoTcpChannel::GetState() const {
  talk_base::CritScope lock(&cs_);
  if (!tcp_) return talk_base::SS_OPENING;
  switch (tcp_->State()) {
    case PseudoTcp::TCP_LISTEN:
    case PseudoTcp::TCP_SYN_SENT:
    case PseudoTcp::TCP_SYN_RECEIVED:
      return talk_base::SS_OPENING;
    case PseudoTcp::TCP_ESTABLISHED:
      return talk_base::SS_OPEN;
    case PseudoTcp::TCP_CLOSED:
      break;
  }
  return talk_base::SS_CLOSED;
}

talk_base::StreamResult PseudoTcpChannel::Read(void* buffer, size_t length, size_t* read,
                                               int* error) {
  Locked lock(this);
  stream_readable_ = false;
  char* out = static_cast<char*>(buffer);
  // What the worker took out first, then what the pseudo-TCP still holds.
  size_t got = received_.Take(out, length);
  if (got < length && tcp_ && (got == 0 || tcp_->receive_buffered() > 0)) {
    tcp_->set_deferred_output(!MaySendHere());
    const int count = tcp_->Recv(out + got, length - got);
    if (count > 0) {
      got += static_cast<size_t>(count);
      if (tcp_->has_deferred_output()) {
        ScheduleFlush();
      } else {
        AdjustClock();
      }
    } else if (got == 0) {
      // Nothing held: the pseudo-TCP says why (and, for a would-block,
      // tells of the next data).
      const int cause = tcp_->GetError();
      if (IsBlocking(cause)) return talk_base::SR_BLOCK;
      if (error) *error = cause;
      return talk_base::SR_ERROR;
    }
  }
  if (got == 0) return talk_base::SR_BLOCK;
  if (read) *read = got;
  stream_readable_ = true;
  // The reader comes back for the rest; once it has all, the pseudo-TCP
  // tells of the next data.
  const bool more = received_.size() > 0 || (tcp_ && tcp_->receive_buffered() > 0);
  if (more && !pending_read_event_) {
    pending_read_event_ = true;
    PostEvent(talk_base::SE_READ, 0);
  }
  return talk_base::SR_SUCCESS;
}

talk_base::StreamResult PseudoTcpChannel::Write(const void* data, size_t length, size_t* written,
                                                int* error) {
  Locked lock(this);
  if (!tcp_) return talk_base::SR_BLOCK;
  const char* bytes = static_cast<const char*>(data);
  size_t taken = 0;
  if (staged_.size() == 0) {
    // Straight into the pseudo-TCP while nothing waits before it.
    tcp_->set_deferred_output(!MaySendHere());
    const int count = SendToTcp(bytes, length);
    if (count < 0) {
      const int cause = tcp_->GetError();
      if (!IsBlocking(cause)) {
        if (error) *error = cause;
        return talk_base::SR_ERROR;
      }
    } else {
      taken = static_cast<size_t>(count);
    }
    if (tcp_->has_deferred_output()) {
      ScheduleFlush();
    } else if (taken > 0) {
      AdjustClock();
    }
  }
  if (taken < length) {
    // The pseudo-TCP's buffer is full (it tells when it has room again):
    // the rest waits in the staging.
    taken += staged_.Append(bytes + taken, length - taken);
  }
  if (taken == 0) {
    writer_blocked_ = true;
    return talk_base::SR_BLOCK;
  }
  if (written) *written = taken;
  return talk_base::SR_SUCCESS;
}

const char* PseudoTcpChannel::Staging::Front(size_t* length) const {
  *length = std::min(size_, kCapacity - begin_);
  return block_.get() + begin_;
}

char* PseudoTcpChannel::Staging::Back(size_t* length) {
  if (!block_) block_ = std::make_unique<char[]>(kCapacity);
  const size_t end = (begin_ + size_) % kCapacity;
  if (size_ == kCapacity) {
    *length = 0;
  } else if (end >= begin_) {
    *length = kCapacity - end;
  } else {
    *length = begin_ - end;
  }
  return block_.get() + end;
}

void PseudoTcpChannel::Staging::Consume(size_t length) {
  size_ -= length;
  // Emptied, it starts over at the front: the next runs are the longest.
  begin_ = size_ == 0 ? 0 : (begin_ + length) % kCapacity;
}

size_t PseudoTcpChannel::Staging::Append(const char* data, size_t length) {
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
  return done;
}

size_t PseudoTcpChannel::Staging::Take(char* out, size_t length) {
  size_t done = 0;
  while (done < length && size_ > 0) {
    size_t run = 0;
    const char* at = Front(&run);
    const size_t count = std::min(run, length - done);
    std::memcpy(out + done, at, count);
    Consume(count);
    done += count;
  }
  return done;
}

size_t PseudoTcpChannel::MoveReceived() {
  if (!tcp_) return 0;
  tcp_->set_deferred_output(false);
  size_t moved = 0;
  while (tcp_->receive_buffered() > 0) {
    size_t space = 0;
    char* at = received_.Back(&space);
    if (space == 0) break;
    const int count = tcp_->Recv(at, space);
    if (count <= 0) break;
    received_.Added(static_cast<size_t>(count));
    moved += static_cast<size_t>(count);
  }
  return moved;
}

int PseudoTcpChannel::SendToTcp(const char* data, size_t length) {
  // Until the pseudo-TCP refuses: a refusal makes it tell when it has room.
  size_t taken = 0;
  while (taken < length) {
    const int count = tcp_->Send(data + taken, length - taken);
    if (count <= 0) return taken > 0 ? static_cast<int>(taken) : -1;
    taken += static_cast<size_t>(count);
  }
  return static_cast<int>(taken);
}

void PseudoTcpChannel::MoveStaged() {
  if (!move_staged_ || !tcp_) return;
  move_staged_ = false;
  if (staged_.size() > 0) {
    tcp_->set_deferred_output(false);
    while (staged_.size() > 0) {
      size_t run = 0;
      const char* at = staged_.Front(&run);
      const int count = SendToTcp(at, run);
      if (count <= 0) break;
      staged_.Consume(static_cast<size_t>(count));
      if (static_cast<size_t>(count) < run) break;
    }
  }
  if (writer_blocked_ && staged_.size() <= Staging::kCapacity / 2 && stream_ != nullptr) {
    writer_blocked_ = false;
    PostEvent(talk_base::SE_WRITE, 0);
  }
}

void PseudoTcpChannel::Close() {
  bool last = false;
  {
    talk_base::CritScope lock(&cs_);
    stream_ = nullptr;
    received_.Clear();
    stream_thread_->Clear(this, MSG_STREAM_EVENT);
    if (tcp_) {
      // A graceful close: staged bytes still go in, since the pseudo-TCP
      // took bytes until it was full and goes on until its buffer is empty.
      tcp_->Close(false);
      AdjustClock();
    } else {
      last = ReadyToDelete();
    }
  }
  if (last) PostDelete();
}

void PseudoTcpChannel::OnChannelWritableState(TransportChannel* channel) {
  Locked lock(this);
  if (channel != channel_ || !tcp_ || !channel_->writable()) return;
  if (ready_to_connect_) {
    ready_to_connect_ = false;
    tcp_->Connect();
    AdjustClock();
  } else if (send_blocked_) {
    // Typically the listener's answer to the peer's connect, which arrived
    // before this side's own checks had made the channel writable: resent
    // now rather than after the initial 3 s time-out.
    send_blocked_ = false;
    tcp_->NotifyWritable();
    AdjustClock();
  }
}

void PseudoTcpChannel::OnChannelRead(TransportChannel* channel, const char* data, size_t length) {
  Locked lock(this);
  if (channel != channel_ || !tcp_) return;
  tcp_->NotifyPacket(data, length);
  MoveStaged();
  // The reader's bytes are taken out at once, so that the pseudo-TCP's next
  // acknowledgements offer the whole window again (offering only what the
  // batch left, they would halve the sender's bursts); the reader is told
  // at the batch's end.
  if (stream_ != nullptr && tcp_ && tcp_->receive_buffered() > 0 && received_.room() > 0) {
    batch_moved_ += MoveReceived();
    PostBatchEnd();
  }
  // What the pseudo-TCP answers waits for the rest of the batch the socket
  // holds, so that the answers to all of it go down as one burst; the
  // clock is set once, at the batch's end, too.
  if (!burst_sizes_.empty()) PostBatchEnd();
  if (!batch_end_posted_) AdjustClock();
}

void PseudoTcpChannel::OnChannelRouteChange(TransportChannel* channel,
                                            const talk_base::SocketAddress& remote) {
  Locked lock(this);
  if (channel != channel_ || !tcp_ || worker_thread_ == nullptr) return;
  // Only a route a datagram socket can reach earns the larger MTU.
  std::unique_ptr<talk_base::AsyncSocket> probe =
      worker_thread_->socketserver()->CreateAsyncSocket(SOCK_DGRAM);
  // Sizes the old route took say nothing of the new one.
  confirmed_size_ = 0;
  if (probe && probe->Connect(remote) == 0) {
    tcp_->NotifyMTU(kRouteMtu);
    AdjustClock();
  }
}

void PseudoTcpChannel::OnChannelDestroyed(TransportChannel* channel) {
  Locked lock(this);
  if (channel != channel_) return;
  signaling_thread_->Clear(this, MSG_DESTROY_CHANNEL);
  if (worker_thread_ != nullptr) {
    worker_thread_->Clear(this, MSG_CLOCK);
    clock_posted_ = false;
    worker_thread_->Clear(this, MSG_FLUSH);
    worker_thread_->Clear(this, MSG_SEND_PACKET);
    outbox_.clear();
    outbox_sizes_.clear();
    worker_thread_->Clear(this, MSG_BATCH_END);
    worker_thread_->Clear(this, MSG_TELL_READER);
    tell_reader_posted_ = false;
    worker_thread_->Post(this, MSG_WORKER_DONE);
    flush_pending_ = false;
    batch_end_posted_ = false;
    tell_reader_ = false;
    burst_.clear();
    burst_sizes_.clear();
  }
  // Nowhere to go any more.
  staged_.Clear();
  session_ = nullptr;
  channel_ = nullptr;
  if (stream_ != nullptr && (!tcp_ || tcp_->State() != PseudoTcp::TCP_CLOSED)) {
    PostEvent(talk_base::SE_CLOSE, 0);
  }
  if (tcp_) {
    tcp_->Close(true);
    AdjustClock();
  }
}

void PseudoTcpChannel::OnTcpOpen(PseudoTcp*) {
  if (stream_ == nullptr) return;
  stream_readable_ = true;
  pending_read_event_ = true;
  PostEvent(talk_base::SE_OPEN | talk_base::SE_READ | talk_base::SE_WRITE, 0);
}

void PseudoTcpChannel::OnTcpReadable(PseudoTcp*) {
  if (stream_ == nullptr) return;
  stream_readable_ = true;
  if (pending_read_event_) return;
  if (talk_base::Thread::Current() == worker_thread_ && channel_ != nullptr) {
    // The worker hands on every queued datagram in one go: the reader is
    // told once they are all in, not at the first, when it would contend
    // with the worker for the lock over each of the rest.
    tell_reader_ = true;
    PostBatchEnd();
    return;
  }
  pending_read_event_ = true;
  PostEvent(talk_base::SE_READ, 0);
}

void PseudoTcpChannel::OnTcpWriteable(PseudoTcp*) {
  if (staged_.size() > 0) {
    // Moved in once the operation that made the room returns.
    move_staged_ = true;
    return;
  }
  if (stream_ != nullptr) PostEvent(talk_base::SE_WRITE, 0);
}

void PseudoTcpChannel::OnTcpClosed(PseudoTcp*, uint32_t error) {
  // Staged bytes can go nowhere now.
  staged_.Clear();
  move_staged_ = false;
  if (stream_ != nullptr) PostEvent(talk_base::SE_CLOSE, static_cast<int>(error));
}

IPseudoTcpNotify::WriteResult PseudoTcpChannel::TcpWritePacket(PseudoTcp*, const char* buffer,
                                                               size_t length) {
  if (channel_ == nullptr || worker_thread_ == nullptr) return WR_FAIL;
  if (talk_base::Thread::Current() != worker_thread_) {
    // Only segments of a size the channel has taken get here (MaySendHere).
    // They wait together for the worker: one message carries all that a
    // write made, not one each.
    if (outbox_sizes_.empty()) worker_thread_->Post(this, MSG_SEND_PACKET);
    outbox_.insert(outbox_.end(), buffer, buffer + length);
    outbox_sizes_.push_back(length);
    return WR_SUCCESS;
  }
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
  int error = channel_->GetError();
  if (IsBlocking(error)) {
    // Lost; resent once the channel is writable, or by retransmission.
    send_blocked_ = true;
    return WR_SUCCESS;
  }
  if (error == kErrorMessageSize) return WR_TOO_LARGE;
  return WR_FAIL;
}

void PseudoTcpChannel::AdjustClock() {
  if (!tcp_) return;
  long timeout = 0;
  const uint32_t now = talk_base::Time();
  if (tcp_->GetNextClock(now, timeout)) {
    if (worker_thread_ == nullptr) return;
    const uint32_t due = now + static_cast<uint32_t>(std::max(0L, timeout));
    // A tick already posted for no later serves: one that comes early finds
    // nothing due and posts the next. Posting anew after every segment would
    // cost a search of the queue, an allocation and a wake-up each time.
    if (clock_posted_ && talk_base::TimeDiff(due, clock_due_) >= 0) return;
    if (clock_posted_) worker_thread_->Clear(this, MSG_CLOCK);
    worker_thread_->PostDelayed(static_cast<int>(std::max(0L, timeout)), this, MSG_CLOCK);
    clock_posted_ = true;
    clock_due_ = due;
    return;
  }
  tcp_.reset();
  ready_to_connect_ = false;
  if (channel_ != nullptr) signaling_thread_->Post(this, MSG_DESTROY_CHANNEL);
}

bool PseudoTcpChannel::MaySendHere() const {
  return talk_base::Thread::Current() == worker_thread_ ||
         tcp_->mss() + PseudoTcp::kHeaderSize <= confirmed_size_;
}

void PseudoTcpChannel::ScheduleFlush() {
  // Once the channel is gone the worker lets go of this object: nothing
  // may be posted to it any more.
  if (channel_ == nullptr || worker_thread_ == nullptr) return;
  if (talk_base::Thread::Current() == worker_thread_) {
    tcp_->Flush();
    AdjustClock();
    return;
  }
  if (flush_pending_) return;
  flush_pending_ = true;
  worker_thread_->Post(this, MSG_FLUSH);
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
    if (IsBlocking(error)) {
      // The rest is lost too; resent once the channel is writable, or by
      // retransmission.
      send_blocked_ = true;
      return;
    }
    if (error == kErrorMessageSize) {
      // The path shrank since the size was taken: the stream's segments go
      // one by one again until a size is taken anew.
      confirmed_size_ = 0;
    }
    // Only this one is lost; the rest may still fit.
    data += sizes[done];
    ++done;
  }
}

void PseudoTcpChannel::PostBatchEnd() {
  if (batch_end_posted_ || worker_thread_ == nullptr) return;
  batch_end_posted_ = true;
  worker_thread_->Post(this, MSG_BATCH_END);
}

bool PseudoTcpChannel::ReadyToDelete() const {
  return worker_thread_ == nullptr && stream_ == nullptr;
}

// Posted only once the lock is released: the signalling thread may delete
// the channel, its lock included, as soon as the message is queued. Only
// the side that found both the worker and the stream gone posts it.
void PseudoTcpChannel::PostDelete() { signaling_thread_->Post(this, MSG_DELETE); }

void PseudoTcpChannel::PostEvent(int events, int error) {
  if (lock_depth_ == 0 || queued_count_ == kMaxQueuedEvents) {
    stream_thread_->Post(this, MSG_STREAM_EVENT, new EventData(events, error));
    return;
  }
  queued_[queued_count_++] = QueuedEvent{events, error};
}

PseudoTcpChannel::Locked::Locked(PseudoTcpChannel* channel) : channel_(channel) {
  channel_->cs_.Enter();
  ++channel_->lock_depth_;
}

// The stream thread is woken only once the lock is free: woken while the
// lock is held, it would mostly run at once, find the lock taken and sleep
// again, two more trips through the scheduler for every event.
PseudoTcpChannel::Locked::~Locked() {
  QueuedEvent events[kMaxQueuedEvents];
  int count = 0;
  // The operation's datagrams go down together before the lock is let go
  // (the channel may be destroyed once it is), unless the end of a batch
  // they wait for is posted.
  if (channel_->lock_depth_ == 1 && !channel_->burst_sizes_.empty() &&
      !channel_->batch_end_posted_ && talk_base::Thread::Current() == channel_->worker_thread_) {
    channel_->SendBurst();
  }
  if (--channel_->lock_depth_ == 0) {
    count = channel_->queued_count_;
    std::copy(channel_->queued_, channel_->queued_ + count, events);
    channel_->queued_count_ = 0;
  }
  // Alive until this returns: the object is deleted only once the thread
  // running this (worker or stream) has let go of it, after this call.
  talk_base::Thread* stream_thread = channel_->stream_thread_;
  channel_->cs_.Leave();
  for (int i = 0; i < count; ++i) {
    stream_thread->Post(channel_, MSG_STREAM_EVENT,
                        new EventData(events[i].events, events[i].error));
  }
}

void PseudoTcpChannel::OnMessage(talk_base::Message* msg) {
  switch (msg->message_id) {
    case MSG_CLOCK: {
      Locked lock(this);
      clock_posted_ = false;
      if (!tcp_) break;
      // A connect deferred from Connect, when the channel was writable first.
      if (ready_to_connect_ && channel_ != nullptr && channel_->writable()) {
        ready_to_connect_ = false;
        tcp_->Connect();
      }
      tcp_->NotifyClock(talk_base::Time());
      AdjustClock();
      break;
    }
    case MSG_WORKER_DONE: {
      bool last = false;
      {
        talk_base::CritScope lock(&cs_);
        worker_thread_ = nullptr;
        last = ReadyToDelete();
      }
      if (last) PostDelete();
      break;
    }
    case MSG_STREAM_EVENT: {
      std::unique_ptr<EventData> data(static_cast<EventData*>(msg->pdata));
      // Without the lock, which the worker holds for every datagram: the
      // stream is made and closed on this thread only, and the flag is
      // atomic.
      if (data->events & talk_base::SE_READ) pending_read_event_.store(false);
      InternalStream* stream = stream_;
      if (stream != nullptr) stream->SignalEvent(stream, data->events, data->error);
      break;
    }
    case MSG_DESTROY_CHANNEL: {
      Session* session = nullptr;
      TransportChannel* channel = nullptr;
      {
        talk_base::CritScope lock(&cs_);
        session = session_;
        channel = channel_;
      }
      if (session != nullptr && channel != nullptr) session->DestroyChannel(channel);
      break;
    }
    case MSG_DELETE:
      delete this;
      break;
    case MSG_FLUSH: {
      Locked lock(this);
      flush_pending_ = false;
      if (!tcp_) break;
      tcp_->Flush();
      AdjustClock();
      break;
    }
    case MSG_BATCH_END: {
      Locked lock(this);
      batch_end_posted_ = false;
      // Before the burst: taking the bytes out may reopen the window.
      const size_t moved = batch_moved_ + (stream_ != nullptr ? MoveReceived() : 0);
      batch_moved_ = 0;
      SendBurst();
      AdjustClock();
      const bool fresh = tell_reader_ || moved > 0;
      tell_reader_ = false;
      if (!fresh || stream_ == nullptr || pending_read_event_) break;
      // A small batch (an exchange of messages, or a slow link) is handed
      // on at once. In a stream of large ones the reader is told once a
      // good share of the ring is full, or shortly after the first bytes
      // came, whichever is first: each wake-up costs more than the bytes.
      if (moved < kSmallBatch || received_.size() >= kTellReaderAt) {
        if (tell_reader_posted_) {
          worker_thread_->Clear(this, MSG_TELL_READER);
          tell_reader_posted_ = false;
        }
        pending_read_event_ = true;
        PostEvent(talk_base::SE_READ, 0);
      } else if (!tell_reader_posted_) {
        tell_reader_posted_ = true;
        worker_thread_->PostDelayed(kTellReaderAfterMs, this, MSG_TELL_READER);
      }
      break;
    }
    case MSG_TELL_READER: {
      Locked lock(this);
      tell_reader_posted_ = false;
      const bool held = received_.size() > 0 || (tcp_ && tcp_->receive_buffered() > 0);
      if (held && stream_ != nullptr && !pending_read_event_) {
        pending_read_event_ = true;
        PostEvent(talk_base::SE_READ, 0);
      }
      break;
    }
    case MSG_SEND_PACKET: {
      Locked lock(this);
      // Swapped with the worker's own buffers, which keep their room.
      sending_.clear();
      sending_sizes_.clear();
      sending_.swap(outbox_);
      sending_sizes_.swap(outbox_sizes_);
      if (channel_ == nullptr) break;
      // After what the worker made before them, as one burst.
      SendBurst();
      SendDatagrams(sending_.data(), sending_sizes_.data(), sending_sizes_.size());
      break;
    }
    default:
      break;
  }
}

}  // namespace cricket
