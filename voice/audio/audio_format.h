// The engine's table of audio formats that stages stamp on samples.
#ifndef QUORVANE_VOICE_AUDIO_AUDIO_FORMAT_H_
#define QUORVANE_VOICE_AUDIO_AUDIO_FORMAT_H_

#include <cstdint>

#include "platform/wave_device.h"

namespace audio {

using WaveFormat = platform::WaveFormat;

// Format tags; 0xFE01 to 0xFE05 are the engine's own.
inline constexpr uint16_t kTagPcm = 1;
inline constexpr uint16_t kTagALaw = 6;
inline constexpr uint16_t kTagMuLaw = 7;
inline constexpr uint16_t kTagG729 = 0xFE01;
inline constexpr uint16_t kTagG723_20 = 0xFE02;
inline constexpr uint16_t kTagG723_24 = 0xFE03;
inline constexpr uint16_t kTagIlbc = 0xFE04;
inline constexpr uint16_t kTagSpeex = 0xFE05;

// Indices into kAudioFormats.
enum AudioFormatIndex {
  kFormatMuLaw = 0,
  kFormatALaw = 1,
  kFormatG729 = 2,
  kFormatG723_20 = 3,
  kFormatG723_24 = 4,
  kFormatPcm = 5,
  kFormatIlbc = 6,
  kFormatSpeex = 7,
};

// Every entry is mono at 8000 samples per second with no extra bytes.
inline constexpr WaveFormat kAudioFormats[8] = {
    {kTagMuLaw, 1, 8000, 8000, 1, 8, 0},  {kTagALaw, 1, 8000, 8000, 1, 8, 0},
    {kTagG729, 1, 8000, 1000, 1, 8, 0},   {kTagG723_20, 1, 8000, 667, 1, 8, 0},
    {kTagG723_24, 1, 8000, 800, 1, 8, 0}, {kTagPcm, 1, 8000, 16000, 2, 16, 0},
    {kTagIlbc, 1, 8000, 1667, 1, 8, 0},   {kTagSpeex, 1, 8000, 1375, 1, 8, 0},
};

}  // namespace audio

#endif  // QUORVANE_VOICE_AUDIO_AUDIO_FORMAT_H_
