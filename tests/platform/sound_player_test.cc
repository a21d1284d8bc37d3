// The sound player: WAV files of the usual PCM shapes come out as the
// devices' 16-bit mono 8 kHz, the ring file sits beside the executable, a
// loop repeats the file until it is stopped and a single play ends by
// itself. Played into the file back end.
#include "platform/sound_player.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "platform/wave_file_backend.h"
#include "tests/support/counting_wave_backend.h"
#include "tests/support/scratch_folder.h"
#include "tests/support/wait_until.h"
#include "tests/support/wav_file.h"

namespace {

using platform::ReadWaveFileAsVoicePcm;
using platform::SoundPlayer;
using platform::WaveBackend;
using platform::WaveFileBackend;
using testing_support::ScratchFolder;
using testing_support::WaitUntil;

// A device that takes its time to close, as a sound card playing out what it
// still holds does; the file below is finished only once it has closed.
class SlowClosingBackend : public testing_support::CountingWaveBackend {
 public:
  using CountingWaveBackend::CountingWaveBackend;
  ~SlowClosingBackend() override { std::this_thread::sleep_for(std::chrono::milliseconds(200)); }
};

// A WAV file of any PCM shape, written byte by byte.
void WriteRawWav(const std::string& path, uint16_t channels, uint32_t rate, uint16_t bits,
                 const std::vector<uint8_t>& data, bool with_list_chunk = false) {
  std::vector<uint8_t> out;
  auto put = [&](const void* p, size_t n) {
    out.insert(out.end(), static_cast<const uint8_t*>(p), static_cast<const uint8_t*>(p) + n);
  };
  auto put32 = [&](uint32_t v) { put(&v, 4); };
  auto put16 = [&](uint16_t v) { put(&v, 2); };
  put("RIFF", 4);
  put32(0);
  put("WAVE", 4);
  if (with_list_chunk) {
    // An odd-sized chunk before the format: padded to an even length.
    put("LIST", 4);
    put32(3);
    put("abc\0", 4);
  }
  put("fmt ", 4);
  put32(16);
  put16(1);
  put16(channels);
  put32(rate);
  put32(rate * channels * bits / 8);
  put16(static_cast<uint16_t>(channels * bits / 8));
  put16(bits);
  put("data", 4);
  put32(static_cast<uint32_t>(data.size()));
  put(data.data(), data.size());
  FILE* f = fopen(path.c_str(), "wb");
  ASSERT_NE(f, nullptr);
  fwrite(out.data(), 1, out.size(), f);
  fclose(f);
}

std::vector<uint8_t> Bytes16(const std::vector<int16_t>& samples) {
  std::vector<uint8_t> out(samples.size() * 2);
  std::memcpy(out.data(), samples.data(), out.size());
  return out;
}

TEST(SoundFileTest, DecodesThePcmShapesToMonoAt8kHz) {
  ScratchFolder folder;
  const std::string path = folder / "clip.wav";
  // 8 kHz mono 16-bit passes unchanged.
  WriteRawWav(path, 1, 8000, 16, Bytes16({100, -200, 300, -400}));
  std::vector<int16_t> samples;
  ASSERT_TRUE(ReadWaveFileAsVoicePcm(path, &samples));
  EXPECT_EQ(samples, (std::vector<int16_t>{100, -200, 300, -400}));
  // Stereo is averaged; 16 kHz takes every other frame.
  WriteRawWav(path, 2, 16000, 16, Bytes16({100, 300, 7, 7, -100, -300, 9, 9}), true);
  ASSERT_TRUE(ReadWaveFileAsVoicePcm(path, &samples));
  EXPECT_EQ(samples, (std::vector<int16_t>{200, -200}));
  // 8-bit samples are unsigned around 128.
  WriteRawWav(path, 1, 8000, 8, {128, 255, 0});
  ASSERT_TRUE(ReadWaveFileAsVoicePcm(path, &samples));
  EXPECT_EQ(samples, (std::vector<int16_t>{0, 127 << 8, -128 << 8}));
  // 4 kHz doubles, each new sample between its neighbours.
  WriteRawWav(path, 1, 4000, 16, Bytes16({0, 1000}));
  ASSERT_TRUE(ReadWaveFileAsVoicePcm(path, &samples));
  EXPECT_EQ(samples, (std::vector<int16_t>{0, 500, 1000, 1000}));

  // What is not a PCM WAV file plays nothing.
  for (const std::string& junk : {std::string("RIFF\x04\0\0\0WAVE", 12), std::string("not a sound"),
                                  std::string()}) {
    FILE* f = fopen(path.c_str(), "wb");
    fwrite(junk.data(), 1, junk.size(), f);
    fclose(f);
    EXPECT_FALSE(ReadWaveFileAsVoicePcm(path, &samples)) << junk;
    EXPECT_TRUE(samples.empty());
  }
  WriteRawWav(path, 1, 8000, 24, {1, 2, 3});
  EXPECT_FALSE(ReadWaveFileAsVoicePcm(path, &samples));
  EXPECT_FALSE(ReadWaveFileAsVoicePcm(folder / "missing.wav", &samples));
}

TEST(SoundFileTest, TheRingFileIsTheExecutablePathWithItsSuffix) {
  struct Case {
    const char* executable;
    const char* want;
  };
  for (const Case& c : std::vector<Case>{
           {"/opt/quorvane/quorvane", "/opt/quorvane/quorvane_phone.wav"},
           // Only a trailing ".exe" gives way.
           {"/opt/quorvane/quorvane.exe", "/opt/quorvane/quorvane_phone.wav"},
           {"/opt/q.exe/quorvane", "/opt/q.exe/quorvane_phone.wav"},
           {"/opt/q/quorvane.exe.old", "/opt/q/quorvane.exe.old_phone.wav"},
           {"", ""}}) {
    EXPECT_EQ(platform::SoundFileBesideExecutable(c.executable, "_phone.wav"), c.want)
        << c.executable;
  }
}

class SoundPlayerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(folder_.ok());
    // A ramp, so that every position of the file is told apart.
    for (int i = 0; i < 400; ++i) ring_.push_back(static_cast<int16_t>(i * 50 - 10000));
    ASSERT_TRUE(testing_support::WriteWav(ring_path_, ring_));
  }

  SoundPlayer::BackendFactory Factory() {
    return [this]() -> std::unique_ptr<WaveBackend> {
      int result = 0;
      WaveFileBackend::Options options;
      options.path = out_path_;
      auto file = WaveFileBackend::Create(platform::WaveDirection::kPlayout, options, &result);
      if (!file) return nullptr;
      return std::make_unique<SlowClosingBackend>(std::move(file), &bytes_);
    };
  }

  ScratchFolder folder_;
  const std::string ring_path_ = folder_ / "quorvane_phone.wav";
  const std::string out_path_ = folder_ / "speaker.wav";
  std::vector<int16_t> ring_;
  std::atomic<size_t> bytes_{0};
};

TEST_F(SoundPlayerTest, ALoopRepeatsTheFileUntilItIsStopped) {
  SoundPlayer player(Factory());
  ASSERT_TRUE(player.Play(ring_path_, true));
  EXPECT_TRUE(player.IsPlaying());
  const size_t three_times = 3 * ring_.size() * sizeof(int16_t);
  ASSERT_TRUE(WaitUntil([&] { return bytes_.load() >= three_times; }));
  player.Stop();
  EXPECT_FALSE(player.IsPlaying());
  const size_t after_stop = bytes_.load();

  const std::vector<int16_t> played = testing_support::ReadWav(out_path_);
  ASSERT_EQ(played.size() * sizeof(int16_t), after_stop);
  ASSERT_GE(played.size(), 3 * ring_.size());
  for (size_t i = 0; i < played.size(); ++i) {
    ASSERT_EQ(played[i], ring_[i % ring_.size()]) << i;
  }
}

TEST_F(SoundPlayerTest, ASinglePlayEndsByItselfAndAMissingFilePlaysNothing) {
  SoundPlayer player(Factory());
  ASSERT_TRUE(player.Play(ring_path_, false));
  ASSERT_TRUE(WaitUntil([&] { return !player.IsPlaying(); }));
  EXPECT_EQ(testing_support::ReadWav(out_path_), ring_);

  bytes_ = 0;
  EXPECT_FALSE(player.Play(folder_ / "missing.wav", true));
  EXPECT_FALSE(player.IsPlaying());
  player.Stop();
  EXPECT_EQ(bytes_.load(), 0u);
}

}  // namespace
