// Measuring the known signals the tests say into a call: the SNR of a tone
// fitted window by window, and where a chirp lies. Shared by the call
// measurement and the engine's offline tests.
#ifndef QUORVANE_TESTS_SUPPORT_TONE_SNR_H_
#define QUORVANE_TESTS_SUPPORT_TONE_SNR_H_

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "tests/support/bulk_data.h"

namespace testing_support {

// Windows of 40 ms, each fitted with a sinusoid of |hz| (and an offset):
// the signal and the rest summed over all windows, in dB. A window's fit
// follows a slightly skewed clock that a whole-segment fit would not. With
// |skip_broken|, windows under 10 dB (a dropout, counted as such) are left
// out: what remains is the codec path's own quality.
inline double ToneSnrDb(const std::vector<int16_t>& y, int from, int length, double hz,
                        int n = 8000 / 25, bool skip_broken = false) {
  const double w = 2 * M_PI * hz / 8000;
  double signal = 0, noise = 0;
  for (int start = from; start + n <= from + length && start + n <= int(y.size()); start += n) {
    double a[3][3] = {}, b[3] = {};
    for (int i = 0; i < n; ++i) {
      const double f[3] = {std::cos(w * i), std::sin(w * i), 1};
      for (int r = 0; r < 3; ++r) {
        b[r] += f[r] * y[size_t(start + i)];
        for (int c = 0; c < 3; ++c) a[r][c] += f[r] * f[c];
      }
    }
    for (int p = 0; p < 3; ++p) {
      for (int r = 0; r < 3; ++r) {
        if (r == p) continue;
        const double k = a[r][p] / a[p][p];
        for (int c = 0; c < 3; ++c) a[r][c] -= k * a[p][c];
        b[r] -= k * b[p];
      }
    }
    const double cc = b[0] / a[0][0], ss = b[1] / a[1][1], dc = b[2] / a[2][2];
    double window_signal = 0, window_noise = 0;
    for (int i = 0; i < n; ++i) {
      const double tone = cc * std::cos(w * i) + ss * std::sin(w * i);
      const double rest = y[size_t(start + i)] - tone - dc;
      window_signal += tone * tone;
      window_noise += rest * rest;
    }
    if (skip_broken && window_signal < 10 * window_noise) continue;
    signal += window_signal;
    noise += window_noise;
  }
  return 10 * std::log10(signal / std::max(noise, 1e-9));
}

// Seconds of |y| in which a tone of |hz| stands at least 10 dB above the
// rest: 40 ms windows, each fitted on its own, so that the tone is heard
// whatever its phase after a gap.
inline double ToneSeconds(const std::vector<int16_t>& y, double hz) {
  constexpr int kWindow = 8000 / 25;
  int heard = 0;
  for (int at = 0; at + kWindow <= int(y.size()); at += kWindow)
    heard += ToneSnrDb(y, at, kWindow, hz, kWindow) >= 10;
  return heard * kWindow / 8000.0;
}

// A chirp of |length| samples from |from_hz| to |to_hz| at about -10 dBFS,
// written into |x| at |at|.
inline void AddChirp(std::vector<int16_t>& x, int at, int length, double from_hz, double to_hz) {
  double phase = 0;
  for (int i = 0; i < length; ++i) {
    const double hz = from_hz + (to_hz - from_hz) * i / length;
    phase += 2 * M_PI * hz / 8000;
    x[static_cast<size_t>(at + i)] = static_cast<int16_t>(std::lround(10362 * std::sin(phase)));
  }
}

}  // namespace testing_support

#endif  // QUORVANE_TESTS_SUPPORT_TONE_SNR_H_
