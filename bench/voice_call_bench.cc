// Calls between two hosts (network namespaces on one link, Prosody, two
// test-tool processes with file audio devices), per codec:
// - clean calls in a row (20 each, QUORVANE_BENCH_CALLS overrides): per call
//   mouth-to-ear delay against the floor the engine's buffers make, tone
//   SNR, dropouts, every gap the receivers counted, and the CPU of each
//   side's engine threads; summed and worst over the calls beside their
//   goals (no dropout and no counted gap on a clean link, under 3% of a core),
//   and each direction's tone SNR, worst and mean, beside them: the counters
//   cannot show a garbled sound;
// - a long call of continuous sound with the caller's clock 200 ppm fast and
//   slow (600 s, QUORVANE_BENCH_LONG_SECONDS overrides): the delay's range
//   against the floor plus the jitter buffer's target and three frames, and
//   each direction's tone SNR.
// Each call's JSON line goes to standard error. Needs root for the
// namespaces; run from the source tree like the tests.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "tests/voice/call_measurement.h"

namespace {

int FromEnvironment(const char* name, int fallback) {
  const char* value = std::getenv(name);
  const int n = value ? std::atoi(value) : 0;
  return n > 0 ? n : fallback;
}

// One direction's tone SNR over the calls.
struct ToneSnr {
  double worst = 1e9, sum = 0;
  int calls = 0;
  void Add(double snr_db) {
    worst = std::min(worst, snr_db);
    sum += snr_db;
    ++calls;
  }
  double Mean() const { return calls > 0 ? sum / calls : 0; }
};

void BM_CleanCalls(benchmark::State& state, const char* codec) {
  const int calls = FromEnvironment("QUORVANE_BENCH_CALLS", 20);
  for (auto _ : state) {
    int dropouts = 0, calls_with_dropouts = 0;
    uint64_t gaps = 0, late = 0;
    double cpu_worst = 0, cpu_sum = 0, delay_worst = 0;
    ToneSnr forward, backward;
    for (int n = 0; n < calls; ++n) {
      voice_test::CallFigures f;
      if (!voice_test::MeasureCall(codec, 0, "flat", voice_test::FullLayout(), &f)) {
        state.SkipWithError("a call failed");
        return;
      }
      std::fprintf(stderr, "CALL-FIGURES %s\n", voice_test::FiguresJson(f, "flat").c_str());
      const int call_dropouts = f.forward.dropouts + f.backward.dropouts;
      dropouts += call_dropouts;
      calls_with_dropouts += call_dropouts > 0;
      gaps += f.forward.gaps.Audible() + f.backward.gaps.Audible();
      late += f.forward.gaps.late + f.backward.gaps.late;
      cpu_worst = std::max({cpu_worst, f.caller_cpu_percent, f.answerer_cpu_percent});
      cpu_sum += f.caller_cpu_percent + f.answerer_cpu_percent;
      delay_worst = std::max({delay_worst, f.forward.delay_start_ms, f.forward.delay_end_ms,
                              f.backward.delay_start_ms, f.backward.delay_end_ms});
      forward.Add(f.forward.snr_db);
      backward.Add(f.backward.snr_db);
      state.counters["delay_floor_ms"] = f.floor_ms;
    }
    std::fprintf(stderr,
                 "CLEAN-CALLS {\"codec\": \"%s\", \"calls\": %d, \"dropouts_10ms\": %d, "
                 "\"calls_with_dropouts\": %d, \"counted_gaps\": %llu, \"late_packets\": %llu, "
                 "\"gap_goal\": \"0\", \"gap_goal_met\": %s, \"engine_cpu_percent_mean\": %.2f, "
                 "\"engine_cpu_percent_worst\": %.2f, \"cpu_goal\": \"< 3\", \"cpu_goal_met\": %s, "
                 "\"delay_worst_ms\": %.1f, \"tone_snr_db\": {\"caller_to_answerer\": "
                 "{\"worst\": %.1f, \"mean\": %.1f}, \"answerer_to_caller\": {\"worst\": %.1f, "
                 "\"mean\": %.1f}}}\n",
                 codec, calls, dropouts, calls_with_dropouts, static_cast<unsigned long long>(gaps),
                 static_cast<unsigned long long>(late),
                 dropouts == 0 && gaps == 0 ? "true" : "false", cpu_sum / (2 * calls), cpu_worst,
                 cpu_worst < 3 ? "true" : "false", delay_worst, forward.worst, forward.Mean(),
                 backward.worst, backward.Mean());
    state.counters["calls"] = calls;
    state.counters["dropouts"] = dropouts;
    state.counters["counted_gaps"] = static_cast<double>(gaps);
    state.counters["cpu_percent_mean"] = cpu_sum / (2 * calls);
    state.counters["cpu_percent_worst"] = cpu_worst;
    state.counters["delay_worst_ms"] = delay_worst;
    state.counters["fwd_tone_snr_db_worst"] = forward.worst;
    state.counters["fwd_tone_snr_db_mean"] = forward.Mean();
    state.counters["back_tone_snr_db_worst"] = backward.worst;
    state.counters["back_tone_snr_db_mean"] = backward.Mean();
  }
}

void BM_LongSkewedCall(benchmark::State& state, const char* codec, double skew_ppm) {
  const int seconds = FromEnvironment("QUORVANE_BENCH_LONG_SECONDS", 600);
  for (auto _ : state) {
    voice_test::LongCallFigures f;
    if (!voice_test::MeasureLongCall(codec, skew_ppm, seconds, &f)) {
      state.SkipWithError("the call failed");
      return;
    }
    std::fprintf(stderr, "LONG-CALL %s\n", voice_test::LongFiguresJson(f).c_str());
    state.counters["delay_floor_ms"] = f.floor_ms;
    state.counters["delay_goal_ms"] = voice_test::LongDelayGoalMs(f);
    state.counters["fwd_delay_min_ms"] = f.forward.min_ms;
    state.counters["fwd_delay_max_ms"] = f.forward.max_ms;
    state.counters["back_delay_min_ms"] = f.backward.min_ms;
    state.counters["back_delay_max_ms"] = f.backward.max_ms;
    state.counters["fwd_tone_snr_db_worst"] = f.forward.snr_db_worst;
    state.counters["fwd_tone_snr_db_mean"] = f.forward.snr_db_mean;
    state.counters["back_tone_snr_db_worst"] = f.backward.snr_db_worst;
    state.counters["back_tone_snr_db_mean"] = f.backward.snr_db_mean;
    state.counters["cpu_percent_caller"] = f.caller_cpu_percent;
    state.counters["cpu_percent_answerer"] = f.answerer_cpu_percent;
  }
}

BENCHMARK_CAPTURE(BM_CleanCalls, PCMU, "PCMU")->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK_CAPTURE(BM_CleanCalls, PCMA, "PCMA")->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK_CAPTURE(BM_CleanCalls, Speex, "speex")->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK_CAPTURE(BM_LongSkewedCall, PCMU_fast_caller_clock, "PCMU", 200.0)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);
BENCHMARK_CAPTURE(BM_LongSkewedCall, PCMU_slow_caller_clock, "PCMU", -200.0)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);

}  // namespace
