// A playout back end that hands everything to another one and counts the
// bytes that reached it, and optionally the loud samples among them, so that
// a test can wait for a sound to have played so far. Header-only: the shared
// support library does not link the platform layer.
#ifndef QUORVANE_TESTS_SUPPORT_COUNTING_WAVE_BACKEND_H_
#define QUORVANE_TESTS_SUPPORT_COUNTING_WAVE_BACKEND_H_

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <utility>

#include "platform/wave_device.h"

namespace testing_support {

class CountingWaveBackend : public platform::WaveBackend {
 public:
  // A 16-bit sample counts as loud above this magnitude (-30 dBFS).
  static constexpr int kLoud = 1000;

  CountingWaveBackend(std::unique_ptr<platform::WaveBackend> inner, std::atomic<size_t>* bytes,
                      std::atomic<size_t>* loud_samples = nullptr)
      : inner_(std::move(inner)), bytes_(bytes), loud_samples_(loud_samples) {}
  int32_t Read(uint8_t* data, uint32_t length) override { return inner_->Read(data, length); }
  int32_t Write(const uint8_t* data, uint32_t length) override {
    const int32_t written = inner_->Write(data, length);
    if (written <= 0) return written;
    *bytes_ += static_cast<size_t>(written);
    if (loud_samples_) {
      size_t loud = 0;
      for (int32_t i = 0; i + 1 < written; i += 2) {
        int16_t sample;
        std::memcpy(&sample, data + i, 2);
        loud += std::abs(sample) > kLoud;
      }
      *loud_samples_ += loud;
    }
    return written;
  }
  void Interrupt() override { inner_->Interrupt(); }
  void Resume() override { inner_->Resume(); }
  // The device below keeps its own timeline (silence where nothing was
  // queued), as it does without the count.
  int IdleMillis() override { return inner_->IdleMillis(); }
  void WriteIdle() override { inner_->WriteIdle(); }
  int SetInputLevel(uint32_t level, bool mute) override {
    return inner_->SetInputLevel(level, mute);
  }
  uint32_t xruns() const override { return inner_->xruns(); }

 private:
  std::unique_ptr<platform::WaveBackend> inner_;
  std::atomic<size_t>* bytes_;
  std::atomic<size_t>* loud_samples_;
};

}  // namespace testing_support

#endif  // QUORVANE_TESTS_SUPPORT_COUNTING_WAVE_BACKEND_H_
