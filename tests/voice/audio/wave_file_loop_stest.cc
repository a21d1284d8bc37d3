// Capture from a WAV file wired straight to playout into another, in real
// time through the file back end of the device layer: the output is the
// input delayed by a constant, sample for sample, without underruns.
#include <gtest/gtest.h>

#include <chrono>
#include <random>
#include <thread>

#include "platform/wave_file_backend.h"
#include "tests/support/scratch_folder.h"
#include "tests/support/wav_file.h"
#include "voice/audio/wave_audio_sink.h"
#include "voice/audio/wave_audio_source.h"

namespace audio {
namespace {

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
          if (backend && direction == platform::WaveDirection::kPlayout) playout_ = backend.get();
          return backend;
        });
  }
  ~FileLoop() { platform::SetWaveBackendFactoryForTesting(nullptr); }

  // Runs for |duration|; the underruns the playout device counted.
  uint32_t Run(std::chrono::milliseconds duration) {
    WaveAudioSource source;
    WaveAudioSink sink;
    Connect(&source, &sink);
    source.SetVolume(50);
    EXPECT_EQ(sink.StartSink(), 0);
    EXPECT_EQ(source.StartSourceThread(), 0);
    std::this_thread::sleep_for(duration);
    uint32_t underruns = playout_ ? playout_->underruns() : 99;
    EXPECT_EQ(source.StopSourceThread(), 0);
    EXPECT_EQ(sink.StopSink(), 0);
    Disconnect(&source, &sink);
    return underruns;
  }

 private:
  std::string in_, out_;
  platform::WaveFileBackend* playout_ = nullptr;
};

// The lag d (0..max) at which y[n] best matches x[n - d] over [from, from + length).
int BestLag(const std::vector<int16_t>& x, const std::vector<int16_t>& y, size_t from, size_t length, int max) {
  double best = -1;
  int lag = -1;
  for (int d = 0; d <= max; ++d) {
    if (from < static_cast<size_t>(d)) break;
    double sum = 0;
    for (size_t i = from; i < from + length && i < y.size(); ++i) sum += double(y[i]) * x[i - static_cast<size_t>(d)];
    if (sum > best) {
      best = sum;
      lag = d;
    }
  }
  return lag;
}

TEST(WaveFileLoopTest, ToneComesOutDelayedByAConstantSampleForSample) {
  testing_support::ScratchFolder folder;
  // A tone with seeded noise on it, so that the correlation has one peak.
  std::vector<int16_t> input = testing_support::Tone(8000 * 12, 440, 0.2);
  std::mt19937 random(7);
  std::uniform_int_distribution<int> noise(-3000, 3000);
  for (int16_t& v : input) v = static_cast<int16_t>(v + noise(random));
  ASSERT_TRUE(testing_support::WriteWav(folder.path() + "in.wav", input));
  FileLoop loop(folder.path() + "in.wav", folder.path() + "out.wav");
  EXPECT_EQ(loop.Run(std::chrono::seconds(10)), 0u);

  std::vector<int16_t> output = testing_support::ReadWav(folder.path() + "out.wav");
  ASSERT_GT(output.size(), 8000u * 9);
  // The delay, window by window over the run, stays the same (within 1 ms).
  std::vector<int> lags;
  for (size_t from = 1600; from + 8000 <= output.size(); from += 8000) lags.push_back(BestLag(input, output, from, 4000, 1600));
  ASSERT_FALSE(lags.empty());
  for (int lag : lags) EXPECT_LE(std::abs(lag - lags.front()), 8) << "lags drift: " << ::testing::PrintToString(lags);
  RecordProperty("delay_samples", lags.front());
  // After alignment, every sample is the captured one.
  size_t d = static_cast<size_t>(lags.front());
  size_t mismatches = 0;
  for (size_t n = d; n < output.size(); ++n) mismatches += output[n] != input[n - d];
  EXPECT_EQ(mismatches, 0u) << "delay " << d;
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
