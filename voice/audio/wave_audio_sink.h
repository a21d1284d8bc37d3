// WaveAudioSink: plays the receive chain's output through the waveform
// device layer; its thread pulls one sample per free playout buffer.
#ifndef QUORVANE_VOICE_AUDIO_WAVE_AUDIO_SINK_H_
#define QUORVANE_VOICE_AUDIO_WAVE_AUDIO_SINK_H_

#include <array>
#include <atomic>
#include <deque>
#include <memory>
#include <mutex>

#include "platform/wave_device.h"
#include "voice/audio/audio_stage.h"
#include "voice/audio/rtp_jitter_buffer.h"

namespace audio {

class WaveAudioSink : public AudioSink, public PlayoutReserve {
 public:
  static constexpr int kMaxFrames = 30;
  static constexpr int32_t kBufferCapacity = 3200;
  // Free buffers that wake the playout thread to refill them.
  static constexpr int kRefillBatch = 2;

  WaveAudioSink();
  ~WaveAudioSink() override;

  int SinkThreadStarted() override;
  int SinkThreadStopped() override;
  int SinkStarted() override;
  int SinkStopped() override;
  int RenderAudioSamples(InputList& inputs) override;

  int SetVolume(uint32_t volume);
  // Capped at 3200 bytes; 0 or less is refused (-10).
  int SetBufferSize(int32_t bytes);
  void SetNumFrames(int frames);
  void SetDevice(int device_id) { device_id_ = device_id; }

  int device_id() const { return device_id_; }
  int32_t buffer_size() const { return buffer_size_; }
  int num_frames() const { return num_frames_; }
  bool running() const { return bRunning.load(); }
  // Underruns the playout devices reported, summed over every device this
  // sink has closed: a buffer not written in time is a gap the listener hears.
  uint64_t device_underruns() const { return device_underruns_.load(); }
  // The longest wait for a free playout buffer, in ms.
  uint64_t longest_buffer_wait_ms() const { return longest_buffer_wait_ms_.load(); }
  // Sound written to the device and not yet handed back: what it plays
  // before it would run dry, its own lead aside.
  int32_t QueuedMs() const override;

 private:
  int BeginAudioRender();
  int EndAudioRender();
  platform::WaveHeader* GetBuffer();
  void OnDevice(platform::WaveMessage message, platform::WaveHeader* header);

  std::atomic<bool> bRunning{false};
  std::atomic<uint64_t> device_underruns_{0};
  std::atomic<uint64_t> longest_buffer_wait_ms_{0};
  std::atomic<int32_t> queued_bytes_{0};
  std::atomic<int> wake_at_free_{1};
  int32_t buffer_size_ = 320;
  int num_frames_ = 6;
  int device_id_ = -1;
  AutoResetEvent dataEvent;
  std::unique_ptr<platform::WaveDevice> device_;
  std::array<platform::WaveHeader, kMaxFrames> headers_{};
  std::unique_ptr<uint8_t[]> buffers_;
  std::deque<platform::WaveHeader*> free_;
  std::recursive_mutex dataMutex, freeBuffersMutex, filterMutex;
};

}  // namespace audio

#endif  // QUORVANE_VOICE_AUDIO_WAVE_AUDIO_SINK_H_
