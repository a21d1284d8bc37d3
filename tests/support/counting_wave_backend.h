// A playout back end that hands everything to another one and counts the
// bytes that reached it, so that a test can wait for a sound to have played
// so far. Header-only: the shared support library does not link the
// platform layer.
#ifndef QUORVANE_TESTS_SUPPORT_COUNTING_WAVE_BACKEND_H_
#define QUORVANE_TESTS_SUPPORT_COUNTING_WAVE_BACKEND_H_

#include <atomic>
#include <memory>
#include <utility>

#include "platform/wave_device.h"

namespace testing_support {

class CountingWaveBackend : public platform::WaveBackend {
 public:
  CountingWaveBackend(std::unique_ptr<platform::WaveBackend> inner, std::atomic<size_t>* bytes)
      : inner_(std::move(inner)), bytes_(bytes) {}
  int32_t Read(uint8_t* data, uint32_t length) override { return inner_->Read(data, length); }
  int32_t Write(const uint8_t* data, uint32_t length) override {
    const int32_t written = inner_->Write(data, length);
    if (written > 0) *bytes_ += static_cast<size_t>(written);
    return written;
  }
  void Interrupt() override { inner_->Interrupt(); }
  void Resume() override { inner_->Resume(); }

 private:
  std::unique_ptr<platform::WaveBackend> inner_;
  std::atomic<size_t>* bytes_;
};

}  // namespace testing_support

#endif  // QUORVANE_TESTS_SUPPORT_COUNTING_WAVE_BACKEND_H_
