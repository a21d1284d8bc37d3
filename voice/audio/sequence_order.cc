// Sequence order for decoders with state: waiting for a missing packet, and
// giving it up.
#include "voice/audio/sequence_order.h"

#include <algorithm>

namespace audio {

namespace {

// How far timestamp |a| lies after |b| (serial-number arithmetic).
int32_t TicksAfter(uint32_t a, uint32_t b) { return static_cast<int32_t>(a - b); }

// The longest frame a sample holds (200 ms at 8000 Hz): a larger step
// between two packets in sequence is a pause of the sender, not a frame.
constexpr uint32_t kMaxFrameTicks = 1600;
constexpr int32_t kTicksPerMs = 8;

}  // namespace

void SequenceOrder::SetJitterTarget(int32_t ms) {
  target_ticks_ = std::clamp(ms, 20, 1000) * kTicksPerMs;
  wait_ticks_ = target_ticks_ / 2;
}

void SequenceOrder::Reset() {
  waiting_.clear();
  started_ = false;
  has_last_ = false;
  frame_ticks_ = 0;
}

int SequenceOrder::Ahead(uint16_t sequence) const {
  return static_cast<int16_t>(static_cast<uint16_t>(sequence - next_));
}

void SequenceOrder::Add(AudioSample* packet, std::vector<Step>* steps) {
  const RTPPacket* header = packet->rtpHeader();
  if (!header) return;
  const uint16_t sequence = header->sequenceNumber;
  const uint32_t timestamp = header->timestamp;
  if (!started_) {
    started_ = true;
    ssrc_ = header->ssrc;
    next_ = sequence;
    newest_ = timestamp;
  }
  int ahead = Ahead(sequence);
  if (header->ssrc != ssrc_ || ahead < -kRenumbering || ahead > kRenumbering) {
    // Another stream (the peer restarted its own), a new numbering or an
    // outage of many seconds: what waited belongs to a past the playout
    // has left behind.
    const size_t first_flushed = steps->size();
    while (!waiting_.empty()) GiveUpMissing(steps);
    for (size_t i = first_flushed; i < steps->size(); ++i) (*steps)[i].play = false;
    ssrc_ = header->ssrc;
    next_ = sequence;
    newest_ = timestamp;
    has_last_ = false;
    ahead = 0;
  }
  if (ahead < 0) {
    ++late_;
    return;
  }
  if (TicksAfter(timestamp, newest_) > 0) newest_ = timestamp;
  SampleRef ref = SampleRef::Share(packet);
  if (!ref) return;
  if (ahead == 0) {
    PassOn(std::move(ref), steps);
    PassOnFollowing(steps);
  } else {
    auto at = std::find_if(waiting_.begin(), waiting_.end(),
                           [&](const Waiting& w) { return Ahead(w.sequence) >= ahead; });
    if (at != waiting_.end() && at->sequence == sequence) return;  // already waiting
    waiting_.insert(at, Waiting{std::move(ref), sequence, timestamp});
  }
  while (!waiting_.empty() && WaitIsOver()) GiveUpMissing(steps);
}

void SequenceOrder::PassOn(SampleRef packet, std::vector<Step>* steps) {
  const RTPPacket* header = packet->rtpHeader();
  const uint32_t timestamp = header->timestamp;
  // The sender's frame, from two packets in sequence within a talk spurt
  // (the first packet after a pause is marked).
  const uint32_t step = timestamp - last_timestamp_;
  if (has_last_ && !header->marker && step > 0 && step <= kMaxFrameTicks) frame_ticks_ = step;
  Step s;
  s.sequence = header->sequenceNumber;
  s.timestamp = timestamp;
  s.play = !TooLateToPlay(timestamp);
  s.packet = std::move(packet);
  steps->push_back(std::move(s));
  has_last_ = true;
  last_timestamp_ = timestamp;
  next_ = static_cast<uint16_t>(next_ + 1);
}

void SequenceOrder::PassOnFollowing(std::vector<Step>* steps) {
  while (!waiting_.empty() && waiting_.front().sequence == next_) {
    SampleRef packet = std::move(waiting_.front().packet);
    waiting_.erase(waiting_.begin());
    PassOn(std::move(packet), steps);
  }
}

bool SequenceOrder::WaitIsOver() const {
  if (waiting_.size() > kMaxWaiting) return true;
  const Waiting& first = waiting_.front();
  // Where the first missing packet stands on the sender's clock.
  const uint32_t place =
      first.timestamp - frame_ticks_ * static_cast<uint32_t>(Ahead(first.sequence));
  return TicksAfter(newest_, place) >= wait_ticks_;
}

bool SequenceOrder::TooLateToPlay(uint32_t timestamp) const {
  return TicksAfter(newest_, timestamp) > target_ticks_;
}

void SequenceOrder::GiveUpMissing(std::vector<Step>* steps) {
  const Waiting& first = waiting_.front();
  const int missing = Ahead(first.sequence);
  // Concealed only where the lost frames' places are known: the timestamps
  // step by whole frames from the last packet to the first that waited.
  const bool placed =
      has_last_ && frame_ticks_ != 0 && missing <= kMaxConcealed &&
      first.timestamp - last_timestamp_ == frame_ticks_ * static_cast<uint32_t>(missing + 1);
  for (int i = 0; placed && i < missing; ++i) {
    Step s;
    s.sequence = static_cast<uint16_t>(next_ + i);
    s.timestamp = last_timestamp_ + frame_ticks_ * static_cast<uint32_t>(i + 1);
    s.play = !TooLateToPlay(s.timestamp);
    steps->push_back(std::move(s));
    ++concealed_;
  }
  if (placed) last_timestamp_ = first.timestamp - frame_ticks_;
  has_last_ = placed;
  next_ = first.sequence;
  PassOnFollowing(steps);
}

}  // namespace audio
