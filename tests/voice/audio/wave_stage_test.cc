// Capture and playout stages over file devices: silence samples, the
// second chance to open a device, muted capture.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <filesystem>

#include "platform/wave_file_backend.h"
#include "tests/support/scratch_folder.h"
#include "tests/support/wait_until.h"
#include "tests/support/wav_file.h"
#include "voice/audio/wave_audio_sink.h"
#include "voice/audio/wave_audio_source.h"

namespace audio {
namespace {

// Both stages open their devices through the backend factory, so replacing it puts files in their
// place: capture reads the tone in in_, playout writes to out_.
class WaveStageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    in_ = folder_.path() + "in.wav";
    out_ = folder_.path() + "out.wav";
    ASSERT_TRUE(testing_support::WriteWav(in_, testing_support::Tone(8000 * 3, 600, 0.4)));
    platform::SetWaveBackendFactoryForTesting(
        [this](platform::WaveDirection direction, int, int* result) -> std::unique_ptr<platform::WaveBackend> {
          // Each open uses up one planned failure and gets a null backend with an error code; once
          // the count is 0, opens reach the file.
          if (fail_opens_ > 0) {
            --fail_opens_;
            *result = platform::kWaveBadDevice;
            return nullptr;
          }
          platform::WaveFileBackend::Options options;
          options.path = direction == platform::WaveDirection::kCapture ? in_ : out_;
          return platform::WaveFileBackend::Create(direction, options, result);
        });
  }
  // The factory lambda holds this fixture's address, so it must be gone before the fixture is.
  void TearDown() override { platform::SetWaveBackendFactoryForTesting(nullptr); }

  testing_support::ScratchFolder folder_;
  std::string in_, out_;
  std::atomic<int> fail_opens_{0};
};

class StageFeeder : public AudioSource {
 public:
  StageFeeder() : TraceUser("StageFeeder", "StageFeeder") {}
  // Sends a sample that carries a duration and no bytes, leaving the sink to make the zeros
  // itself.
  void Silence(int32_t ms) {
    SampleRef s = AudioSampleManager::Instance()->GetAudioSample(this);
    s->SetFormat(kAudioFormats[kFormatPcm]);
    s->silenceDuration = ms;
    DeliverToSinks(s.get(), nullptr);
  }
};

TEST_F(WaveStageTest, SilenceSamplesBecomeZerosUpToTheBufferSize) {
  {
    // The inner block destroys the sink and feeder before the file is read back.
    WaveAudioSink sink;
    StageFeeder feeder;
    Connect(&feeder, &sink);
    sink.SetBufferSize(480);
    ASSERT_EQ(sink.StartSink(), 0);
    feeder.Silence(20);   // 320 bytes
    // At 16 bytes per ms, 300 ms would need 4800 bytes.
    feeder.Silence(300);  // capped at the 480-byte buffer
    // Zero is refused, while a size that is too large is accepted and cut to 3200.
    EXPECT_EQ(sink.SetBufferSize(0), -10);
    EXPECT_EQ(sink.SetBufferSize(5000), 0);
    EXPECT_EQ(sink.buffer_size(), 3200);
    // Stopping hands back what the device has not played: wait until it has.
    EXPECT_TRUE(testing_support::WaitUntil([&] { return std::filesystem::file_size(out_) >= 44u + 800u; }));
    EXPECT_EQ(sink.StopSink(), 0);
  }
  std::vector<int16_t> out = testing_support::ReadWav(out_);
  // 320 and 480 bytes at two bytes per sample; the wait above adds the 44-byte WAV header to their
  // sum.
  EXPECT_EQ(out.size(), 160u + 240u);
  for (int16_t v : out) EXPECT_EQ(v, 0);
}

class StageCollect : public AudioSink {
 public:
  StageCollect() : TraceUser("StageCollect", "StageCollect") {}
  int RenderAudioSamples(InputList& inputs) override {
    std::lock_guard<std::mutex> lock(mutex);
    for (auto& e : inputs) {
      if (!e.first) continue;
      sizes.push_back(e.first->DataSize);
      silences.push_back(e.first->silenceDuration);
    }
    return 0;
  }
  size_t count() {
    std::lock_guard<std::mutex> lock(mutex);
    return sizes.size();
  }
  // Guards both vectors. It is not recursive, so count() must not be called with it held.
  std::mutex mutex;
  std::vector<int32_t> sizes, silences;
};

TEST_F(WaveStageTest, MutedCaptureGivesSilenceAndASecondOpenSucceeds) {
  fail_opens_ = 1;  // the first open fails; the second, a second later, works
  WaveAudioSource source;
  StageCollect collect;
  Connect(&source, &collect);
  EXPECT_EQ(source.SetBufferSize(0), -10);
  EXPECT_EQ(source.SetBufferSize(4000), 0);
  EXPECT_EQ(source.buffer_size(), 3200);
  // 320 bytes are 20 ms, which gives both the silence length and the data size expected below.
  source.SetBufferSize(320);
  // The volume starts at 0: a muted microphone.
  ASSERT_EQ(source.StartSourceThread(), 0);
  // Zero shows that the failed open did happen and the start still succeeded.
  EXPECT_EQ(fail_opens_.load(), 0);
  ASSERT_TRUE(testing_support::WaitUntil([&] { return collect.count() >= 5; }));
  source.SetVolume(100);
  ASSERT_TRUE(testing_support::WaitUntil([&] {
    std::lock_guard<std::mutex> lock(collect.mutex);
    // The emptiness check must come first, as back() on an empty vector is undefined.
    return !collect.sizes.empty() && collect.sizes.back() == 320;
  }));
  EXPECT_EQ(source.StopSourceThread(), 0);
  // Locked only after the stop, so a delivery still under way can take the mutex and finish.
  std::lock_guard<std::mutex> lock(collect.mutex);
  // The first sample dates from before SetVolume(100), so it has a duration but no data.
  EXPECT_EQ(collect.sizes[0], 0);
  EXPECT_EQ(collect.silences[0], 20);
}

}  // namespace
}  // namespace audio
