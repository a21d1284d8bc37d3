// Envelope tracking, a slowly rising noise floor and a hangover.
#include "voice/audio/voice_activity_detector.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace audio {

namespace {
// Follows the energy of sample-to-sample differences with an envelope and compares its peak in
// each block with a noise floor in decibels. The transformer passes a transmit sample through the
// detector block by block and empties it when no block counts as speech. Envelope, floor and
// hangover carry over between samples until TransformStarted resets them, so blocks must come in
// stream order.
float ToDb(uint32_t value) { return 10.0f * std::log10(static_cast<float>(value)) - 93.32f; }
}  // namespace

bool VAD::Process(const int16_t* samples, int count) {
  uint32_t highest = 0, lowest = UINT32_MAX;
  for (int i = 0; i < count; ++i) {
    int32_t d = int32_t{samples[i]} - int32_t{previous};
    previous = samples[i];
    uint32_t s = static_cast<uint32_t>(d * d);
    // Both branches settle near twice s, but the rise is eight times as fast as the fall. Each
    // shift yields zero before the envelope does, so ToDb never sees zero.
    int64_t delta = rising ? int64_t{s >> 5} - int64_t{envelope >> 6}
                           : int64_t{s >> 8} - int64_t{envelope >> 9};
    envelope = static_cast<uint32_t>(int64_t{envelope} + delta);
    rising = delta > 0;
    highest = std::max(highest, envelope);
    lowest = std::min(lowest, envelope);
  }
  if (count <= 0) return state == kSpeech;
  float high_db = ToDb(highest);
  float low_db = ToDb(lowest);
  if (low_db <= floor_db) {
    floor_db = low_db;
    floor_timer = kFloorTimer;
  } else {
    // Without a new minimum the floor rises 1 dB per 12000 samples, that is, every 300 blocks of
    // 40.
    floor_timer -= count;
    while (floor_timer <= 0) {
      floor_db += 1.0f;
      floor_timer += kFloorTimer;
    }
  }
  if (high_db > floor_db + margin_db) {
    hangover = kHangover;
    if (state == kSilence) ++transitions;
    state = kSpeech;
    return true;
  }
  // The 4000 samples cover 100 quiet blocks of 40; the 101st is the first judged silent.
  if (hangover > 0) {
    hangover -= count;
    return true;
  }
  hangover = 0;
  if (state == kSpeech) ++transitions;
  state = kSilence;
  return false;
}

VoiceActivityDetector::VoiceActivityDetector() : TraceUser("VAD", "VAD") { ReadTraceLevel(); }

VoiceActivityDetector::~VoiceActivityDetector() = default;

int VoiceActivityDetector::TransformStarted() {
  vad_.Reset();
  return 0;
}

int VoiceActivityDetector::TransformAudioSamples(InputList& inputs, SampleRef* out) {
  out->reset();
  if (inputs.empty() || !inputs.front().first) return 0;
  AudioSample* s = inputs.front().first.get();
  // The caller gets a reference of its own; the work below edits the sample in place.
  *out = SampleRef::Share(s, this);
  if (!*out) return 0;
  if (!enabled_ || !vad_.on || s->DataSize <= 0) return 0;
  int total = s->DataSize / 2;
  bool speech = false;
  int16_t block[VAD::kBlockSamples];
  for (int i = 0; i < total; i += VAD::kBlockSamples) {
    int n = std::min(VAD::kBlockSamples, total - i);
    std::memcpy(block, s->data() + 2 * i, static_cast<size_t>(n) * 2);
    // There is no early exit on speech: the remaining blocks must still update the envelope and
    // the floor.
    if (vad_.Process(block, n)) speech = true;
  }
  if (!speech) {
    // For example, 320 bytes are 160 samples, or 20 ms at 8 samples a millisecond.
    s->silenceDuration = (s->DataSize / 2) / 8;
    s->DataSize = 0;
  }
  return 0;
}

}  // namespace audio
