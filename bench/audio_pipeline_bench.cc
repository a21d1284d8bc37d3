// CPU time per second of audio through each direction of the engine's
// offline pipeline, per codec, and the delay each stage adds.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include "tests/support/temp_config_home.h"
#include "tests/support/wav_file.h"
#include "tests/voice/audio/offline_pipeline.h"

namespace {

using audio_test::OfflinePipeline;

// One second of a -10 dBFS tone: 50 frames of 20 ms.
const std::vector<int16_t>& Second() {
  static const std::vector<int16_t> tone = testing_support::Tone(8000, 1004, 0.316);
  return tone;
}

testing_support::TempConfigHome& Home() {
  static testing_support::TempConfigHome home;
  return home;
}

// Encoder and RTP sender: the capture thread's work per second of audio.
void BM_Transmit(benchmark::State& state) {
  Home();
  OfflinePipeline pipeline(static_cast<int>(state.range(0)));
  pipeline.Start();
  for (auto _ : state) {
    for (int k = 0; k < 50; ++k) pipeline.SendFrame(Second().data() + k * 160);
    pipeline.sent().clear();
  }
  pipeline.Stop();
  state.SetLabel("CPU time per second of audio");
}

// RTP receiver, decoder, jitter buffer and the playout pull, per second.
void BM_Receive(benchmark::State& state) {
  Home();
  OfflinePipeline pipeline(static_cast<int>(state.range(0)));
  pipeline.Start();
  std::vector<std::vector<uint8_t>> second;
  for (int k = 0; k < 300; ++k) pipeline.SendFrame(Second().data() + (k % 50) * 160);
  second = pipeline.sent();
  size_t next = 0;
  // Prime the buffer so that every pull plays audio.
  for (int k = 0; k < 5; ++k) pipeline.Receive(second[next++]);
  for (auto _ : state) {
    for (int k = 0; k < 50; ++k) {
      if (next == second.size()) {
        state.PauseTiming();
        pipeline.Stop();
        pipeline.Start();
        pipeline.sent().clear();
        for (int j = 0; j < 300; ++j) pipeline.SendFrame(Second().data() + (j % 50) * 160);
        second = pipeline.sent();
        next = 0;
        for (int j = 0; j < 5; ++j) pipeline.Receive(second[next++]);
        state.ResumeTiming();
      }
      pipeline.Receive(second[next++]);
      benchmark::DoNotOptimize(pipeline.PullOne());
    }
  }
  pipeline.Stop();
  state.SetLabel("CPU time per second of audio");
}

// Delay per stage, from the offline pipeline on its simulated clock and the
// devices' buffer settings (no timing involved).
void BM_DelayPerStage(benchmark::State& state) {
  Home();
  double jitter_ms = 0;
  for (auto _ : state) {
    OfflinePipeline pipeline(audio::kCodecMuLaw);
    std::vector<int16_t> input = testing_support::Tone(8000, 440, 0.316);
    audio_test::PipelineResult r = pipeline.Run(input, audio_test::Impairment());
    size_t first = 0;
    while (first < r.pulls.size() && !r.pulls[first].audio) ++first;
    // Frame 0 leaves at 20 ms and is pulled at 20 x first ms.
    jitter_ms = 20.0 * static_cast<double>(first) - 20.0;
  }
  state.counters["capture_frame_ms"] = 20;   // one capture buffer of 320 bytes
  state.counters["encoder_ms"] = 0;          // G.711 and Speex encode the frame they get
  state.counters["rtp_ms"] = 0;
  state.counters["jitter_buffer_ms"] = jitter_ms;
  state.counters["playout_queue_ms"] = 10 * 20;  // 10 frames of 20 ms (JitterBufferTime 100)
  state.counters["alsa_hw_buffer_ms"] = 40;
}

BENCHMARK(BM_Transmit)->Arg(audio::kCodecMuLaw)->Arg(audio::kCodecALaw)->Arg(audio::kCodecSpeex)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Receive)->Arg(audio::kCodecMuLaw)->Arg(audio::kCodecALaw)->Arg(audio::kCodecSpeex)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_DelayPerStage)->Iterations(1);

}  // namespace
