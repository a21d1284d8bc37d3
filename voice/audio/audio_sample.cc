// Samples, their units and the process-wide pool.
#include "voice/audio/audio_sample.h"

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <thread>

namespace audio {

namespace {
// A misused count is pinned here so that the sample is never recycled.
constexpr int32_t kPinnedRefCount = 1000;
// The misusing thread sleeps this long with the sample's lock held, so other threads touching that
// sample wait too.
constexpr auto kMisuseSleep = std::chrono::milliseconds(500);
// Only paces a trace line, hence the relaxed increment: no other data depends on its order.
std::atomic<uint32_t> get_calls{0};
}  // namespace

// The buffer is zeroed here and not again on reuse. A recycled sample still holds old bytes, and
// DataSize tells how many are valid.
AudioSample::AudioSample(AudioSampleManager* manager)
    : TraceUser("AudioSample", "AudioSample"),
      data_(new uint8_t[kCapacity]()),
      manager_(manager) {
  ReadTraceLevel();
}

AudioSample::~AudioSample() = default;

// Only a sole holder may change the format; with two or more references it stays as it was. The
// switch sets a pair that belongs together: minFrameSize bytes last minFrameDuration microseconds.
// An unknown tag keeps the previous pair.
int AudioSample::SetFormat(const WaveFormat& format) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  if (refCount_ >= 2) {
    Trace(kTraceError, "SetFormat : e-refCount : Error : refCount = %d", refCount_);
    return 0;
  }
  sampleFormat = format;
  switch (format.format_tag) {
    case kTagPcm:
      // 16-bit mono at 8000 Hz gives 2 bytes per 125 microseconds. A rate of 0 gives duration 0,
      // which BytesFor answers with 0.
      minFrameSize = format.bits_per_sample * format.channels / 8;
      minFrameDuration = format.samples_per_sec ? static_cast<int32_t>(1000000u / format.samples_per_sec) : 0;
      break;
    case kTagALaw:
    case kTagMuLaw:
      minFrameSize = 1;
      minFrameDuration = 125;
      break;
    case kTagG729:
      minFrameSize = 10;
      minFrameDuration = 10000;
      break;
    case kTagG723_20:
      minFrameSize = 20;
      minFrameDuration = 30000;
      break;
    case kTagG723_24:
      minFrameSize = 24;
      minFrameDuration = 30000;
      break;
    case kTagIlbc:
      // The 30 ms frame; the 38-byte, 20 ms one has no entry here.
      minFrameSize = 50;
      minFrameDuration = 30000;
      break;
    case kTagSpeex:
      // 11000 bits per second over 20 ms is 220 bits, or 27.5 bytes, rounded up to whole bytes.
      minFrameSize = 28;
      minFrameDuration = 20000;
      break;
    default:
      break;
  }
  return 0;
}

// Needs a reference that is already held. A count of 0 means the sample is in the pool or on its
// way there, so it is pinned rather than revived.
int AudioSample::AddRef(const TraceUser* by) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  if (refCount_ == 0) {
    Trace(kTraceError, "AddRef : by 0x%x:%s on sample 0x%x with refCount = 0 !",
          static_cast<unsigned>(reinterpret_cast<uintptr_t>(by)),
          by ? by->instance_name().c_str() : "", static_cast<unsigned>(reinterpret_cast<uintptr_t>(this)));
    refCount_ = kPinnedRefCount;
    std::this_thread::sleep_for(kMisuseSleep);
    return -10;
  }
  return ++refCount_;
}

int AudioSample::Release(const TraceUser* by) {
  int32_t count;
  {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    if (refCount_ < 1) {
      Trace(kTraceError, "Release : Sample 0x%x has invalid refCount ! by 0x%x : %s",
            static_cast<unsigned>(reinterpret_cast<uintptr_t>(this)),
            static_cast<unsigned>(reinterpret_cast<uintptr_t>(by)), by ? by->instance_name().c_str() : "");
      refCount_ = kPinnedRefCount;
      std::this_thread::sleep_for(kMisuseSleep);
      return -10;
    }
    count = --refCount_;
    // Dropped with the last reference, so the next user of the sample does not inherit an old
    // header.
    if (count == 0) rtpHeader_.reset();
  }
  // Called after the sample's lock is released: GetAudioSample takes the pool's lock and then the
  // sample's, and the opposite order here could deadlock. The local |count| is used because
  // another thread may already have reused the sample.
  if (count == 0) manager_->ReturnSample(this);
  return count;
}

int32_t AudioSample::refCount() const {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  return refCount_;
}

void AudioSample::SetRTPHeader(std::unique_ptr<RTPPacket> header) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  rtpHeader_ = std::move(header);
}

int32_t AudioSample::DurationMs() const {
  if (minFrameSize <= 0) return 0;
  // Multiplied in 64 bits before dividing. 56 Speex bytes give 56 * 20000 / 28 = 40000
  // microseconds, so 40 ms; a part of a millisecond is dropped.
  return static_cast<int32_t>((int64_t{DataSize} * minFrameDuration / minFrameSize) / 1000);
}

int32_t AudioSample::BytesFor(int32_t milliseconds) const {
  if (minFrameDuration <= 0) return 0;
  // 20 ms of 16-bit PCM at 8000 Hz is 20 * 2 * 1000 / 125 = 320 bytes. The result is not rounded
  // to whole frames: 15 ms of G.729 gives 15 bytes, a frame and a half.
  return static_cast<int32_t>(int64_t{milliseconds} * minFrameSize * 1000 / minFrameDuration);
}

// Orders by timestamp, then by sequence number, allowing for both to wrap. A missing sample or
// header yields false either way round, so such a pair counts as unordered.
bool RTPSampleBefore(const AudioSample* a, const AudioSample* b) {
  const RTPPacket* ha = a ? a->rtpHeader() : nullptr;
  const RTPPacket* hb = b ? b->rtpHeader() : nullptr;
  if (!ha || !hb) return false;
  if (ha->timestamp == hb->timestamp) {
    // A large distance means the number wrapped, and the larger one is then the earlier: 65535 and
    // 2 lie 65533 apart, so 65535 comes before 2.
    uint32_t d = static_cast<uint16_t>(std::abs(int32_t{ha->sequenceNumber} - int32_t{hb->sequenceNumber}));
    if (d < 0x8FFF) return ha->sequenceNumber < hb->sequenceNumber;
    return ha->sequenceNumber > hb->sequenceNumber;
  }
  uint32_t d = ha->timestamp > hb->timestamp ? ha->timestamp - hb->timestamp : hb->timestamp - ha->timestamp;
  if (d < 0x8FFFFFFFu) return ha->timestamp < hb->timestamp;
  return ha->timestamp > hb->timestamp;
}

AudioSampleManager::AudioSampleManager() : TraceUser("AudioSampleManager", "AudioSampleManager") {
  ReadTraceLevel();
}

AudioSampleManager::~AudioSampleManager() {
  std::lock_guard<std::mutex> lock(mutex_);
  Trace(kTraceInfo, "~AudioSampleManager : created %d samples, freed %d samples", created_,
        static_cast<int>(free_.size()));
  for (AudioSample* s : free_) delete s;
}

AudioSampleManager* AudioSampleManager::Instance() {
  // Never destroyed: a sample released after the last engine is gone, or
  // while another engine still runs, still has a pool to return to.
  static AudioSampleManager* const instance = new AudioSampleManager();
  return instance;
}

SampleRef AudioSampleManager::GetAudioSample(const TraceUser* by) {
  // fetch_add returns the old value, so the trace comes on the 1000th call, the 2000th and so on.
  if (get_calls.fetch_add(1, std::memory_order_relaxed) % 1000 == 999) {
    std::lock_guard<std::mutex> lock(mutex_);
    Trace(kTraceDetail, "GetAudioSample : free list has %d samples, created %d samples",
          static_cast<int>(free_.size()), created_);
  }
  AudioSample* sample = nullptr;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!free_.empty()) {
      sample = free_.front();
      free_.pop_front();
      // refCount() takes the sample's lock inside the pool's, which fixes the lock order for the
      // whole file. One candidate is tried per call; if it is pinned, a new sample is made.
      if (sample->refCount() > 0) {
        // Kept by somebody after its release: left alone, never handed out.
        pinned_.push_back(sample);
        sample = nullptr;
      }
    }
    if (sample == nullptr) {
      sample = new AudioSample(this);
      ++created_;
    }
  }
  {
    std::lock_guard<std::recursive_mutex> lock(sample->mutex_);
    // Set directly, since AddRef treats a count of 0 as misuse. The format and frame values of the
    // last use remain, so the caller must set its own.
    sample->refCount_ = 1;
    sample->DataSize = 0;
    sample->silenceDuration = 0;
    sample->decodeOnly = false;
  }
  return SampleRef(sample, by);
}

// Expects a sample whose count has reached 0, with its lock not held. Samples join at the back and
// leave from the front, so the one idle longest is reused first.
void AudioSampleManager::ReturnSample(AudioSample* sample) {
  std::lock_guard<std::mutex> lock(mutex_);
  sample->DataSize = 0;
  free_.push_back(sample);
}

int32_t AudioSampleManager::created() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return created_;
}

int32_t AudioSampleManager::free_count() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return static_cast<int32_t>(free_.size());
}

}  // namespace audio
