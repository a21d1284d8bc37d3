// The waveform device layer over its file back end: buffers cycle through
// the callback, Reset hands back every queued buffer (also one the back end
// is blocked on), playout keeps a true timeline; ALSA fails cleanly.
#include "platform/wave_device.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "platform/wave_file_backend.h"
#include "tests/support/scratch_folder.h"
#include "tests/support/wait_until.h"
#include "tests/support/wav_file.h"

namespace platform {
namespace {

struct Returned {
  std::mutex mutex;
  std::vector<WaveHeader*> headers;
  std::atomic<int> closes{0};
  WaveCallback Callback() {
    return [this](WaveMessage m, WaveHeader* h) {
      if (m == WaveMessage::kClose) ++closes;
      if (m != WaveMessage::kData) return;
      std::lock_guard<std::mutex> lock(mutex);
      headers.push_back(h);
    };
  }
  size_t count() {
    std::lock_guard<std::mutex> lock(mutex);
    return headers.size();
  }
};

std::unique_ptr<WaveDevice> OpenFile(WaveDirection direction, const std::string& path, Returned* returned) {
  WaveFileBackend::Options options;
  options.path = path;
  int result = -1;
  auto backend = WaveFileBackend::Create(direction, options, &result);
  EXPECT_EQ(result, kWaveOk);
  if (!backend) return nullptr;
  return WaveDevice::OpenWith(direction, std::move(backend), kVoicePcmFormat, returned->Callback(), &result);
}

TEST(WaveDeviceTest, CaptureFillsBuffersInOrderAndResetReturnsTheRest) {
  testing_support::ScratchFolder folder;
  std::vector<int16_t> ramp(8000);
  for (size_t i = 0; i < ramp.size(); ++i) ramp[i] = static_cast<int16_t>(i);
  ASSERT_TRUE(testing_support::WriteWav(folder.path() + "in.wav", ramp));
  Returned returned;
  auto device = OpenFile(WaveDirection::kCapture, folder.path() + "in.wav", &returned);
  ASSERT_TRUE(device);
  std::vector<uint8_t> memory(4 * 3200);
  WaveHeader headers[4];
  for (int i = 0; i < 4; ++i) {
    headers[i].data = memory.data() + i * 3200;
    headers[i].buffer_length = i < 2 ? 320 : 3200;
    EXPECT_EQ(device->AddBuffer(&headers[i]), kWaveUnprepared);
    ASSERT_EQ(device->Prepare(&headers[i]), kWaveOk);
    ASSERT_EQ(device->AddBuffer(&headers[i]), kWaveOk);
  }
  EXPECT_EQ(device->AddBuffer(&headers[0]), kWaveStillPlaying);
  ASSERT_EQ(device->Start(), kWaveOk);
  ASSERT_TRUE(testing_support::WaitUntil([&] { return returned.count() >= 2; }));
  EXPECT_EQ(headers[0].bytes_recorded, 320u);
  int16_t first;
  std::memcpy(&first, headers[1].data, 2);
  EXPECT_EQ(first, 160);  // the second buffer continues where the first ended
  // The third buffer (200 ms) may be in the back end's hands: Reset still
  // returns it and the fourth at once.
  EXPECT_EQ(device->Reset(), kWaveOk);
  EXPECT_EQ(returned.count(), 4u);
  for (auto& h : headers) EXPECT_TRUE(h.flags & kWaveHeaderDone);
  for (auto& h : headers) EXPECT_EQ(device->Unprepare(&h), kWaveOk);
  EXPECT_EQ(device->Close(), kWaveOk);
  EXPECT_EQ(returned.closes.load(), 1);
}

// A capture device read by its caller: each buffer is filled on the calling
// thread, in order and continuing the timeline, and handed back before
// MoveNext returns; with nothing to fill it says so instead of blocking.
TEST(WaveDeviceTest, CallerReadCaptureFillsEachBufferOnTheCallingThread) {
  testing_support::ScratchFolder folder;
  std::vector<int16_t> ramp(8000);
  for (size_t i = 0; i < ramp.size(); ++i) ramp[i] = static_cast<int16_t>(i);
  ASSERT_TRUE(testing_support::WriteWav(folder.path() + "in.wav", ramp));
  WaveFileBackend::Options options;
  options.path = folder.path() + "in.wav";
  int result = -1;
  auto backend = WaveFileBackend::Create(WaveDirection::kCapture, options, &result);
  ASSERT_TRUE(backend);
  std::vector<std::pair<WaveHeader*, std::thread::id>> returned;
  auto device = WaveDevice::OpenWith(
      WaveDirection::kCapture, std::move(backend), kVoicePcmFormat,
      [&](WaveMessage m, WaveHeader* h) {
        if (m == WaveMessage::kData) returned.emplace_back(h, std::this_thread::get_id());
      },
      &result, /*caller_driven=*/true);
  ASSERT_TRUE(device);
  std::vector<uint8_t> memory(3 * 320);
  WaveHeader headers[3];
  for (int i = 0; i < 3; ++i) {
    headers[i].data = memory.data() + i * 320;
    headers[i].buffer_length = 320;
    ASSERT_EQ(device->Prepare(&headers[i]), kWaveOk);
    ASSERT_EQ(device->AddBuffer(&headers[i]), kWaveOk);
  }
  EXPECT_EQ(device->MoveNext(), kWaveStillPlaying);  // not started
  ASSERT_EQ(device->Start(), kWaveOk);
  for (int i = 0; i < 3; ++i) {
    ASSERT_EQ(device->MoveNext(), kWaveOk);
    ASSERT_EQ(returned.size(), static_cast<size_t>(i + 1));
    EXPECT_EQ(returned.back().first, &headers[i]);
    EXPECT_EQ(returned.back().second, std::this_thread::get_id());
    EXPECT_EQ(headers[i].bytes_recorded, 320u);
    int16_t first;
    std::memcpy(&first, headers[i].data, 2);
    EXPECT_EQ(first, 160 * i);
  }
  EXPECT_EQ(device->MoveNext(), kWaveStillPlaying);  // nothing queued
  ASSERT_EQ(device->AddBuffer(&headers[0]), kWaveOk);
  EXPECT_EQ(device->Reset(), kWaveOk);
  EXPECT_EQ(returned.size(), 4u);
  EXPECT_EQ(device->MoveNext(), kWaveStillPlaying);  // stopped
  EXPECT_EQ(device->Close(), kWaveOk);
  EXPECT_EQ(device->MoveNext(), kWaveInvalidHandle);
  // A device with a thread of its own is not read by its caller.
  Returned other;
  auto threaded = OpenFile(WaveDirection::kCapture, folder.path() + "in.wav", &other);
  ASSERT_TRUE(threaded);
  EXPECT_EQ(threaded->MoveNext(), kWaveInvalidHandle);
}

TEST(WaveDeviceTest, CloseRefusedWhileBuffersAreQueued) {
  testing_support::ScratchFolder folder;
  Returned returned;
  auto device = OpenFile(WaveDirection::kPlayout, folder.path() + "out.wav", &returned);
  ASSERT_TRUE(device);
  std::vector<uint8_t> memory(3200 * 20, 0);
  WaveHeader headers[20];
  for (int i = 0; i < 20; ++i) {
    headers[i].data = memory.data() + i * 3200;
    headers[i].buffer_length = 3200;
    device->Prepare(&headers[i]);
    ASSERT_EQ(device->Write(&headers[i]), kWaveOk);
  }
  EXPECT_EQ(device->Close(), kWaveStillPlaying);
  EXPECT_EQ(device->Reset(), kWaveOk);
  EXPECT_EQ(returned.count(), 20u);
  EXPECT_EQ(device->Close(), kWaveOk);
}

TEST(WaveDeviceTest, PlayoutWritesSilenceWhereNothingWasQueued) {
  testing_support::ScratchFolder folder;
  std::string path = folder.path() + "out.wav";
  Returned returned;
  WaveFileBackend* backend = nullptr;
  std::vector<int16_t> loud(160, 1000);
  WaveHeader a{reinterpret_cast<uint8_t*>(loud.data()), 320};
  WaveHeader b = a;
  // Nothing is queued after |b| either, so the timeline goes silent again
  // 20 ms after it: the gap between the buffers is read where |b| comes
  // back, on the device thread, before that next silence can start.
  std::atomic<uint32_t> underruns_when_b_returned{~0u};
  WaveCallback record = returned.Callback();
  WaveCallback callback = [&](WaveMessage m, WaveHeader* h) {
    if (m == WaveMessage::kData && h == &b) underruns_when_b_returned = backend->underruns();
    record(m, h);
  };
  {
    WaveFileBackend::Options options;
    options.path = path;
    options.playout_lead_ms = 40;
    int result = 0;
    auto owned = WaveFileBackend::Create(WaveDirection::kPlayout, options, &result);
    backend = owned.get();
    auto device = WaveDevice::OpenWith(WaveDirection::kPlayout, std::move(owned), kVoicePcmFormat,
                                       callback, &result);
    device->Prepare(&a);
    device->Prepare(&b);
    device->Write(&a);
    EXPECT_TRUE(testing_support::WaitUntil([&] { return backend->underrun_samples() >= 800; }));
    device->Write(&b);
    EXPECT_TRUE(testing_support::WaitUntil([&] { return returned.count() >= 2; }));
    EXPECT_EQ(underruns_when_b_returned.load(), 1u);  // one gap, counted once
    // The silence after the last buffer is an underrun of its own.
    EXPECT_TRUE(testing_support::WaitUntil([&] { return backend->underruns() == 2u; }))
        << backend->underruns();
    device->Reset();
    device->Close();
  }
  std::vector<int16_t> out = testing_support::ReadWav(path);
  ASSERT_GE(out.size(), 320u + 800u);
  EXPECT_EQ(out[0], 1000);
  EXPECT_EQ(out[159], 1000);
  EXPECT_EQ(out[160], 0);  // the gap is on the timeline
  size_t zeros = 0;
  while (160 + zeros < out.size() && out[160 + zeros] == 0) ++zeros;
  EXPECT_GE(zeros, 800u);
  EXPECT_EQ(zeros % 80, 0u) << "silence in samples, played 10 ms (80 samples) at a time";
  EXPECT_EQ(out[160 + zeros], 1000);
}

// A buffer handed to the device after what it held ran out (its thread kept
// from running, say) follows the silence the device played meanwhile: the
// recording keeps the clock's time, the gap counts as an underrun and is
// made of the device's whole 10 ms stretches (the one playing when the
// buffer came is played out first), and the clock log tells how late the
// buffer came.
TEST(WaveDeviceTest, PlayoutLeftWaitingRecordsTheSilenceItPlayed) {
  testing_support::ScratchFolder folder;
  const std::string path = folder.path() + "out.wav";
  const std::string clock_log = folder.path() + "clock.log";
  std::vector<int16_t> loud(160, 1000);
  const uint8_t* bytes = reinterpret_cast<const uint8_t*>(loud.data());
  // The buffer comes 5 ms into a stretch of silence.
  constexpr int kLeadMs = 40, kLateMs = 305;
  uint32_t underruns = 0;
  {
    WaveFileBackend::Options options;
    options.path = path;
    options.playout_lead_ms = kLeadMs;
    options.clock_log = clock_log;
    int result = 0;
    auto backend = WaveFileBackend::Create(WaveDirection::kPlayout, options, &result);
    ASSERT_TRUE(backend) << result;
    ASSERT_EQ(backend->Write(bytes, 320), 320);
    std::this_thread::sleep_for(std::chrono::milliseconds(kLateMs));
    ASSERT_EQ(backend->Write(bytes, 320), 320);
    underruns = backend->underruns();
  }
  const std::vector<int16_t> out = testing_support::ReadWav(path);
  size_t second = 160;
  while (second < out.size() && out[second] == 0) ++second;
  ASSERT_LT(second, out.size()) << "the second buffer is missing";
  // Played from the lead on, the first buffer's 20 ms ran out after 60 ms.
  EXPECT_GE(second - 160, size_t{8 * (kLateMs - kLeadMs - 20)})
      << "silence before the late buffer, in samples";
  EXPECT_EQ((second - 160) % 80, 0u)
      << "silence before the late buffer, in samples: " << second - 160;
  EXPECT_EQ(out.size(), second + 160);
  EXPECT_EQ(underruns, 1u);
  std::FILE* log = std::fopen(clock_log.c_str(), "r");
  ASSERT_TRUE(log);
  char word[16] = {}, kind[16] = {}, logged_path[512] = {};
  long long at_ns = 0, late_ns = 0, worst_late_ns = 0;
  while (std::fscanf(log, "%15s", word) == 1) {
    if (std::strcmp(word, "late") == 0 &&
        std::fscanf(log, "%15s %511s %lld %lld", kind, logged_path, &at_ns, &late_ns) == 4) {
      worst_late_ns = std::max(worst_late_ns, late_ns);
    } else {
      std::fscanf(log, "%*[^\n]");
    }
  }
  std::fclose(log);
  EXPECT_GE(worst_late_ns, (kLateMs - kLeadMs - 20) * 1000LL * 1000)
      << "how late the buffer came, in the clock log (ns)";
}

TEST(WaveDeviceTest, SkewSlowsTheCaptureClock) {
  testing_support::ScratchFolder folder;
  ASSERT_TRUE(testing_support::WriteWav(folder.path() + "in.wav", std::vector<int16_t>(4000, 7)));
  WaveFileBackend::Options options;
  options.path = folder.path() + "in.wav";
  options.skew_ppm = -500000;  // a clock at half speed
  int result = 0;
  auto backend = WaveFileBackend::Create(WaveDirection::kCapture, options, &result);
  ASSERT_TRUE(backend);
  std::vector<uint8_t> buffer(800);
  auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < 10; ++i) ASSERT_EQ(backend->Read(buffer.data(), 800), 800);  // 0.5 s of audio
  // Deadlines are absolute: the half-speed clock needs at least a second.
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(1000));
  // Past the end of the file the device reads silence.
  ASSERT_EQ(backend->Read(buffer.data(), 800), 800);
  EXPECT_EQ(buffer[0], 0);
}

// A reader that comes back to the device 60 ms after the frame was due is
// told so at the device's end, with when it came: what the machine gave
// the capture thread, set apart from what the engine did.
TEST(WaveDeviceTest, TheClockLogTellsHowLateAPacedWakeUpCame) {
  testing_support::ScratchFolder folder;
  ASSERT_TRUE(testing_support::WriteWav(folder.path() + "in.wav", std::vector<int16_t>(4000, 7)));
  WaveFileBackend::Options options;
  options.path = folder.path() + "in.wav";
  options.clock_log = folder.path() + "clock.log";
  int result = 0;
  auto backend = WaveFileBackend::Create(WaveDirection::kCapture, options, &result);
  ASSERT_TRUE(backend);
  std::vector<uint8_t> buffer(480);  // 30 ms
  ASSERT_EQ(backend->Read(buffer.data(), 480), 480);
  // The next frame is due 30 ms after the first read began.
  std::this_thread::sleep_for(std::chrono::milliseconds(90));
  const auto came = std::chrono::steady_clock::now();
  ASSERT_EQ(backend->Read(buffer.data(), 480), 480);
  backend.reset();
  std::FILE* log = std::fopen(options.clock_log.c_str(), "r");
  ASSERT_TRUE(log);
  char kind[16] = {}, word[16] = {}, path[512] = {};
  long long start_ns = 0, at_ns = 0, late_ns = 0;
  ASSERT_EQ(std::fscanf(log, "%15s %511s %lld", kind, path, &start_ns), 3);
  EXPECT_STREQ("capture", kind);
  // The first read may have woken late too, by any amount, on a busy
  // machine: the second read's wake-up is the one that came after |came|.
  const long long came_ns =
      std::chrono::duration_cast<std::chrono::nanoseconds>(came.time_since_epoch()).count();
  bool found = false;
  while (!found &&
         std::fscanf(log, "%15s %15s %511s %lld %lld", word, kind, path, &at_ns, &late_ns) == 5) {
    EXPECT_STREQ("late", word);
    EXPECT_STREQ("capture", kind);
    EXPECT_EQ(options.path, path);
    found = at_ns >= came_ns;
  }
  std::fclose(log);
  ASSERT_TRUE(found) << "no late wake-up of the second read in the log";
  EXPECT_GE(late_ns, 60LL * 1000 * 1000) << "how late the second read woke, in the log (ns)";
}

TEST(WaveDeviceTest, OnlyVoicePcmOpens) {
  Returned returned;
  int result = 0;
  WaveFormat stereo = kVoicePcmFormat;
  stereo.channels = 2;
  EXPECT_FALSE(WaveDevice::Open(WaveDirection::kPlayout, -1, stereo, returned.Callback(), &result));
  EXPECT_EQ(result, kWaveBadFormat);
}

TEST(WaveDeviceTest, MissingAlsaDeviceFailsCleanly) {
  setenv("QUORVANE_ALSA_CAPTURE_DEVICE", "hw:97,0", 1);
  setenv("QUORVANE_AUDIO_BACKEND", "alsa", 1);
  Returned returned;
  int result = 0;
  auto device = WaveDevice::Open(WaveDirection::kCapture, -1, kVoicePcmFormat, returned.Callback(), &result);
  EXPECT_FALSE(device);
  EXPECT_NE(result, kWaveOk);
  unsetenv("QUORVANE_ALSA_CAPTURE_DEVICE");
  unsetenv("QUORVANE_AUDIO_BACKEND");
}

}  // namespace
}  // namespace platform
