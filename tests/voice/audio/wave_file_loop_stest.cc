// Capture from a WAV file wired straight to playout into another, in real
// time through the file back end of the device layer: the output is the
// input sample for sample, nothing lost, nothing altered. Where the playout
// device ran dry (a machine busy with other work can keep the audio threads
// off the processor for longer than the device buffer lasts), it played
// silence and counted it; the silence is exactly what it counted, comes in
// the device's whole 10 ms stretches and between whole samples of the
// input. The test holds the playout thread once until the device has run
// dry, so that this is seen on every run; how often a device runs dry by
// itself depends on the machine (bench/voice_call_bench.cc counts the
// dropouts of real calls) and is no condition of this test.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <random>
#include <thread>

#include "platform/wave_file_backend.h"
#include "tests/support/scratch_folder.h"
#include "tests/support/wav_file.h"
#include "voice/audio/wave_audio_sink.h"
#include "voice/audio/wave_audio_source.h"

namespace audio {
namespace {

constexpr uint32_t kRate = 8000;
// The playout device's silence comes 10 ms at a time.
constexpr uint64_t kStretch = 80;

// The playout device's file back end, which on closing leaves the silence
// it played (samples) where the test reads it after the device is gone.
// Once |hold_after| samples have been written, it holds the playout thread
// in its next write until the device has run dry and played half a stretch
// of silence: the thread a loaded machine keeps from running.
class CountingPlayout : public platform::WaveBackend {
 public:
  CountingPlayout(std::unique_ptr<platform::WaveFileBackend> file, std::chrono::milliseconds lead,
                  uint64_t hold_after, std::atomic<int64_t>* silence)
      : file_(std::move(file)), lead_(lead), hold_after_(hold_after), silence_(silence) {}
  ~CountingPlayout() override { *silence_ = static_cast<int64_t>(file_->underrun_samples()); }
  int32_t Read(uint8_t* data, uint32_t length) override { return file_->Read(data, length); }
  int32_t Write(const uint8_t* data, uint32_t length) override {
    using Clock = std::chrono::steady_clock;
    // The device starts playing the lead after its first write (a little
    // later by its own reading of the clock, which only shortens the
    // silence played by the wake-up below, by far less than a sample).
    if (written_ == 0) play_start_ = Clock::now() + lead_;
    if (!held_ && written_ >= hold_after_) {
      held_ = true;
      const uint64_t held_samples = written_ + file_->underrun_samples();
      std::this_thread::sleep_until(
          play_start_ + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(
                            static_cast<double>(held_samples + kStretch / 2) / kRate)));
    }
    const int32_t n = file_->Write(data, length);
    if (n > 0) written_ += static_cast<uint64_t>(n) / 2;
    return n;
  }
  void Interrupt() override { file_->Interrupt(); }
  void Resume() override { file_->Resume(); }
  int IdleMillis() override { return file_->IdleMillis(); }
  void WriteIdle() override { file_->WriteIdle(); }
  void Flush() override { file_->Flush(); }
  uint32_t xruns() const override { return file_->xruns(); }

 private:
  std::unique_ptr<platform::WaveFileBackend> file_;
  const std::chrono::milliseconds lead_;
  const uint64_t hold_after_;
  std::atomic<int64_t>* silence_;
  // The playout thread's alone.
  uint64_t written_ = 0;
  bool held_ = false;
  std::chrono::steady_clock::time_point play_start_;
};

class FileLoop {
 public:
  FileLoop(const std::string& in, const std::string& out) : in_(in), out_(out) {
    platform::SetWaveBackendFactoryForTesting(
        [this](platform::WaveDirection direction, int, int* result) -> std::unique_ptr<platform::WaveBackend> {
          platform::WaveFileBackend::Options options;
          options.path = direction == platform::WaveDirection::kCapture ? in_ : out_;
          // A loaded machine may stall the capture thread for a while; a
          // device buffer of 300 ms rides that out as a real one would.
          options.playout_lead_ms = 300;
          auto backend = platform::WaveFileBackend::Create(direction, options, result);
          if (!backend || direction == platform::WaveDirection::kCapture) return backend;
          // Held 2 s into the tone.
          return std::make_unique<CountingPlayout>(
              std::move(backend), std::chrono::milliseconds(options.playout_lead_ms), 2 * kRate,
              &played_silence_);
        });
  }
  ~FileLoop() { platform::SetWaveBackendFactoryForTesting(nullptr); }

  // Runs for |duration|; the samples of silence the playout device played
  // because nothing was queued (-1 when it never closed).
  int64_t Run(std::chrono::milliseconds duration) {
    WaveAudioSource source;
    WaveAudioSink sink;
    Connect(&source, &sink);
    source.SetVolume(50);
    EXPECT_EQ(sink.StartSink(), 0);
    EXPECT_EQ(source.StartSourceThread(), 0);
    std::this_thread::sleep_for(duration);
    EXPECT_EQ(source.StopSourceThread(), 0);
    EXPECT_EQ(sink.StopSink(), 0);
    Disconnect(&source, &sink);
    return played_silence_.load();
  }

 private:
  std::string in_, out_;
  std::atomic<int64_t> played_silence_{-1};
};

// Walks |output| against |input|: every output sample is the next input
// sample, or part of a stretch of |chunk| zero samples that the device
// played while it had nothing (the input, a tone with noise on it, never
// has such a stretch). Gives the input samples matched and the silence
// found; stops at the first sample that is neither.
struct Alignment {
  size_t matched = 0;
  uint64_t silence = 0;
  size_t first_mismatch = SIZE_MAX;  // index into the output
};
Alignment Align(const std::vector<int16_t>& input, const std::vector<int16_t>& output,
                size_t chunk) {
  Alignment a;
  size_t n = 0;
  while (n < output.size()) {
    const bool silent_chunk = n + chunk <= output.size() &&
                              std::all_of(output.begin() + static_cast<std::ptrdiff_t>(n),
                                          output.begin() + static_cast<std::ptrdiff_t>(n + chunk),
                                          [](int16_t v) { return v == 0; });
    const bool input_silent =
        a.matched + chunk <= input.size() &&
        std::all_of(input.begin() + static_cast<std::ptrdiff_t>(a.matched),
                    input.begin() + static_cast<std::ptrdiff_t>(a.matched + chunk),
                    [](int16_t v) { return v == 0; });
    if (silent_chunk && !input_silent) {
      a.silence += chunk;
      n += chunk;
    } else if (a.matched < input.size() && output[n] == input[a.matched]) {
      ++a.matched;
      ++n;
    } else {
      a.first_mismatch = n;
      break;
    }
  }
  return a;
}

TEST(WaveFileLoopTest, ToneComesOutSampleForSampleWithOnlyTheCountedSilenceBetween) {
  testing_support::ScratchFolder folder;
  // A tone with seeded noise on it: no stretch of it is silent.
  std::vector<int16_t> input = testing_support::Tone(8000 * 12, 440, 0.2);
  std::mt19937 random(7);
  std::uniform_int_distribution<int> noise(-3000, 3000);
  for (int16_t& v : input) v = static_cast<int16_t>(v + noise(random));
  ASSERT_TRUE(testing_support::WriteWav(folder.path() + "in.wav", input));
  FileLoop loop(folder.path() + "in.wav", folder.path() + "out.wav");
  const int64_t played_silence = loop.Run(std::chrono::seconds(10));
  ASSERT_GE(played_silence, 0) << "the playout device never closed";
  EXPECT_GE(played_silence, static_cast<int64_t>(kStretch))
      << "silence played while the playout thread was held, in samples";

  std::vector<int16_t> output = testing_support::ReadWav(folder.path() + "out.wav");
  ASSERT_GT(output.size(), 8000u * 9);
  const Alignment a = Align(input, output, kStretch);
  EXPECT_EQ(a.first_mismatch, SIZE_MAX)
      << "output sample " << a.first_mismatch << " is neither the next input sample (" << a.matched
      << " matched) nor the device's silence";
  EXPECT_EQ(a.silence, static_cast<uint64_t>(played_silence))
      << "silence that the device did not play, or lost input";
  // Most of what was captured came out (the rest was still queued at the stop).
  EXPECT_GT(a.matched, 8000u * 8);
  RecordProperty("underrun_samples", static_cast<int>(played_silence));
}

TEST(WaveFileLoopTest, DigitalSilenceStaysSilence) {
  testing_support::ScratchFolder folder;
  ASSERT_TRUE(testing_support::WriteWav(folder.path() + "in.wav", std::vector<int16_t>(8000 * 3, 0)));
  FileLoop loop(folder.path() + "in.wav", folder.path() + "out.wav");
  loop.Run(std::chrono::seconds(2));
  std::vector<int16_t> output = testing_support::ReadWav(folder.path() + "out.wav");
  ASSERT_GT(output.size(), 8000u);
  size_t loud = 0;
  for (int16_t v : output) loud += v != 0;
  EXPECT_EQ(loud, 0u);
}

TEST(WaveFileLoopTest, CaptureRefusesFilesThatAreNotVoicePcm) {
  testing_support::ScratchFolder folder;
  std::string path = folder.path() + "stereo.wav";
  ASSERT_TRUE(testing_support::WriteWav(path, std::vector<int16_t>(800, 0)));
  FILE* f = fopen(path.c_str(), "r+b");
  ASSERT_TRUE(f);
  fseek(f, 22, SEEK_SET);
  uint16_t two = 2;
  fwrite(&two, 2, 1, f);  // two channels
  fclose(f);
  platform::WaveFileBackend::Options options;
  options.path = path;
  int result = 0;
  EXPECT_FALSE(platform::WaveFileBackend::Create(platform::WaveDirection::kCapture, options, &result));
  EXPECT_EQ(result, platform::kWaveBadFormat);
}

}  // namespace
}  // namespace audio
