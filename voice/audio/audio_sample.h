// AudioSample: the reference-counted 3200-byte buffer in which audio travels
// between stages; AudioSampleManager: the process-wide pool that recycles it.
#ifndef QUORVANE_VOICE_AUDIO_AUDIO_SAMPLE_H_
#define QUORVANE_VOICE_AUDIO_AUDIO_SAMPLE_H_

#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>

#include "voice/audio/audio_format.h"
#include "voice/audio/rtp_packet.h"
#include "voice/audio/trace_user.h"

namespace audio {

class AudioSampleManager;

class AudioSample : public TraceUser {
 public:
  // 200 ms of 16-bit PCM at 8000 Hz.
  static constexpr int32_t kCapacity = 3200;

  explicit AudioSample(AudioSampleManager* manager);
  ~AudioSample() override;

  // Copies the format and its units, unless the sample is shared (refCount
  // 2 or more), when nothing changes. Always 0.
  int SetFormat(const WaveFormat& format);
  // The new count, or -10 for a sample nobody owns (then pinned at 1000).
  int AddRef(const TraceUser* by);
  // The new count; at 0 the sample returns to the pool. -10 on misuse.
  int Release(const TraceUser* by);
  // Takes ownership of |header| (null clears it).
  void SetRTPHeader(std::unique_ptr<RTPPacket> header);
  const RTPPacket* rtpHeader() const { return rtpHeader_.get(); }

  uint8_t* data() { return data_.get(); }
  const uint8_t* data() const { return data_.get(); }
  int32_t capacity() const { return kCapacity; }
  int32_t refCount() const;

  // Milliseconds the data lasts: (DataSize x minFrameDuration / minFrameSize) / 1000.
  int32_t DurationMs() const;
  // Bytes that |milliseconds| of this format take.
  int32_t BytesFor(int32_t milliseconds) const;
  // Milliseconds this sample stands for: its data, or its silence.
  int32_t PlayMs() const { return DataSize > 0 ? DurationMs() : silenceDuration; }

  WaveFormat sampleFormat{};
  int32_t DataSize = 0;
  int32_t silenceDuration = 0;
  // A received packet handed to its stream's decoder only to bring the
  // decoder's state up to the sender's: it is decoded, never played.
  bool decodeOnly = false;
  int32_t minFrameSize = 1;
  int32_t minFrameDuration = 125;

 private:
  friend class AudioSampleManager;

  std::unique_ptr<uint8_t[]> data_;
  std::unique_ptr<RTPPacket> rtpHeader_;
  int32_t refCount_ = 0;
  AudioSampleManager* manager_;
  mutable std::recursive_mutex mutex_;
};

// The RTP order of samples: a before b by timestamp (wrap window 0x8FFFFFFF),
// then by sequence number (window 0x8FFF); samples without headers are
// never before anything.
bool RTPSampleBefore(const AudioSample* a, const AudioSample* b);

// Holds one reference to a sample and releases it when it goes. |holder| is
// who the pool's misuse traces name for that release.
class SampleRef {
 public:
  SampleRef() = default;
  explicit SampleRef(AudioSample* adopted, const TraceUser* holder = nullptr)
      : sample_(adopted), holder_(holder) {}
  ~SampleRef() { reset(); }
  SampleRef(SampleRef&& o) noexcept : sample_(o.sample_), holder_(o.holder_) { o.sample_ = nullptr; }
  SampleRef& operator=(SampleRef&& o) noexcept {
    if (this != &o) {
      reset();
      sample_ = o.sample_;
      holder_ = o.holder_;
      o.sample_ = nullptr;
    }
    return *this;
  }
  // A reference of its own to |sample|; none for a null or unowned sample.
  static SampleRef Share(AudioSample* sample, const TraceUser* holder = nullptr) {
    if (sample == nullptr || sample->AddRef(holder) < 0) return SampleRef();
    return SampleRef(sample, holder);
  }
  SampleRef Share() const { return Share(sample_, holder_); }
  SampleRef(const SampleRef&) = delete;
  SampleRef& operator=(const SampleRef&) = delete;
  void reset(AudioSample* adopted = nullptr) {
    if (sample_) sample_->Release(holder_);
    sample_ = adopted;
  }
  AudioSample* release() {
    AudioSample* s = sample_;
    sample_ = nullptr;
    return s;
  }
  AudioSample* get() const { return sample_; }
  AudioSample* operator->() const { return sample_; }
  explicit operator bool() const { return sample_ != nullptr; }

 private:
  AudioSample* sample_ = nullptr;
  const TraceUser* holder_ = nullptr;
};

class AudioSampleManager : public TraceUser {
 public:
  // The process-wide pool. It lives as long as the process: samples in
  // flight point back to it, and several engines share it.
  static AudioSampleManager* Instance();

  // A sample of its own for |by|: no data and no silence.
  SampleRef GetAudioSample(const TraceUser* by);

  int32_t created() const;
  int32_t free_count() const;

 private:
  friend class AudioSample;
  AudioSampleManager();
  ~AudioSampleManager() override;
  void ReturnSample(AudioSample* sample);

  mutable std::mutex mutex_;
  std::deque<AudioSample*> free_;
  std::deque<AudioSample*> pinned_;
  int32_t created_ = 0;
};

}  // namespace audio

#endif  // QUORVANE_VOICE_AUDIO_AUDIO_SAMPLE_H_
