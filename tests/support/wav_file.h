// 16-bit mono 8 kHz WAV files for the audio tests: tones, silence, and
// reading back what a playout device wrote.
#ifndef QUORVANE_TESTS_SUPPORT_WAV_FILE_H_
#define QUORVANE_TESTS_SUPPORT_WAV_FILE_H_

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace testing_support {

// |amplitude| in full-scale units (0.316 is -10 dBFS).
inline std::vector<int16_t> Tone(size_t samples, double hz, double amplitude, double phase = 0) {
  std::vector<int16_t> out(samples);
  for (size_t i = 0; i < samples; ++i)
    out[i] = static_cast<int16_t>(std::lround(32767.0 * amplitude * std::sin(2 * M_PI * hz * i / 8000.0 + phase)));
  return out;
}

inline bool WriteWav(const std::string& path, const std::vector<int16_t>& pcm) {
  FILE* f = fopen(path.c_str(), "wb");
  if (!f) return false;
  auto put32 = [&](uint32_t v) { fwrite(&v, 4, 1, f); };
  auto put16 = [&](uint16_t v) { fwrite(&v, 2, 1, f); };
  uint32_t bytes = static_cast<uint32_t>(pcm.size() * 2);
  fwrite("RIFF", 1, 4, f);
  put32(36 + bytes);
  fwrite("WAVEfmt ", 1, 8, f);
  put32(16);
  put16(1);
  put16(1);
  put32(8000);
  put32(16000);
  put16(2);
  put16(16);
  fwrite("data", 1, 4, f);
  put32(bytes);
  fwrite(pcm.data(), 2, pcm.size(), f);
  return fclose(f) == 0;
}

// The samples of a 44-byte-header WAV file; empty when it is not one.
inline std::vector<int16_t> ReadWav(const std::string& path) {
  std::vector<int16_t> out;
  FILE* f = fopen(path.c_str(), "rb");
  if (!f) return out;
  uint8_t header[44];
  if (fread(header, 1, 44, f) == 44 && std::memcmp(header, "RIFF", 4) == 0) {
    uint32_t bytes;
    std::memcpy(&bytes, header + 40, 4);
    out.resize(bytes / 2);
    out.resize(fread(out.data(), 2, out.size(), f));
  }
  fclose(f);
  return out;
}

}  // namespace testing_support

#endif  // QUORVANE_TESTS_SUPPORT_WAV_FILE_H_
