// A call between two hosts (network namespaces on one link, Prosody, two
// test-tool processes with file audio devices), per codec: mouth-to-ear
// delay against the floor the engine's buffers make, tone SNR, dropouts and
// CPU per call side. The JSON line of each run goes to standard error. Needs
// root for the namespaces; run from the source tree like the tests.
#include <benchmark/benchmark.h>

#include <cstdio>

#include "tests/voice/call_measurement.h"

namespace {

void BM_Call(benchmark::State& state, const char* codec, double skew_ppm) {
  for (auto _ : state) {
    voice_test::CallFigures f;
    if (!voice_test::MeasureCall(codec, skew_ppm, "flat", &f)) {
      state.SkipWithError("the call failed");
      return;
    }
    std::fprintf(stderr, "CALL-FIGURES %s\n", voice_test::FiguresJson(f, "flat").c_str());
    state.counters["delay_floor_ms"] = f.floor_ms;
    state.counters["delay_start_ms"] = f.forward.delay_start_ms;
    state.counters["delay_end_ms"] = f.forward.delay_end_ms;
    state.counters["drift_ms_per_min"] = f.forward.drift_ms_per_min;
    state.counters["tone_snr_db"] = f.forward.snr_db;
    state.counters["dropouts"] = f.forward.dropouts + f.backward.dropouts;
    state.counters["cpu_percent_caller"] = f.caller_cpu_percent;
    state.counters["cpu_percent_answerer"] = f.answerer_cpu_percent;
  }
}

BENCHMARK_CAPTURE(BM_Call, PCMU, "PCMU", 0.0)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK_CAPTURE(BM_Call, PCMA, "PCMA", 0.0)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK_CAPTURE(BM_Call, Speex, "speex", 0.0)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK_CAPTURE(BM_Call, PCMU_fast_caller_clock, "PCMU", 200.0)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK_CAPTURE(BM_Call, PCMU_slow_caller_clock, "PCMU", -200.0)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
