// WaveAudioSource: captures the microphone through the waveform device layer
// and heads the transmit chain; its thread pushes one sample per filled
// capture buffer. Quiet or muted buffers become silence samples.
#ifndef QUORVANE_VOICE_AUDIO_WAVE_AUDIO_SOURCE_H_
#define QUORVANE_VOICE_AUDIO_WAVE_AUDIO_SOURCE_H_

#include <array>
#include <deque>
#include <memory>
#include <mutex>

#include "platform/wave_device.h"
#include "voice/audio/audio_stage.h"

namespace audio {

class WaveAudioSource : public AudioSource {
 public:
  static constexpr int kMaxBuffers = 30;
  static constexpr int32_t kBufferCapacity = 3200;

  WaveAudioSource();
  ~WaveAudioSource() override;

  int SourceThreadStarted() override;
  int SourceThreadStopped() override;
  int SourceStarted() override;
  int SourceStopped() override;
  int GenerateData(SampleRef* out, AudioSourceListener* requester) override;

  // Only while not running; the constructor uses PCM.
  int SetFormat(int format_index);
  int SetVolume(uint32_t volume);
  // Capped at one sample's capacity; 0 or less is refused (-10).
  int SetBufferSize(int32_t bytes);
  void SetDevice(int device_id) { device_id_ = device_id; }
  void SetNumBuffers(int count);

  int32_t buffer_size() const { return buffer_size_; }
  uint32_t volume() const { return volume_; }
  bool running() const;

 private:
  // |caller_driven|: the capture thread fills the buffers itself.
  int BeginAudioCapture(bool caller_driven);
  int EndAudioCapture();
  int AddBuffer(int index);
  void OnDevice(platform::WaveMessage message, platform::WaveHeader* header);
  bool Audible(const uint8_t* data, int32_t bytes) const;

  platform::WaveFormat format_;
  AutoResetEvent dataEvent;
  std::unique_ptr<platform::WaveDevice> device_;
  std::array<platform::WaveHeader, kMaxBuffers> headers_{};
  std::unique_ptr<uint8_t[]> buffers_;
  int num_buffers_ = 6;
  int32_t buffer_size_ = 320;
  std::deque<platform::WaveHeader*> buffersToAdd;
  bool bEnabled = false;
  std::recursive_mutex waveInMutex, bufferListMutex, filterMutex;
  std::atomic<bool> bRunning{false};
  int device_id_ = -1;
  bool pending_volume_ = false;
  std::atomic<uint32_t> volume_{0};
};

}  // namespace audio

#endif  // QUORVANE_VOICE_AUDIO_WAVE_AUDIO_SOURCE_H_
