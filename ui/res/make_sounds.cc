// Synthesises the program's two sounds as 16-bit mono 8 kHz PCM WAV files,
// the format the audio devices play without conversion:
//   the ring of an incoming call, played in a loop while the call is
//   offered: two short trills of two tones a major third apart, then a
//   pause, so that the loop rings like a telephone;
//   the chime of a new message: two soft bell notes falling a major third.
// The build runs it and puts both files beside the program, which finds
// them by its own path.
//
// Usage: quorvane_make_sounds RING.wav MESSAGE.wav
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <numbers>
#include <vector>

namespace {

constexpr int kRate = 8000;
constexpr double kTwoPi = 2 * std::numbers::pi;

int Samples(double ms) { return static_cast<int>(std::lround(ms * kRate / 1000)); }

int16_t ToSample(double value) {
  return static_cast<int16_t>(std::lround(std::clamp(value, -1.0, 1.0) * 32767));
}

// One trill of the ring: the two tones take turns every |step_ms|, with
// the phase carried across each change so that no change clicks, inside a
// short rise and fall.
void AppendTrill(std::vector<int16_t>* out, double low_hz, double high_hz, double ms,
                 double step_ms, double level) {
  const int count = Samples(ms);
  const int step = Samples(step_ms);
  const int edge = Samples(8);
  double phase = 0;
  for (int i = 0; i < count; ++i) {
    const double hz = (i / step) % 2 == 0 ? high_hz : low_hz;
    const double envelope =
        std::min({1.0, static_cast<double>(i) / edge, static_cast<double>(count - 1 - i) / edge});
    out->push_back(ToSample(level * envelope * std::sin(phase)));
    phase = std::fmod(phase + kTwoPi * hz / kRate, kTwoPi);
  }
}

void AppendSilence(std::vector<int16_t>* out, double ms) {
  out->insert(out->end(), Samples(ms), 0);
}

std::vector<int16_t> Ring() {
  // A major third in the range small speakers carry well.
  constexpr double kLow = 1046.5;   // C6
  constexpr double kHigh = 1318.5;  // E6
  constexpr double kLevel = 0.45;
  std::vector<int16_t> out;
  AppendTrill(&out, kLow, kHigh, 400, 40, kLevel);
  AppendSilence(&out, 200);
  AppendTrill(&out, kLow, kHigh, 400, 40, kLevel);
  // The pause before the loop rings again.
  AppendSilence(&out, 1000);
  return out;
}

// Adds a bell note at |start_ms|: the fundamental with a little of its
// octave, a quick strike and an exponential fade.
void AddBell(std::vector<double>* mix, double start_ms, double hz, double level) {
  const int start = Samples(start_ms);
  const int attack = Samples(4);
  constexpr double kFadeMs = 110;
  for (int i = 0; start + i < static_cast<int>(mix->size()); ++i) {
    const double t = static_cast<double>(i) / kRate;
    const double strike = std::min(1.0, static_cast<double>(i) / attack);
    const double fade = std::exp(-t * 1000 / kFadeMs);
    const double tone = std::sin(kTwoPi * hz * t) + 0.25 * std::sin(kTwoPi * 2 * hz * t);
    (*mix)[start + i] += level * strike * fade * tone;
  }
}

std::vector<int16_t> Chime() {
  std::vector<double> mix(Samples(650), 0.0);
  AddBell(&mix, 0, 1318.5, 0.35);    // E6
  AddBell(&mix, 160, 1046.5, 0.35);  // C6
  // The last milliseconds fall to silence so that the sound ends cleanly.
  const int tail = Samples(30);
  std::vector<int16_t> out;
  for (int i = 0; i < static_cast<int>(mix.size()); ++i) {
    const int left = static_cast<int>(mix.size()) - 1 - i;
    out.push_back(ToSample(mix[i] * std::min(1.0, static_cast<double>(left) / tail)));
  }
  return out;
}

void Put16(std::vector<uint8_t>* bytes, uint32_t value) {
  bytes->push_back(static_cast<uint8_t>(value));
  bytes->push_back(static_cast<uint8_t>(value >> 8));
}

void Put32(std::vector<uint8_t>* bytes, uint32_t value) {
  Put16(bytes, value & 0xFFFF);
  Put16(bytes, value >> 16);
}

bool WriteWav(const char* path, const std::vector<int16_t>& samples) {
  const uint32_t data_bytes = static_cast<uint32_t>(samples.size() * 2);
  std::vector<uint8_t> bytes;
  for (char c : {'R', 'I', 'F', 'F'}) bytes.push_back(static_cast<uint8_t>(c));
  Put32(&bytes, 36 + data_bytes);
  for (char c : {'W', 'A', 'V', 'E', 'f', 'm', 't', ' '}) bytes.push_back(static_cast<uint8_t>(c));
  Put32(&bytes, 16);  // format chunk size
  Put16(&bytes, 1);   // linear PCM
  Put16(&bytes, 1);   // mono
  Put32(&bytes, kRate);
  Put32(&bytes, kRate * 2);  // bytes per second
  Put16(&bytes, 2);          // bytes per frame
  Put16(&bytes, 16);         // bits per sample
  for (char c : {'d', 'a', 't', 'a'}) bytes.push_back(static_cast<uint8_t>(c));
  Put32(&bytes, data_bytes);
  for (int16_t sample : samples) Put16(&bytes, static_cast<uint16_t>(sample));

  FILE* f = std::fopen(path, "wb");
  if (!f) return false;
  const bool written = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  return std::fclose(f) == 0 && written;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s RING.wav MESSAGE.wav\n", argv[0]);
    return 2;
  }
  if (!WriteWav(argv[1], Ring()) || !WriteWav(argv[2], Chime())) {
    std::perror("quorvane_make_sounds");
    return 1;
  }
  return 0;
}
