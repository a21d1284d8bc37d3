// End-to-end figures of one call between two hosts: each side says a known
// signal into the call (a rising chirp to line the recordings up, a
// -10 dBFS 1004 Hz tone, digital silence, a -30 dBFS 440 Hz tone, a falling
// chirp), the other records it, and the recordings are measured against
// what was said: set-up time, mouth-to-ear delay at start and end and its
// drift, tone SNR (also of sox's own encode-decode for G.711), dropouts,
// exact zeros kept in the silence, packets and CPU. Both directions run at
// once. Each side's counters of audible gaps (concealed packets, re-gathers,
// device underruns, late packets) come from the tools' report lines. Shared
// by the slow tests, which use a short signal, and the benchmark, which uses
// the full one, and a long call of continuous sound for the delay's range.
//
// The sender keeps digital silence to itself, so each stretch of sound is a
// talk spurt of its own and the receiver gathers its jitter buffer anew for
// it: the delay is measured at the first and the last spurt, and the drift
// inside the last one, continuous sound (ten seconds in the full signal).
#ifndef QUORVANE_TESTS_VOICE_CALL_MEASUREMENT_H_
#define QUORVANE_TESTS_VOICE_CALL_MEASUREMENT_H_

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/run_program.h"
#include "tests/support/tone_snr.h"
#include "tests/voice/two_host_call.h"
#include "voice/audio/dedazode_zaza.h"

namespace voice_test {

using testing_support::FindPattern;
using testing_support::ToneSnrDb;

constexpr int kRate = 8000;
constexpr int kChirpLength = kRate / 2;
// The signal opens with silence: through NATs the first few hundred
// milliseconds of a call are lost while the paths open.
constexpr int kLeadIn = kRate * 3 / 2;

// Where each part of the signal starts, in samples. The last talk spurt
// opens with a second rising chirp, so that its delay is measured the same
// way at both of its ends.
struct SignalLayout {
  int chirp_up, tone, silence, mid_chirp, quiet_tone, chirp_down, end;
};

// The benchmark's: three seconds of loud tone, a second of silence, ten
// seconds of quiet tone.
inline SignalLayout FullLayout() {
  const int mid = kLeadIn + kRate * 5;
  return {kLeadIn,         kLeadIn + kRate,      kLeadIn + kRate * 4, mid,
          mid + kRate / 2, kLeadIn + kRate * 15, kLeadIn + kRate * 16};
}

// The suite's: each part as short as still shows what it must (the tone's
// SNR in 40 ms windows, the zeros of the silence, both chirps found).
inline SignalLayout ShortLayout() {
  const int mid = kLeadIn + kRate * 5 / 2;
  return {kLeadIn,         kLeadIn + kRate / 2, kLeadIn + kRate * 2, mid,
          mid + kRate / 2, mid + kRate * 3 / 2, mid + kRate * 2};
}

inline void AddChirp(std::vector<int16_t>& x, int at, double from_hz, double to_hz) {
  testing_support::AddChirp(x, at, kChirpLength, from_hz, to_hz);
}

inline void AddTone(std::vector<int16_t>& x, int at, int length, double hz, double amplitude) {
  for (int i = 0; i < length; ++i)
    x[static_cast<size_t>(at + i)] =
        static_cast<int16_t>(std::lround(32767 * amplitude * std::sin(2 * M_PI * hz * i / kRate)));
}

inline std::vector<int16_t> MeasurementSignal(const SignalLayout& l) {
  std::vector<int16_t> x(size_t(l.end), 0);
  AddChirp(x, l.chirp_up, 300, 3000);
  AddTone(x, l.tone, l.silence - l.tone, 1004, 0.316);  // -10 dBFS
  AddChirp(x, l.mid_chirp, 600, 2400);  // unlike the first: the search must not confuse them
  AddTone(x, l.quiet_tone, l.chirp_down - l.quiet_tone, 440, 0.0316);  // -30 dBFS
  AddChirp(x, l.chirp_down, 3000, 300);
  return x;
}

// Where 10 ms windows of a tone segment lost their tone: too quiet, or (for
// a loud tone, which every codec keeps well above 10 dB) the sinusoid broken
// by a repeat or a gap. Each window's first sample.
inline std::vector<int> DropoutWindows(const std::vector<int16_t>& y, int from, int length,
                                       double hz, double amplitude, bool check_shape) {
  const int n = kRate / 100;
  const double expected_rms = 32767 * amplitude / std::sqrt(2.0);
  std::vector<int> bad;
  for (int start = from; start + n <= from + length && start + n <= int(y.size()); start += n) {
    double power = 0;
    for (int i = 0; i < n; ++i) power += double(y[size_t(start + i)]) * y[size_t(start + i)];
    const bool quiet = std::sqrt(power / n) < expected_rms / 2;
    if (quiet || (check_shape && ToneSnrDb(y, start, n, hz, n) < 10)) bad.push_back(start);
  }
  return bad;
}

inline int Dropouts(const std::vector<int16_t>& y, int from, int length, double hz,
                    double amplitude, bool check_shape) {
  return int(DropoutWindows(y, from, length, hz, amplitude, check_shape).size());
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
  for (std::string line; std::getline(in, line);) {
    std::istringstream fields(line);
    std::string k, path, ns;
    if (!(fields >> k >> path >> ns) || k != kind) continue;
    if (path.size() >= suffix.size() &&
        path.compare(path.size() - suffix.size(), suffix.size(), suffix) == 0)
      at = std::stod(ns) * 1e-9;
  }
  return at;
}

// A paced wake-up of one of a call's threads (a device's capture or
// playout, or the worker that takes in the packets, on either side) that
// came late: the machine kept that thread from running from |at| - |late|
// to |at| (seconds on the monotonic clock).
struct LateWake {
  double at, late;
};

// The "late capture|playout|worker PATH AT LATENESS" lines of a clock log.
inline std::vector<LateWake> LateWakes(const std::string& log) {
  std::istringstream in(log);
  std::vector<LateWake> wakes;
  for (std::string line; std::getline(in, line);) {
    std::istringstream fields(line);
    std::string word, kind, path, at, late;
    if (!(fields >> word >> kind >> path >> at >> late) || word != "late") continue;
    wakes.push_back({std::stod(at) * 1e-9, std::stod(late) * 1e-9});
  }
  return wakes;
}

// A wake-up this late says the machine starved the call: the engine's
// buffers (the device's lead and the jitter buffer's target, 100 ms each)
// ride out less. On busy machines calls show wake-ups up to about 140 ms
// late without a single dropout.
constexpr double kStarvedWakeMs = 100;

// What the machine gave the two sides' call threads (devices and workers) over a call.
struct MachineShare {
  std::vector<LateWake> wakes;  // every one a millisecond late or more
  int starved_wakes = 0;        // at least kStarvedWakeMs late
  double worst_late_ms = 0;
};

inline MachineShare ShareOf(std::vector<LateWake> wakes) {
  MachineShare m;
  for (const LateWake& w : wakes) {
    m.worst_late_ms = std::max(m.worst_late_ms, w.late * 1000);
    m.starved_wakes += w.late * 1000 >= kStarvedWakeMs;
  }
  m.wakes = std::move(wakes);
  return m;
}

// One receiving side's counters of what it heard as gaps, from the tool's
// "AUDIO ..." line: runs of repeats over a missing or late packet, a queue
// run dry inside a talk spurt and gathered anew, a fall back into
// buffering, and the playout device's own underruns. Late and duplicated
// packets and packets of a foreign sender are shown beside them.
struct Gaps {
  uint64_t concealments = 0, regathers = 0, rebuffers = 0, device_underruns = 0;
  uint64_t late = 0, duplicates = 0, foreign = 0, drift_drops = 0, drift_fills = 0;
  // Requests a late packet was waited for on the device's queued sound:
  // not a gap.
  uint64_t holds = 0;
  uint64_t Audible() const { return concealments + regathers + rebuffers + device_underruns; }
};

inline uint64_t AudioCounter(const std::string& audio_line, const std::string& name) {
  std::smatch m;
  if (!std::regex_search(audio_line, m, std::regex("(^| )" + name + "=([0-9]+)"))) return 0;
  return std::stoull(m[2]);
}

inline Gaps GapsOf(const std::string& audio_line) {
  Gaps g;
  // Runs of repeats in the jitter buffer, and frames a decoder with state
  // made up for packets that never came in time.
  g.concealments =
      AudioCounter(audio_line, "concealments") + AudioCounter(audio_line, "decoder_concealed");
  g.regathers = AudioCounter(audio_line, "regathers");
  g.rebuffers = AudioCounter(audio_line, "rebuffers");
  g.device_underruns = AudioCounter(audio_line, "device_underruns");
  g.late = AudioCounter(audio_line, "late") + AudioCounter(audio_line, "decoder_late");
  g.duplicates =
      AudioCounter(audio_line, "gate_duplicates") + AudioCounter(audio_line, "duplicates");
  g.foreign = AudioCounter(audio_line, "foreign");
  g.drift_drops = AudioCounter(audio_line, "drift_drops");
  g.drift_fills = AudioCounter(audio_line, "drift_fills");
  g.holds = AudioCounter(audio_line, "holds");
  return g;
}

inline std::string GapsJson(const Gaps& g) {
  char text[384];
  std::snprintf(
      text, sizeof(text),
      "{\"audible\": %llu, \"concealed\": %llu, \"regathers\": %llu, \"rebuffers\": %llu, "
      "\"device_underruns\": %llu, \"late\": %llu, \"duplicates\": %llu, \"foreign\": %llu, "
      "\"drift_drops\": %llu, \"drift_fills\": %llu, \"holds\": %llu}",
      static_cast<unsigned long long>(g.Audible()), static_cast<unsigned long long>(g.concealments),
      static_cast<unsigned long long>(g.regathers), static_cast<unsigned long long>(g.rebuffers),
      static_cast<unsigned long long>(g.device_underruns), static_cast<unsigned long long>(g.late),
      static_cast<unsigned long long>(g.duplicates), static_cast<unsigned long long>(g.foreign),
      static_cast<unsigned long long>(g.drift_drops),
      static_cast<unsigned long long>(g.drift_fills), static_cast<unsigned long long>(g.holds));
  return text;
}

struct Direction {
  double delay_start_ms = -1, delay_end_ms = -1, drift_ms_per_min = 0;
  // A gap inside the first chirp: the rest of the first spurt came this
  // much later than its start.
  double first_gap_ms = 0;
  double snr_db = 0, sox_snr_db = 0, quiet_snr_db = 0;
  // 10 ms windows of either tone that lost it, and of a gap inside the
  // first chirp.
  int dropouts = 0;
  // Of |dropouts|, those the machine explains: a thread of the call on
  // either side (a device's, or the worker that takes in the packets) was
  // kept from running between the moment the window's sound was said and
  // the moment it was heard. The rest are the engine's.
  int dropouts_starved = 0;
  std::vector<int> dropout_windows;  // where in the recording (samples)
  int tone_windows = 0;   // 10 ms windows the dropouts were looked for in
  double zeros_kept = 0;  // share of the silence that arrived as exact zeros
  Gaps gaps;              // as the receiving side counted them
};

struct CallFigures {
  std::string codec;
  double skew_ppm = 0;
  double setup_ms = 0;
  double floor_ms = 0;
  Direction forward, backward;  // caller to answerer, answerer to caller
  std::string caller_audio, answerer_audio;  // the tools' packet counters
  std::string route;                         // the pair the audio took at the end
  // Starts of each side's devices beyond the first: a path restarted in
  // the call (and its recording with it).
  int caller_restarts = 0, answerer_restarts = 0;
  // CPU of the engine's threads (every thread of the tool but its main
  // one), in percent of one core over the tool's run.
  double caller_cpu_percent = 0, answerer_cpu_percent = 0;
  // How late the call threads of both sides woke.
  MachineShare machine;
};

// The delay the engine's buffers make inevitable: one capture frame, the
// jitter buffer's target (JitterBufferTime, 100 ms), the playout queue in
// whole receive frames and the file device's 100 ms lead.
inline int FrameMs(const std::string& codec) { return codec == "speex" ? 20 : 30; }
inline double DelayFloorMs(const std::string& codec) {
  const int frame = FrameMs(codec);
  const int queue = audio::PlayoutFrames(100, frame, false) * frame;
  return frame + 100 + queue + 100;
}

// Maps positions in the two recordings to seconds on the monotonic clock:
// |*_skew_ppm| is how fast each device's clock runs.
struct DelayClock {
  double capture_start, capture_skew_ppm, playout_start, playout_skew_ppm;
  // When the sample at |heard_at| of the recording was played, in seconds.
  double HeardAt(int heard_at) const {
    return playout_start + double(heard_at) / (kRate * (1 + playout_skew_ppm * 1e-6));
  }
  double Ms(int heard_at, int said_at) const {
    const double mouth = capture_start + double(said_at) / (kRate * (1 + capture_skew_ppm * 1e-6));
    return (HeardAt(heard_at) - mouth) * 1000;
  }
};

// How far after its place in the said signal a chirp is looked for in the
// recording: no delay the engine allows comes near. Before it, the search
// goes back to the recording's start: the recording counts from its own
// device's start, which on a busy machine can come well over a second
// after the other side's microphone started.
constexpr int kDelaySearch = kRate * 4;
// How much later than the first half of a chirp its second half is looked
// for: a gap the machine made, no longer than the longest a busy machine
// has been seen to hold a call's thread.
constexpr int kGapSearch = kRate * 2;

inline Direction MeasureDirection(const std::vector<int16_t>& said, const SignalLayout& l,
                                  const DelayClock& clock, const std::vector<int16_t>& heard,
                                  const std::string& codec, const std::string& folder) {
  Direction d;
  // Each chirp is looked for by its halves. A thread of the call kept from
  // running as a chirp went by leaves a gap inside it, and the rest of the
  // spurt plays that much later: the first spurt's start is where the first
  // half of its chirp was heard, the tone after it where the second half
  // puts it, and the stretch between the two halves is a gap.
  const int half = kChirpLength / 2;
  const int up = FindPattern(heard, said, l.chirp_up, half, 0, l.chirp_up + kDelaySearch);
  if (up < 0) return d;
  const int found_tail =
      FindPattern(heard, said, l.chirp_up + half, half, up + half, up + half + kGapSearch);
  const int up_tail = found_tail >= 0 ? found_tail : up + half;
  const int shift = up_tail - half - l.chirp_up;  // where the rest of the first spurt is
  d.delay_start_ms = clock.Ms(up, l.chirp_up);
  d.first_gap_ms = 1000.0 * (up_tail - up - half) / kRate;
  for (int at = up + half; at + kRate / 100 <= up_tail; at += kRate / 100) {
    d.dropout_windows.push_back(at);
  }
  // Each talk spurt is gathered anew, so the last one's delay owes nothing
  // to the first's: a machine that kept the call waiting as it began puts
  // the first spurt late, not the last. The last is found by the first half
  // of its own falling chirp, anywhere after the first one, and the rest of
  // it where that puts it.
  const int down =
      FindPattern(heard, said, l.chirp_down, half, up_tail + half, l.chirp_down + kDelaySearch);
  const int last_shift = down >= 0 ? down - l.chirp_down : shift;
  if (down >= 0) {
    d.delay_end_ms = clock.Ms(down, l.chirp_down);
    // Inside the last spurt: from its opening chirp to the falling one.
    const int mid =
        FindPattern(heard, said, l.mid_chirp, kChirpLength, l.mid_chirp + last_shift - kRate / 2,
                    l.mid_chirp + last_shift + kRate / 2);
    if (mid >= 0 && mid < down) {
      const double span_s = double(l.chirp_down - l.mid_chirp) / kRate;
      d.drift_ms_per_min = (d.delay_end_ms - clock.Ms(mid, l.mid_chirp)) / span_s * 60;
    }
  }
  // The middle of each segment, clear of its edges.
  const int edge = kRate / 10;
  const int tone = l.tone + shift + edge, tone_length = l.silence - l.tone - 2 * edge;
  d.snr_db = ToneSnrDb(heard, tone, tone_length, 1004, kRate / 25, true);
  const std::vector<int> tone_dropouts =
      DropoutWindows(heard, tone, tone_length, 1004, 0.316, true);
  d.dropout_windows.insert(d.dropout_windows.end(), tone_dropouts.begin(), tone_dropouts.end());
  const int quiet = l.quiet_tone + last_shift + edge,
            quiet_length = l.chirp_down - l.quiet_tone - 2 * edge;
  d.quiet_snr_db = ToneSnrDb(heard, quiet, quiet_length, 440);
  const std::vector<int> quiet_dropouts =
      DropoutWindows(heard, quiet, quiet_length, 440, 0.0316, false);
  d.dropout_windows.insert(d.dropout_windows.end(), quiet_dropouts.begin(), quiet_dropouts.end());
  d.dropouts = int(d.dropout_windows.size());
  d.tone_windows = (tone_length + quiet_length) / (kRate / 100);
  const int silence = l.silence + shift + edge, silence_length = l.mid_chirp - l.silence - 2 * edge;
  int zeros = 0, counted = 0;
  for (int i = silence; i < silence + silence_length && i < int(heard.size()); ++i, ++counted) zeros += heard[size_t(i)] == 0;
  d.zeros_kept = counted > 0 ? double(zeros) / counted : 0;
  if (codec == "PCMU" || codec == "PCMA") {
    std::vector<int16_t> sox = SoxRoundTrip(said, codec == "PCMU" ? "u-law" : "a-law", folder);
    d.sox_snr_db = ToneSnrDb(sox, l.tone + edge, tone_length, 1004);
  }
  return d;
}

// The dropouts of |d| that fall where the machine starved a thread of the call:
// a window heard at T, its sound said a delay earlier, is explained by a
// thread kept from running at any moment in between (from a frame before,
// for the capture that made it).
inline int StarvedDropouts(const Direction& d, const DelayClock& clock, const MachineShare& m) {
  if (d.delay_start_ms <= 0) return 0;
  const double delay_s = std::max(d.delay_start_ms + d.first_gap_ms, d.delay_end_ms) / 1000;
  int starved = 0;
  for (int at : d.dropout_windows) {
    const double heard = clock.HeardAt(at);
    const double from = heard - delay_s - 0.030, to = heard + 0.010;
    starved += std::any_of(m.wakes.begin(), m.wakes.end(), [&](const LateWake& w) {
      return w.late * 1000 >= kStarvedWakeMs && w.at >= from && w.at - w.late <= to;
    });
  }
  return starved;
}

inline int Restarts(const std::string& log) {
  std::istringstream in(log);
  int starts = 0;
  for (std::string line; std::getline(in, line);) {
    starts += line.rfind("capture ", 0) == 0 || line.rfind("playout ", 0) == 0;
  }
  return std::max(starts - 2, 0);  // one capture and one playout start
}

// The engine's share of a core: the tool's CPU time without its main
// thread's, over its run.
inline double CpuPercent(const std::string& output) {
  const std::string engine =
      cricket::FindLine(output, "^CPU ms=[0-9.]+ wall_ms=[0-9.]+ engine_ms=([0-9.]+)");
  const std::string wall = cricket::FindLine(output, "^CPU ms=[0-9.]+ wall_ms=([0-9.]+)");
  if (engine.empty() || wall.empty() || std::stod(wall) <= 0) return -1;
  return std::stod(engine) / std::stod(wall) * 100;
}

// What the two tools of a call left: device starts, counters and CPU.
struct CallSides {
  DelayClock forward, backward;
};

inline void TakeSides(const TwoHostCallResult& r, double caller_skew_ppm, CallFigures* f,
                      CallSides* sides) {
  f->setup_ms = std::stod("0" + cricket::FindLine(r.caller.output, "^IN-PROGRESS ms=([0-9.]+)"));
  f->caller_audio = cricket::FindLine(r.caller.output, "^AUDIO (.*)$");
  f->answerer_audio = cricket::FindLine(r.answerer.output, "^AUDIO (.*)$");
  f->route = cricket::FindLine(r.caller.output, "^ROUTE (.*)$");
  f->caller_restarts = Restarts(r.caller.clock_log);
  f->answerer_restarts = Restarts(r.answerer.clock_log);
  f->caller_cpu_percent = CpuPercent(r.caller.output);
  f->answerer_cpu_percent = CpuPercent(r.answerer.output);
  sides->forward = {DeviceStart(r.caller.clock_log, "capture", "caller-says.wav"), caller_skew_ppm,
                    DeviceStart(r.answerer.clock_log, "playout", "answerer-heard.wav"), 0};
  sides->backward = {DeviceStart(r.answerer.clock_log, "capture", "answerer-says.wav"), 0,
                     DeviceStart(r.caller.clock_log, "playout", "caller-heard.wav"),
                     caller_skew_ppm};
}

// One call: false (with a test failure) when the call itself failed.
inline bool MeasureCall(const std::string& codec, double caller_skew_ppm,
                        const std::string& topology, const SignalLayout& layout, CallFigures* f) {
  TwoHostCallOptions o;
  o.topology = topology;
  o.codec = codec;
  o.caller_skew_ppm = caller_skew_ppm;
  o.caller_says = o.answerer_says = MeasurementSignal(layout);
  // The whole signal, the delay and a margin.
  o.talk_ms = 1000 * layout.end / kRate + 1500;
  TwoHostCallResult r;
  if (!TwoHostCall(o, &r)) return false;
  f->codec = codec;
  f->skew_ppm = caller_skew_ppm;
  f->floor_ms = DelayFloorMs(codec);
  CallSides sides;
  TakeSides(r, caller_skew_ppm, f, &sides);
  testing_support::ScratchFolder folder;
  f->forward = MeasureDirection(o.caller_says, layout, sides.forward, r.answerer.heard, codec,
                                folder.path());
  f->backward = MeasureDirection(o.answerer_says, layout, sides.backward, r.caller.heard, codec,
                                 folder.path());
  f->forward.gaps = GapsOf(f->answerer_audio);
  f->backward.gaps = GapsOf(f->caller_audio);
  std::vector<LateWake> wakes = LateWakes(r.caller.clock_log);
  const std::vector<LateWake> answerer_wakes = LateWakes(r.answerer.clock_log);
  wakes.insert(wakes.end(), answerer_wakes.begin(), answerer_wakes.end());
  f->machine = ShareOf(std::move(wakes));
  f->forward.dropouts_starved = StarvedDropouts(f->forward, sides.forward, f->machine);
  f->backward.dropouts_starved = StarvedDropouts(f->backward, sides.backward, f->machine);
  return true;
}

inline std::string DirectionJson(const Direction& d, double floor_ms) {
  char text[1024];
  const double worst = std::max(d.delay_start_ms, d.delay_end_ms);
  std::snprintf(
      text, sizeof(text),
      "{\"delay_start_ms\": %.1f, \"delay_end_ms\": %.1f, \"first_chirp_gap_ms\": %.1f, "
      "\"drift_ms_per_min\": %.1f, "
      "\"delay_goal\": \"<= %.0f ms (1.3 x floor)\", \"delay_goal_met\": %s, "
      "\"tone_snr_db\": %.1f, \"sox_tone_snr_db\": %.1f, \"quiet_tone_snr_db\": %.1f, "
      "\"dropouts_10ms\": %d, \"dropouts_in_starved_stretches\": %d, "
      "\"dropouts_unexplained\": %d, \"dropout_goal_met\": %s, \"silence_exact_zeros\": %.3f, "
      "\"gaps\": ",
      d.delay_start_ms, d.delay_end_ms, d.first_gap_ms, d.drift_ms_per_min, 1.3 * floor_ms,
      worst > 0 && worst <= 1.3 * floor_ms ? "true" : "false", d.snr_db, d.sox_snr_db,
      d.quiet_snr_db, d.dropouts, d.dropouts_starved, d.dropouts - d.dropouts_starved,
      d.dropouts == 0 ? "true" : "false", d.zeros_kept);
  return text + GapsJson(d.gaps) + "}";
}

inline std::string MachineJson(const MachineShare& m) {
  char text[256];
  std::snprintf(text, sizeof(text),
                "\"media_thread_wakes\": {\"late\": %d, \"starved\": %d, "
                "\"starved_from_ms\": %.0f, \"worst_late_ms\": %.1f}",
                int(m.wakes.size()), m.starved_wakes, kStarvedWakeMs, m.worst_late_ms);
  return text;
}

inline std::string FiguresJson(const CallFigures& f, const std::string& topology) {
  char head[512];
  std::snprintf(
      head, sizeof(head),
      "{\"codec\": \"%s\", \"topology\": \"%s\", \"caller_skew_ppm\": %.0f, \"setup_ms\": %.1f, "
      "\"delay_floor_ms\": %.0f, \"engine_cpu_percent_of_one_core\": {\"caller\": %.2f, "
      "\"answerer\": %.2f, \"goal\": \"< 3\"}, ",
      f.codec.c_str(), topology.c_str(), f.skew_ppm, f.setup_ms, f.floor_ms, f.caller_cpu_percent,
      f.answerer_cpu_percent);
  return std::string(head) + "\"caller_to_answerer\": " + DirectionJson(f.forward, f.floor_ms) +
         ", \"answerer_to_caller\": " + DirectionJson(f.backward, f.floor_ms) +
         ", \"device_restarts\": {\"caller\": " + std::to_string(f.caller_restarts) +
         ", \"answerer\": " + std::to_string(f.answerer_restarts) + "}, " + MachineJson(f.machine) +
         ", \"route\": \"" + f.route + "\", \"packets\": {\"caller\": \"" + f.caller_audio +
         "\", \"answerer\": \"" + f.answerer_audio + "\"}}";
}

// ---- A long call of continuous sound ----
//
// A -10 dBFS 1004 Hz tone without a break, a rising chirp every ten seconds
// in place of the tone: the delay at each chirp gives the delay's range over
// the call, which is what a skewed clock moves.
constexpr int kLongPeriod = kRate * 10;

inline std::vector<int16_t> LongSignal(int seconds) {
  std::vector<int16_t> x(size_t(kLeadIn + kRate * seconds), 0);
  for (int at = kLeadIn; at + kLongPeriod <= int(x.size()); at += kLongPeriod) {
    AddChirp(x, at, 300, 3000);
    AddTone(x, at + kChirpLength, kLongPeriod - kChirpLength, 1004, 0.316);
  }
  return x;
}

struct LongDirection {
  std::vector<double> delays_ms;  // at each chirp found
  double min_ms = 0, max_ms = 0;
  int dropouts = 0, chirps_missing = 0;
  // The tone's SNR between each two chirps found (as in a short call: the
  // windows of a dropout left out, counted as such): the worst and the mean.
  double snr_db_worst = 0, snr_db_mean = 0;
  Gaps gaps;
};

inline LongDirection MeasureLongDirection(const std::vector<int16_t>& said, const DelayClock& clock,
                                          const std::vector<int16_t>& heard) {
  LongDirection d;
  std::vector<double> snrs;
  // Where the last chirp found was heard against where it was said; none
  // found yet while empty (a recording that started late puts it below 0).
  std::optional<int> shift;
  for (int at = kLeadIn; at + kLongPeriod <= int(said.size()); at += kLongPeriod) {
    // The first chirp anywhere a delay can put it; each later one near where
    // the last one's delay puts it.
    const int found = !shift ? FindPattern(heard, said, at, kChirpLength, 0, at + kDelaySearch)
                             : FindPattern(heard, said, at, kChirpLength, at + *shift - kRate / 2,
                                           at + *shift + kRate / 2);
    if (found < 0) {
      ++d.chirps_missing;
      continue;
    }
    shift = found - at;
    d.delays_ms.push_back(clock.Ms(found, at));
    const int edge = kRate / 10;
    const int tone = found + kChirpLength + edge,
              tone_length = kLongPeriod - kChirpLength - 2 * edge;
    d.dropouts += Dropouts(heard, tone, tone_length, 1004, 0.316, true);
    snrs.push_back(ToneSnrDb(heard, tone, tone_length, 1004, kRate / 25, true));
  }
  if (!d.delays_ms.empty()) {
    d.min_ms = *std::min_element(d.delays_ms.begin(), d.delays_ms.end());
    d.max_ms = *std::max_element(d.delays_ms.begin(), d.delays_ms.end());
    d.snr_db_worst = *std::min_element(snrs.begin(), snrs.end());
    for (double snr : snrs) d.snr_db_mean += snr / double(snrs.size());
  }
  return d;
}

struct LongCallFigures {
  std::string codec;
  double skew_ppm = 0;
  int seconds = 0;
  double floor_ms = 0;
  LongDirection forward, backward;
  double caller_cpu_percent = 0, answerer_cpu_percent = 0;
};

inline bool MeasureLongCall(const std::string& codec, double caller_skew_ppm, int seconds,
                            LongCallFigures* f) {
  TwoHostCallOptions o;
  o.codec = codec;
  o.caller_skew_ppm = caller_skew_ppm;
  o.caller_says = o.answerer_says = LongSignal(seconds);
  o.talk_ms = 1000 * int(o.caller_says.size()) / kRate + 1500;
  TwoHostCallResult r;
  if (!TwoHostCall(o, &r)) return false;
  CallFigures call;
  CallSides sides;
  TakeSides(r, caller_skew_ppm, &call, &sides);
  f->codec = codec;
  f->skew_ppm = caller_skew_ppm;
  f->seconds = seconds;
  f->floor_ms = DelayFloorMs(codec);
  f->forward = MeasureLongDirection(o.caller_says, sides.forward, r.answerer.heard);
  f->backward = MeasureLongDirection(o.answerer_says, sides.backward, r.caller.heard);
  f->forward.gaps = GapsOf(call.answerer_audio);
  f->backward.gaps = GapsOf(call.caller_audio);
  f->caller_cpu_percent = call.caller_cpu_percent;
  f->answerer_cpu_percent = call.answerer_cpu_percent;
  return true;
}

// The goal of the delay's range: no more than the jitter buffer's target and
// three frames above the floor.
inline double LongDelayGoalMs(const LongCallFigures& f) {
  return f.floor_ms + 100 + 3 * FrameMs(f.codec);
}

inline std::string LongFiguresJson(const LongCallFigures& f) {
  auto direction = [&](const LongDirection& d) {
    char text[512];
    std::snprintf(
        text, sizeof(text),
        "{\"delay_min_ms\": %.1f, \"delay_max_ms\": %.1f, \"delay_goal\": \"<= %.0f ms\", "
        "\"delay_goal_met\": %s, \"chirps\": %zu, \"chirps_missing\": %d, "
        "\"tone_snr_db_worst\": %.1f, \"tone_snr_db_mean\": %.1f, \"dropouts_10ms\": %d, "
        "\"gaps\": ",
        d.min_ms, d.max_ms, LongDelayGoalMs(f),
        !d.delays_ms.empty() && d.max_ms <= LongDelayGoalMs(f) ? "true" : "false",
        d.delays_ms.size(), d.chirps_missing, d.snr_db_worst, d.snr_db_mean, d.dropouts);
    // Each chirp's delay in order: where in the call the range was made.
    std::string delays = ", \"delays_ms\": [";
    for (size_t i = 0; i < d.delays_ms.size(); ++i) {
      char one[32];
      std::snprintf(one, sizeof(one), "%s%.0f", i ? ", " : "", d.delays_ms[i]);
      delays += one;
    }
    return text + GapsJson(d.gaps) + delays + "]}";
  };
  char head[384];
  std::snprintf(
      head, sizeof(head),
      "{\"codec\": \"%s\", \"caller_skew_ppm\": %.0f, \"seconds\": %d, \"delay_floor_ms\": %.0f, "
      "\"engine_cpu_percent_of_one_core\": {\"caller\": %.2f, \"answerer\": %.2f, \"goal\": \"< "
      "3\"}, ",
      f.codec.c_str(), f.skew_ppm, f.seconds, f.floor_ms, f.caller_cpu_percent,
      f.answerer_cpu_percent);
  return std::string(head) + "\"caller_to_answerer\": " + direction(f.forward) +
         ", \"answerer_to_caller\": " + direction(f.backward) + "}";
}

}  // namespace voice_test

#endif  // QUORVANE_TESTS_VOICE_CALL_MEASUREMENT_H_
