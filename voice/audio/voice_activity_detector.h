// Voice activity detection: VAD judges blocks of PCM against a tracked noise
// floor; VoiceActivityDetector turns transmit samples without speech into
// silence samples, so that the RTP sender sends comfort noise instead.
#ifndef QUORVANE_VOICE_AUDIO_VOICE_ACTIVITY_DETECTOR_H_
#define QUORVANE_VOICE_AUDIO_VOICE_ACTIVITY_DETECTOR_H_

#include <cstdint>

#include "voice/audio/audio_stage.h"

namespace audio {

class VAD {
 public:
  static constexpr int kBlockSamples = 40;
  static constexpr int32_t kFloorTimer = 12000;
  static constexpr int32_t kHangover = 4000;
  enum State { kSilence = 0, kSpeech = 1, kNeither = 2 };

  void Reset() { *this = VAD(); }
  // Judges one block of at most 40 samples; true for speech.
  bool Process(const int16_t* samples, int count);

  bool on = true;
  uint32_t envelope = 10000;
  bool rising = true;
  float floor_db = -74.0f;
  int32_t floor_timer = kFloorTimer;
  float margin_db = 10.0f;
  int32_t hangover = kHangover;
  int state = kNeither;
  int32_t transitions = 0;
  int16_t previous = 0;
};

class VoiceActivityDetector : public AudioTransformer {
 public:
  VoiceActivityDetector();
  ~VoiceActivityDetector() override;

  int TransformStarted() override;
  int TransformAudioSamples(InputList& inputs, SampleRef* out) override;

  void SetEnabled(bool enabled) { enabled_ = enabled; }
  const VAD& detector() const { return vad_; }

 private:
  // One detector per stage (not per process), so that two engines never
  // share a noise floor.
  VAD vad_;
  bool enabled_ = true;
};

}  // namespace audio

#endif  // QUORVANE_VOICE_AUDIO_VOICE_ACTIVITY_DETECTOR_H_
