// Per-sender ordering, concealment, rebuffering and threshold adaptation.
#include "voice/audio/rtp_jitter_buffer.h"

#include <algorithm>
#include <thread>

#include "platform/tick.h"
#include "voice/audio/engine_settings.h"

namespace audio {

namespace {

using Lock = std::lock_guard<std::recursive_mutex>;

// The signed difference b - a of two RTP timestamps, with the engine's wrap
// window.
int64_t TimestampDiff(uint32_t b, uint32_t a) {
  if (b >= a) {
    uint32_t d = b - a;
    return d < 0x8FFFFFFFu ? int64_t{d} : int64_t{d} - (int64_t{1} << 32);
  }
  uint32_t d = a - b;
  return d < 0x8FFFFFFFu ? -int64_t{d} : (int64_t{1} << 32) - d;
}

// Heap order: the earliest sample on top.
bool HeapLater(const SampleRef& a, const SampleRef& b) { return RTPSampleBefore(b.get(), a.get()); }

}  // namespace

// ---- RTPAudioStream ----

RTPAudioStream::RTPAudioStream(uint32_t ssrc, JitterCounters* counters, uint64_t order)
    : TraceUser("RTPJitterBuffer", "RTPAudioStream"),
      ssrc_(ssrc),
      counters_(counters),
      order_(order),
      latest_(order) {
  dynamic_ = counters_->dynamic;
}

RTPAudioStream::~RTPAudioStream() = default;

bool RTPAudioStream::IsComfortNoise(const AudioSample* s) {
  return s->rtpHeader() && s->rtpHeader()->payloadType == 13;
}

int32_t RTPAudioStream::MillisBetween(const AudioSample* a, const AudioSample* b) {
  int64_t d = TimestampDiff(b->rtpHeader()->timestamp, a->rtpHeader()->timestamp);
  return static_cast<int32_t>(static_cast<double>(d) * a->minFrameDuration * 0.001 + 0.5);
}

void RTPAudioStream::Reset() {
  Lock lock(mutex_);
  queue_.clear();
  restart_ = true;
  current_.reset();
  counters_->numRepeats = 0;
  counters_->served = 0;
  ++counters_->resets;
  last_timestamp_ = 0;
  last_duration_ = 0;
  repeat_count_ = 0;
  comfort_noise_count_ = 0;
  queued_ms_ = 0;
  ran_dry_ = false;
  surplus_ms_ = 0;
  deficit_ms_ = 0;
  dynamic_ = counters_->dynamic;
}

void RTPAudioStream::InsertRTPPacket(AudioSample* sample) {
  Lock lock(mutex_);
  const RTPPacket* header = sample->rtpHeader();
  if (!header) {
    Trace(kTraceError, "RTPAudioStream:%x : InserRTPPacket : audioSample has no rtpHeader",
          static_cast<unsigned>(reinterpret_cast<uintptr_t>(this)));
    return;
  }
  // A packet of no playable length would sit in the queue without ever
  // counting towards its time bound.
  if (!IsComfortNoise(sample) && sample->PlayMs() < 1) {
    ++counters_->empty_drops;
    return;
  }
  if (IsDuplicate(header)) {
    ++counters_->duplicate_drops;
    return;
  }
  if (current_ && TimestampDiff(header->timestamp, current_->rtpHeader()->timestamp) < 0) {
    int seq_delta = int{header->sequenceNumber} - int{current_->rtpHeader()->sequenceNumber};
    if (seq_delta > -26) {
      ++counters_->late_drops;
      return;
    }
    Reset();  // the sender restarted its numbering
  }
  AddPacket(sample);
}

bool RTPAudioStream::IsDuplicate(const RTPPacket* header) const {
  auto same = [header](const SampleRef& s) {
    const RTPPacket* h = s->rtpHeader();
    return h && h->sequenceNumber == header->sequenceNumber && h->timestamp == header->timestamp;
  };
  if (current_ && same(current_)) return true;
  return std::any_of(queue_.begin(), queue_.end(), same);
}

void RTPAudioStream::AddPacket(AudioSample* sample) {
  if (queued_ms_ >= 10 * restartThreshold_ || queue_.size() >= kMaxQueuedSamples) {
    ++counters_->overflow_drops;
    return;
  }
  SampleRef ref = SampleRef::Share(sample);
  if (!ref) return;
  if (IsComfortNoise(sample)) ++comfort_noise_count_;
  queue_.push_back(std::move(ref));
  std::push_heap(queue_.begin(), queue_.end(), HeapLater);
  queued_ms_ += sample->PlayMs();
}

SampleRef RTPAudioStream::PopNextPacket() {
  if (queue_.empty()) return SampleRef();
  std::pop_heap(queue_.begin(), queue_.end(), HeapLater);
  SampleRef s = std::move(queue_.back());
  queue_.pop_back();
  // Comfort noise counts for its time like audio: it plays for it.
  if (IsComfortNoise(s.get())) --comfort_noise_count_;
  queued_ms_ -= s->PlayMs();
  return s;
}

SampleRef RTPAudioStream::TakeNext() {
  SampleRef s = PopNextPacket();
  if (!s) return s;
  if (s.get() != current_.get()) current_ = s.Share();
  last_timestamp_ = s->rtpHeader() ? s->rtpHeader()->timestamp : 0;
  last_duration_ = s->PlayMs();
  repeat_count_ = 1;
  return s;
}

SampleRef RTPAudioStream::Repeat(bool count_underrun) {
  ++repeat_count_;
  if (repeat_count_ == 2) {
    ++counters_->concealments;
    if (count_underrun) {
      ++counters_->numRepeats;
      ++counters_->underruns;
    }
  }
  ++counters_->repeats;
  StandInForLast();
  CountRequest();
  return current_.Share();
}

void RTPAudioStream::StartOver() {
  Lock lock(mutex_);
  if (!restart_ && current_ && !IsComfortNoise(current_.get())) ran_dry_ = true;
  surplus_ms_ = 0;
  deficit_ms_ = 0;
  restart_ = true;
  current_.reset();
  repeat_count_ = 0;
}

SampleRef RTPAudioStream::Rebuffer() {
  restart_ = true;
  surplus_ms_ = 0;
  deficit_ms_ = 0;
  ++counters_->rebuffers;
  current_.reset();
  repeat_count_ = 0;
  return SampleRef();
}

void RTPAudioStream::StandInForLast() {
  // Bookkeeping only: where the stand-in stands on the sender's clock.
  last_timestamp_ += static_cast<uint32_t>(current_->BytesFor(last_duration_) /
                                           std::max(current_->minFrameSize, 1));
}

SampleRef RTPAudioStream::Silence() {
  SampleRef s = AudioSampleManager::Instance()->GetAudioSample(this);
  if (!s) return s;
  s->SetFormat(kAudioFormats[kFormatPcm]);
  s->DataSize = 0;
  s->silenceDuration = last_duration_;
  return s;
}

SampleRef RTPAudioStream::Pause() {
  SampleRef s = Silence();
  if (!s) return s;
  ++repeat_count_;
  ++counters_->pauses;
  StandInForLast();
  CountRequest();
  return s;
}

SampleRef RTPAudioStream::PlayNext() {
  SampleRef s = TakeNext();
  CountRequest();
  ++counters_->played;
  return s;
}

bool RTPAudioStream::IsQuiet(const AudioSample* s) {
  if (s->DataSize < 2) return true;
  const int16_t* pcm = reinterpret_cast<const int16_t*>(s->data());
  const int32_t n = s->DataSize / 2;
  int64_t power = 0;
  for (int32_t i = 0; i < n; ++i) power += int32_t{pcm[i]} * pcm[i];
  return power < int64_t{n} * 64 * 64;  // under about -54 dBFS
}

// Holds the playout delay near its target against clock drift. A sender
// whose clock runs fast fills the queue a little at a time (at 200 ppm one
// 20 ms frame every 100 s) and nothing else would take it out short of the
// queue's bound; one whose clock runs slow empties it as slowly, until the
// playout runs dry and the stream gathers anew: a gap, and the delay jumps
// by the whole threshold at once. Jitter swings the level only for a
// moment. The level is what the queue holds, the frame falling due
// included, each time a frame falls due. The rule:
// - Surplus: once the level has been at least a frame above the threshold
//   for kSurplusHoldMs of playout, one frame is dropped: the first quiet
//   one due within kQuietSearchMs more, else the one due then. A surplus of
//   kBacklogFrames or more is a backlog, late packets that came all at once
//   after a stall: once it has lasted the hold, a frame goes every
//   kBacklogStepMs of playout, quiet or not, until it is no backlog.
// - Deficit: a slow sender first empties the queue down to where it runs
//   dry between two packets, and from there the playout device's reserve
//   (see HoldForLatePacket); so the deficit is measured on both together,
//   against what they held when the stream began to play, the threshold's
//   worth. Once that has been more than a frame short for kSurplusHoldMs,
//   one frame of playout is added: silence after the first quiet frame
//   within kQuietSearchMs more, else the last frame again. (The device is
//   refilled in pairs, and between the two requests of a pair a frame
//   moves from the queue to the device: the sum sees no saw-tooth.)
// A queue that runs dry all the same (a stall longer than the playout
// device's reserve) makes the stream gather anew, and that re-gather is
// counted.
bool RTPAudioStream::TrimSurplus() {
  if (queued_ms_ < restartThreshold_ + last_duration_) {
    surplus_ms_ = 0;
    return false;
  }
  surplus_ms_ += last_duration_;
  if (surplus_ms_ < kSurplusHoldMs) return false;
  const bool backlog = queued_ms_ >= restartThreshold_ + kBacklogFrames * last_duration_;
  if (!backlog && !IsQuiet(queue_.front().get()) && surplus_ms_ < kSurplusHoldMs + kQuietSearchMs)
    return false;
  TakeNext();  // current now, so that the next one follows it without a gap
  ++counters_->drift_drops;
  surplus_ms_ = backlog ? kSurplusHoldMs - kBacklogStepMs : 0;
  return true;
}

SampleRef RTPAudioStream::FillDeficit(int32_t reserve_ms) {
  if (queued_ms_ + reserve_ms >= level_baseline_ - last_duration_) {
    deficit_ms_ = 0;
    return SampleRef();
  }
  deficit_ms_ += last_duration_;
  if (deficit_ms_ < kSurplusHoldMs) return SampleRef();
  const bool quiet = IsQuiet(current_.get());
  if (!quiet && deficit_ms_ < kSurplusHoldMs + kQuietSearchMs) return SampleRef();
  SampleRef s = quiet ? Silence() : current_.Share();
  if (!s) return s;
  deficit_ms_ = 0;
  ++counters_->drift_fills;
  // Plays in the last frame's place on the sender's clock: the next one
  // in sequence follows it as it would have followed the last.
  ++repeat_count_;
  StandInForLast();
  CountRequest();
  return s;
}

SampleRef RTPAudioStream::GiveNextRTPPacket(int32_t reserve_ms) {
  Lock lock(mutex_);
  if (restart_ && (comfort_noise_count_ > 0 || queued_ms_ >= restartThreshold_)) restart_ = false;
  if (restart_) return SampleRef();

  if (dynamic_ && counters_->served == 99) {
    if (counters_->numRepeats <= 1) {
      int32_t threshold = queued_ms_ > restartThreshold_ + 40 ? restartThreshold_
                                                               : std::max(restartThreshold_ - 20, 40);
      restartThreshold_ = threshold;
      int32_t dropped = 0;
      while (queued_ms_ > threshold && dropped < 60) {
        SampleRef s = TakeNext();
        if (!s) break;
        dropped += s->PlayMs();
      }
      level_baseline_ -= dropped;
    } else {
      restartThreshold_ = std::min(restartThreshold_ + 20, kMaxRestartThreshold);
    }
    counters_->numRepeats = 0;
    counters_->served = 100;
  }

  if (queue_.empty()) {
    if (current_ && repeat_count_ < kMaxRepeats) return Repeat(true);
    return Rebuffer();
  }
  const AudioSample* top = queue_.front().get();
  if (IsComfortNoise(top)) {
    // The sender's silence, marked: it plays as silence for its length
    // and the stream plays on.
    SampleRef s = TakeNext();
    ++counters_->comfort_noise;
    CountRequest();
    return s;
  }
  if (!current_) {
    if (ran_dry_ && !top->rtpHeader()->marker) ++counters_->regathers;
    ran_dry_ = false;
    // A gather can overshoot the threshold; the surplus rule takes that
    // out, and the deficit must not put it back.
    level_baseline_ = std::min(queued_ms_, restartThreshold_) + reserve_ms;
    return PlayNext();
  }
  int32_t d = MillisBetween(current_.get(), top);
  if (d - last_duration_ * repeat_count_ < last_duration_ || d > kMaxPauseMs) {
    if (TrimSurplus()) return GiveNextRTPPacket(reserve_ms);
    if (SampleRef fill = FillDeficit(reserve_ms)) return fill;
    return PlayNext();
  }
  // The next packet follows in sequence but later in time: nothing was
  // lost, the sender stopped sending through a silence. Play silence.
  if (static_cast<uint16_t>(current_->rtpHeader()->sequenceNumber + 1) == top->rtpHeader()->sequenceNumber)
    return Pause();
  if (repeat_count_ < kMaxRepeats) return Repeat(false);
  return Rebuffer();
}

// ---- RTPJitterBuffer ----

RTPJitterBuffer::RTPJitterBuffer() : TraceUser("RTPJitterBuffer", "RTPJitterBuffer") { ReadTraceLevel(); }

RTPJitterBuffer::~RTPJitterBuffer() {
  EndSourceThread();
  EndSinkThread();
  Clear();
}

void RTPJitterBuffer::SetJitterBufferTime(int32_t ms) {
  Lock lock(rtpAudioStreamsMutex);
  jitter_buffer_time_ = ms;
}

void RTPJitterBuffer::SetFrameLength(int32_t ms) {
  Lock lock(rtpAudioStreamsMutex);
  fill_ms_ = std::clamp(ms, 10, 200);
}

int32_t RTPJitterBuffer::frame_length() const {
  Lock lock(rtpAudioStreamsMutex);
  return fill_ms_;
}

void RTPJitterBuffer::ClearLocked() {
  streams_.clear();
  active_ = nullptr;
}

void RTPJitterBuffer::Clear() {
  Lock lock(rtpAudioStreamsMutex);
  ClearLocked();
}

int RTPJitterBuffer::TransformStarted() {
  Lock state(state_mutex_);
  if (running_) {
    Trace(kTraceInfo, "TransformStarted : Already Running");
    return 0;
  }
  Clear();
  {
    Lock lock(rtpAudioStreamsMutex);
    counters_ = JitterCounters();
    counters_.dynamic = ReadRegistryBool(kEngineKey, "UseDynamicJitterBuffer", true);
    empty_requests_ = 0;
    clock_ms_ = 0;
    last_arrival_ms_ = 0;
    arrivals_ = 0;
    running_ = true;
  }
  return 0;
}

int RTPJitterBuffer::TransformStopped() {
  Lock state(state_mutex_);
  Lock lock(rtpAudioStreamsMutex);
  running_ = false;
  // What a call left queued goes back to the pool when the call's playout
  // ends, not when the next one starts.
  ClearLocked();
  return 0;
}

int RTPJitterBuffer::RenderAudioSamples(InputList& inputs) {
  bool running;
  {
    Lock lock(rtpAudioStreamsMutex);
    running = running_;
  }
  if (!running) {
    std::this_thread::sleep_for(std::chrono::milliseconds(fill_ms_));
    return 0;
  }
  if (inputs.empty() || !inputs.front().first) return 0;
  AudioSample* sample = inputs.front().first.get();
  const RTPPacket* header = sample->rtpHeader();
  if (!header) return -10;
  Lock lock(rtpAudioStreamsMutex);
  auto it = streams_.find(header->ssrc);
  if (it == streams_.end()) {
    if (streams_.size() >= kMaxStreams) {
      // Never the stream that plays or gathers the call's audio: one
      // packet from a fresh SSRC after each real one would silence it.
      RTPAudioStream* incumbent = Incumbent();
      auto oldest = streams_.end();
      for (auto i = streams_.begin(); i != streams_.end(); ++i) {
        if (i->second.get() == incumbent) continue;
        if (oldest == streams_.end() || i->second->order() < oldest->second->order()) oldest = i;
      }
      if (oldest != streams_.end()) streams_.erase(oldest);
    }
    auto stream = std::make_unique<RTPAudioStream>(header->ssrc, &counters_, arrivals_);
    it = streams_.emplace(header->ssrc, std::move(stream)).first;
  }
  it->second->InsertRTPPacket(sample);
  it->second->Received(arrivals_++, clock_ms_);
  const uint64_t now = platform::MonotonicMillis();
  if (!header->marker && last_arrival_ms_ != 0)
    counters_.longest_arrival_gap_ms =
        std::max(counters_.longest_arrival_gap_ms, now - last_arrival_ms_);
  last_arrival_ms_ = now;
  return 0;
}

RTPAudioStream* RTPJitterBuffer::Incumbent() {
  if (active_) return active_;
  RTPAudioStream* fullest = nullptr;
  for (auto& [ssrc, stream] : streams_) {
    if (stream->queued_ms() <= 0) continue;
    if (!fullest || stream->queued_ms() > fullest->queued_ms() ||
        (stream->queued_ms() == fullest->queued_ms() && stream->order() < fullest->order()))
      fullest = stream.get();
  }
  return fullest;
}

void RTPJitterBuffer::SetPlayoutReserve(const PlayoutReserve* reserve) { reserve_ = reserve; }

// A stream that runs dry in the middle of a talk spurt mostly has its next
// packet on the way: a sender or a network thread that lost its processor
// for a moment (a host can take a virtual processor away for 100 ms and
// more) delivers the late packets all at once a moment later. Gathering
// anew would cut a gap into the sound for it, although the playout device
// still holds several frames beyond this buffer. So while the stream plays
// and the device holds at least kHoldFloorMs, the request is answered with
// nothing and the playout asks again shortly; the late packets then play
// in order, and the device's queue fills up again from their surplus. Only
// when the reserve is spent does the stream gather anew, as a sender's
// silence also ends.
bool RTPJitterBuffer::HoldForLatePacket() {
  const PlayoutReserve* reserve = reserve_.load();
  if (!reserve || !active_ || active_->buffering() || active_->queued_count() > 0) return false;
  if (!ActiveStillTalking() || reserve->QueuedMs() < kHoldFloorMs) return false;
  ++counters_.holds;
  return true;
}

bool RTPJitterBuffer::ActiveStillTalking() const {
  return active_ && clock_ms_ - active_->last_packet_clock() < kStillSendingMs;
}

// The receiver lets one sender's stream through at a time: a stream that
// began after another's last packet is the one the call passed to (the
// peer taking it back from a stranger, or its restarted stream), once it
// holds JitterBufferTime. It plays from then on, as the call's first stream
// does, and what is left of the stream it replaces goes unheard: waiting
// for that one to run dry and fall silent first would put the wait in
// front of every frame of the new one. A sender whose packets mingle with
// the playing stream's never replaces it, however much of it is queued.
RTPAudioStream* RTPJitterBuffer::SupersededBy(const RTPAudioStream* stream) const {
  RTPAudioStream* newer = nullptr;
  for (const auto& [ssrc, other] : streams_) {
    if (other->order() <= stream->latest() || other->queued_ms() < jitter_buffer_time_) continue;
    if (!newer || other->order() > newer->order()) newer = other.get();
  }
  return newer;
}

// Streams begun after the chosen one's last packet stay: one of them may
// be gathering the call's next sender.
void RTPJitterBuffer::Activate(RTPAudioStream* stream) {
  active_ = stream;
  empty_requests_ = 0;
  for (auto it = streams_.begin(); it != streams_.end();) {
    if (it->second.get() != stream && it->second->order() <= stream->latest()) {
      it = streams_.erase(it);
    } else {
      ++it;
    }
  }
}

void RTPJitterBuffer::ChooseNewActiveStream() {
  Lock lock(rtpAudioStreamsMutex);
  empty_requests_ = 0;
  // A stream that ran dry but still sends gathers again in place.
  if (ActiveStillTalking()) {
    if (active_->queued_count() == 0) active_->StartOver();
    return;
  }
  if (active_) {
    streams_.erase(active_->ssrc());
    active_ = nullptr;
  }
  for (auto& [ssrc, stream] : streams_) {
    if (stream->queued_ms() >= jitter_buffer_time_ && !SupersededBy(stream.get())) {
      active_ = stream.get();
      break;
    }
  }
  if (active_) Activate(active_);
}

int RTPJitterBuffer::GenerateData(SampleRef* out, AudioSourceListener*) {
  out->reset();
  Lock lock(rtpAudioStreamsMutex);
  if (!running_) {
    Trace(kTraceDetail, "GenerateData : bRunning = false");
    return 0;
  }
  if (RTPAudioStream* successor = active_ ? SupersededBy(active_) : nullptr) {
    Activate(successor);
  } else if (!(active_ && active_->queued_count() > 0 && empty_requests_ < kMaxEmptyRequests)) {
    if (HoldForLatePacket()) return 0;
    ChooseNewActiveStream();
  }
  if (active_) {
    const PlayoutReserve* reserve = reserve_.load();
    if (SampleRef s = active_->GiveNextRTPPacket(reserve ? reserve->QueuedMs() : 0)) {
      empty_requests_ = 0;
      clock_ms_ += std::max(s->PlayMs(), 1);
      *out = std::move(s);
      return 0;
    }
  }
  ++empty_requests_;
  clock_ms_ += fill_ms_;
  SampleRef silence = NewSample(kAudioFormats[kFormatPcm]);
  if (silence) {
    silence->DataSize = 0;
    silence->silenceDuration = fill_ms_;
    ++counters_.silence;
  }
  *out = std::move(silence);
  return 0;
}

JitterCounters RTPJitterBuffer::counters() const {
  Lock lock(rtpAudioStreamsMutex);
  return counters_;
}

size_t RTPJitterBuffer::stream_count() const {
  Lock lock(rtpAudioStreamsMutex);
  return streams_.size();
}

bool RTPJitterBuffer::active_ssrc(uint32_t* ssrc) const {
  Lock lock(rtpAudioStreamsMutex);
  if (!active_) return false;
  *ssrc = active_->ssrc();
  return true;
}

}  // namespace audio
