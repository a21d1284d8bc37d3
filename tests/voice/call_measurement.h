// End-to-end figures of one call between two hosts: each side says a known
// signal into the call (a rising chirp to line the recordings up, a
// -10 dBFS 1004 Hz tone, digital silence, a -30 dBFS 440 Hz tone, a falling
// chirp), the other records it, and the recordings are measured against
// what was said: set-up time, mouth-to-ear delay at start and end and its
// drift, tone SNR (also of sox's own encode-decode for G.711), dropouts,
// exact zeros kept in the silence, packets and CPU. Both directions run at
// once. Shared by the slow tests and the benchmark.
//
// The sender keeps digital silence to itself, so each stretch of sound is a
// talk spurt of its own and the receiver gathers its jitter buffer anew for
// it: the delay is measured at the first and the last spurt, and the drift
// inside the last one, ten seconds of continuous sound.
#ifndef QUORVANE_TESTS_VOICE_CALL_MEASUREMENT_H_
#define QUORVANE_TESTS_VOICE_CALL_MEASUREMENT_H_

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/run_program.h"
#include "tests/voice/two_host_call.h"
#include "voice/audio/dedazode_zaza.h"

namespace voice_test {

constexpr int kRate = 8000;
// Where each part of the signal starts, in samples. It opens with silence:
// through NATs the first few hundred milliseconds of a call are lost while
// the paths open.
constexpr int kLeadIn = kRate * 3 / 2;
// The last talk spurt opens with a second rising chirp, so that its delay
// is measured the same way at both of its ends.
constexpr int kChirpUpAt = kLeadIn, kToneAt = kLeadIn + kRate * 1, kSilenceAt = kLeadIn + kRate * 4,
              kMidChirpAt = kLeadIn + kRate * 5, kQuietToneAt = kMidChirpAt + kRate / 2,
              kChirpDownAt = kLeadIn + kRate * 15, kSignalEnd = kLeadIn + kRate * 16;
constexpr int kChirpLength = kRate / 2;

inline void AddChirp(std::vector<int16_t>& x, int at, double from_hz, double to_hz) {
  double phase = 0;
  for (int i = 0; i < kChirpLength; ++i) {
    const double hz = from_hz + (to_hz - from_hz) * i / kChirpLength;
    phase += 2 * M_PI * hz / kRate;
    x[static_cast<size_t>(at + i)] = static_cast<int16_t>(std::lround(10362 * std::sin(phase)));
  }
}

inline void AddTone(std::vector<int16_t>& x, int at, int length, double hz, double amplitude) {
  for (int i = 0; i < length; ++i)
    x[static_cast<size_t>(at + i)] =
        static_cast<int16_t>(std::lround(32767 * amplitude * std::sin(2 * M_PI * hz * i / kRate)));
}

inline std::vector<int16_t> MeasurementSignal() {
  std::vector<int16_t> x(kSignalEnd, 0);
  AddChirp(x, kChirpUpAt, 300, 3000);
  AddTone(x, kToneAt, kSilenceAt - kToneAt, 1004, 0.316);          // -10 dBFS
  AddChirp(x, kMidChirpAt, 600, 2400);  // unlike the first: the search must not confuse them
  AddTone(x, kQuietToneAt, kChirpDownAt - kQuietToneAt, 440, 0.0316);  // -30 dBFS
  AddChirp(x, kChirpDownAt, 3000, 300);
  return x;
}

// Where |pattern| (samples from |from| on, |length| of them) starts in |y|:
// the lag of the largest normalised cross-correlation, or -1.
inline int FindPattern(const std::vector<int16_t>& y, const std::vector<int16_t>& x, int from, int length,
                       int search_from = 0) {
  double best = 0.3;
  int at = -1;
  double px = 0;
  for (int i = 0; i < length; ++i) px += double(x[size_t(from + i)]) * x[size_t(from + i)];
  for (int lag = search_from; lag + length <= int(y.size()); ++lag) {
    double c = 0, py = 0;
    for (int i = 0; i < length; i += 2) {  // every other sample: plenty for a chirp
      c += double(x[size_t(from + i)]) * y[size_t(lag + i)];
      py += double(y[size_t(lag + i)]) * y[size_t(lag + i)];
    }
    if (py <= 0) continue;
    const double score = c / std::sqrt(px / 2 * py);
    if (score > best) {
      best = score;
      at = lag;
    }
  }
  return at;
}

// Windows of 40 ms, each fitted with a sinusoid of |hz| (and an offset):
// the signal and the rest summed over all windows, in dB. A window's fit
// follows a slightly skewed clock that a whole-segment fit would not. With
// |skip_broken|, windows under 10 dB (a dropout, counted as such) are left
// out: what remains is the codec path's own quality.
inline double ToneSnrDb(const std::vector<int16_t>& y, int from, int length, double hz, int n = kRate / 25,
                        bool skip_broken = false) {
  const double w = 2 * M_PI * hz / kRate;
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

// 10 ms windows of a tone segment that lost their tone: too quiet, or (for
// a loud tone, which every codec keeps well above 10 dB) the sinusoid broken
// by a repeat or a gap.
inline int Dropouts(const std::vector<int16_t>& y, int from, int length, double hz, double amplitude,
                    bool check_shape) {
  const int n = kRate / 100;
  const double expected_rms = 32767 * amplitude / std::sqrt(2.0);
  int bad = 0;
  for (int start = from; start + n <= from + length && start + n <= int(y.size()); start += n) {
    double power = 0;
    for (int i = 0; i < n; ++i) power += double(y[size_t(start + i)]) * y[size_t(start + i)];
    const bool quiet = std::sqrt(power / n) < expected_rms / 2;
    bad += quiet || (check_shape && ToneSnrDb(y, start, n, hz, n) < 10);
  }
  return bad;
}

// sox's own encode-decode of |x| with |encoding| ("u-law", "a-law").
inline std::vector<int16_t> SoxRoundTrip(const std::vector<int16_t>& x, const std::string& encoding,
                                         const std::string& folder) {
  const std::string in = folder + "sox-in.wav", coded = folder + "sox-coded.wav", out = folder + "sox-out.wav";
  testing_support::WriteWav(in, x);
  testing_support::RunProgram({"sox", "-D", in, "-e", encoding, coded});
  testing_support::RunProgram({"sox", "-D", coded, "-e", "signed-integer", "-b", "16", out});
  return testing_support::ReadWav(out);
}

// "capture|playout PATH NS" lines: the start of the device whose path ends
// with |suffix|, in seconds on the monotonic clock; the last one wins.
inline double DeviceStart(const std::string& log, const std::string& kind, const std::string& suffix) {
  std::istringstream in(log);
  double at = -1;
  for (std::string k, path, ns; in >> k >> path >> ns;) {
    if (k == kind && path.size() >= suffix.size() && path.compare(path.size() - suffix.size(), suffix.size(), suffix) == 0)
      at = std::stod(ns) * 1e-9;
  }
  return at;
}

struct Direction {
  double delay_start_ms = -1, delay_end_ms = -1, drift_ms_per_min = 0;
  double snr_db = 0, sox_snr_db = 0, quiet_snr_db = 0;
  int dropouts = 0;
  double zeros_kept = 0;  // share of the silence that arrived as exact zeros
};

struct CallFigures {
  std::string codec;
  double skew_ppm = 0;
  double setup_ms = 0;
  double floor_ms = 0;
  Direction forward, backward;  // caller to answerer, answerer to caller
  std::string caller_audio, answerer_audio;  // the tools' packet counters
  // Starts of each side's devices beyond the first: a path restarted in
  // the call (and its recording with it).
  int caller_restarts = 0, answerer_restarts = 0;
  double caller_cpu_percent = 0, answerer_cpu_percent = 0;
};

// The delay the engine's buffers make inevitable: one capture frame, the
// jitter buffer's target (JitterBufferTime, 100 ms), the playout queue in
// whole receive frames and the file device's 100 ms lead.
inline double DelayFloorMs(const std::string& codec) {
  const int frame = codec == "speex" ? 20 : 30;
  const int queue = audio::PlayoutFrames(100, frame, false) * frame;
  return frame + 100 + queue + 100;
}

// |*_skew_ppm|: how fast each device's clock runs, which maps its sample
// positions to seconds.
inline Direction MeasureDirection(const std::vector<int16_t>& said, double capture_start, double capture_skew_ppm,
                                  const std::vector<int16_t>& heard, double playout_start, double playout_skew_ppm,
                                  const std::string& codec, const std::string& folder) {
  Direction d;
  const int up = FindPattern(heard, said, kChirpUpAt, kChirpLength);
  const int down = up < 0 ? -1 : FindPattern(heard, said, kChirpDownAt, kChirpLength, up + kChirpLength);
  if (up < 0) return d;
  auto delay_ms = [&](int heard_at, int said_at) {
    const double ear = playout_start + double(heard_at) / (kRate * (1 + playout_skew_ppm * 1e-6));
    const double mouth = capture_start + double(said_at) / (kRate * (1 + capture_skew_ppm * 1e-6));
    return (ear - mouth) * 1000;
  };
  d.delay_start_ms = delay_ms(up, kChirpUpAt);
  if (down >= 0) {
    d.delay_end_ms = delay_ms(down, kChirpDownAt);
    // Inside the last spurt: from its opening chirp to the falling one.
    const int mid = FindPattern(heard, said, kMidChirpAt, kChirpLength, up + kChirpLength);
    if (mid >= 0 && mid < down) {
      const double span_s = double(kChirpDownAt - kMidChirpAt) / kRate;
      d.drift_ms_per_min = (d.delay_end_ms - delay_ms(mid, kMidChirpAt)) / span_s * 60;
    }
  }
  // The middle of each segment, clear of its edges.
  const int edge = kRate / 10;
  const int tone = up + (kToneAt - kChirpUpAt) + edge, tone_length = kSilenceAt - kToneAt - 2 * edge;
  d.snr_db = ToneSnrDb(heard, tone, tone_length, 1004, kRate / 25, true);
  d.dropouts = Dropouts(heard, tone, tone_length, 1004, 0.316, true);
  const int quiet = up + (kQuietToneAt - kChirpUpAt) + edge, quiet_length = kChirpDownAt - kQuietToneAt - 2 * edge;
  d.quiet_snr_db = ToneSnrDb(heard, quiet, quiet_length, 440);
  d.dropouts += Dropouts(heard, quiet, quiet_length, 440, 0.0316, false);
  const int silence = up + (kSilenceAt - kChirpUpAt) + edge, silence_length = kMidChirpAt - kSilenceAt - 2 * edge;
  int zeros = 0, counted = 0;
  for (int i = silence; i < silence + silence_length && i < int(heard.size()); ++i, ++counted) zeros += heard[size_t(i)] == 0;
  d.zeros_kept = counted > 0 ? double(zeros) / counted : 0;
  if (codec == "PCMU" || codec == "PCMA") {
    std::vector<int16_t> sox = SoxRoundTrip(said, codec == "PCMU" ? "u-law" : "a-law", folder);
    d.sox_snr_db = ToneSnrDb(sox, kToneAt + edge, tone_length, 1004);
  }
  return d;
}

inline int Restarts(const std::string& log) {
  std::istringstream in(log);
  int starts = 0;
  for (std::string line; std::getline(in, line);) starts += !line.empty();
  return std::max(starts - 2, 0);  // one capture and one playout start
}

inline double CpuPercent(const std::string& output) {
  const std::string cpu = cricket::FindLine(output, "^CPU ms=([0-9.]+)");
  const std::string wall = cricket::FindLine(output, "^CPU ms=[0-9.]+ wall_ms=([0-9.]+)");
  if (cpu.empty() || wall.empty() || std::stod(wall) <= 0) return -1;
  return std::stod(cpu) / std::stod(wall) * 100;
}

// One call: false (with a test failure) when the call itself failed.
inline bool MeasureCall(const std::string& codec, double caller_skew_ppm, const std::string& topology,
                        CallFigures* f) {
  TwoHostCallOptions o;
  o.topology = topology;
  o.codec = codec;
  o.caller_skew_ppm = caller_skew_ppm;
  o.caller_says = o.answerer_says = MeasurementSignal();
  // The whole signal, the delay and a margin.
  o.talk_ms = 1000 * kSignalEnd / kRate + 1500;
  TwoHostCallResult r;
  if (!TwoHostCall(o, &r)) return false;
  f->codec = codec;
  f->skew_ppm = caller_skew_ppm;
  f->floor_ms = DelayFloorMs(codec);
  f->setup_ms = std::stod("0" + cricket::FindLine(r.caller.output, "^IN-PROGRESS ms=([0-9.]+)"));
  testing_support::ScratchFolder folder;
  f->forward = MeasureDirection(o.caller_says, DeviceStart(r.caller.clock_log, "capture", "caller-says.wav"),
                                caller_skew_ppm, r.answerer.heard,
                                DeviceStart(r.answerer.clock_log, "playout", "answerer-heard.wav"), 0, codec,
                                folder.path());
  f->backward = MeasureDirection(o.answerer_says, DeviceStart(r.answerer.clock_log, "capture", "answerer-says.wav"),
                                 0, r.caller.heard, DeviceStart(r.caller.clock_log, "playout", "caller-heard.wav"),
                                 caller_skew_ppm, codec, folder.path());
  f->caller_audio = cricket::FindLine(r.caller.output, "^AUDIO (.*)$");
  f->answerer_audio = cricket::FindLine(r.answerer.output, "^AUDIO (.*)$");
  f->caller_restarts = Restarts(r.caller.clock_log);
  f->answerer_restarts = Restarts(r.answerer.clock_log);
  f->caller_cpu_percent = CpuPercent(r.caller.output);
  f->answerer_cpu_percent = CpuPercent(r.answerer.output);
  return true;
}

inline std::string DirectionJson(const Direction& d, double floor_ms) {
  char text[640];
  const double worst = std::max(d.delay_start_ms, d.delay_end_ms);
  std::snprintf(text, sizeof(text),
                "{\"delay_start_ms\": %.1f, \"delay_end_ms\": %.1f, \"drift_ms_per_min\": %.1f, "
                "\"delay_goal\": \"<= %.0f ms (1.3 x floor)\", \"delay_goal_met\": %s, "
                "\"tone_snr_db\": %.1f, \"sox_tone_snr_db\": %.1f, \"quiet_tone_snr_db\": %.1f, "
                "\"dropouts_10ms\": %d, \"dropout_goal_met\": %s, \"silence_exact_zeros\": %.3f}",
                d.delay_start_ms, d.delay_end_ms, d.drift_ms_per_min, 1.3 * floor_ms,
                worst > 0 && worst <= 1.3 * floor_ms ? "true" : "false", d.snr_db, d.sox_snr_db, d.quiet_snr_db,
                d.dropouts, d.dropouts == 0 ? "true" : "false", d.zeros_kept);
  return text;
}

inline std::string FiguresJson(const CallFigures& f, const std::string& topology) {
  char head[512];
  std::snprintf(head, sizeof(head),
                "{\"codec\": \"%s\", \"topology\": \"%s\", \"caller_skew_ppm\": %.0f, \"setup_ms\": %.1f, "
                "\"delay_floor_ms\": %.0f, \"cpu_percent_of_one_core\": {\"caller\": %.2f, \"answerer\": %.2f, "
                "\"goal\": \"< 3\"}, ",
                f.codec.c_str(), topology.c_str(), f.skew_ppm, f.setup_ms, f.floor_ms, f.caller_cpu_percent,
                f.answerer_cpu_percent);
  return std::string(head) + "\"caller_to_answerer\": " + DirectionJson(f.forward, f.floor_ms) +
         ", \"answerer_to_caller\": " + DirectionJson(f.backward, f.floor_ms) +
         ", \"device_restarts\": {\"caller\": " + std::to_string(f.caller_restarts) +
         ", \"answerer\": " + std::to_string(f.answerer_restarts) + "}, \"packets\": {\"caller\": \"" +
         f.caller_audio + "\", \"answerer\": \"" + f.answerer_audio + "\"}}";
}

}  // namespace voice_test

#endif  // QUORVANE_TESTS_VOICE_CALL_MEASUREMENT_H_
