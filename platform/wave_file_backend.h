// The file back end of the waveform devices: capture reads a 16-bit mono
// 8 kHz PCM WAV file at real-time pace, playout writes a WAV file that is a
// true timeline (silence, counted as underrun, where nothing was queued).
#ifndef QUORVANE_PLATFORM_WAVE_FILE_BACKEND_H_
#define QUORVANE_PLATFORM_WAVE_FILE_BACKEND_H_

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/wave_device.h"

namespace platform {

class WaveFileBackend : public WaveBackend {
 public:
  struct Options {
    std::string path;
    // Positive: this device's clock runs fast by that many parts per million.
    double skew_ppm = 0;
    // Playout: how far ahead of the play position writes may run; it is
    // also the delay from the first write to the start of play.
    uint32_t playout_lead_ms = 100;
    // When set, each start appends "capture|playout PATH NANOSECONDS" to
    // this file: when sample 0 was heard or is played, on the monotonic
    // clock (QUORVANE_AUDIO_CLOCK_LOG). The device's end appends "late
    // capture|playout PATH AT LATENESS" (nanoseconds, monotonic) for each
    // paced wake-up that came a millisecond or more after its deadline:
    // what the machine gave the media thread, apart from what the engine
    // did with it.
    std::string clock_log;
  };

  // Null (with |*result|) when the capture file is not 16-bit mono 8 kHz
  // PCM or a file cannot be opened.
  static std::unique_ptr<WaveFileBackend> Create(WaveDirection direction, const Options& options,
                                                 int* result);
  ~WaveFileBackend() override;

  int32_t Read(uint8_t* data, uint32_t length) override;
  int32_t Write(const uint8_t* data, uint32_t length) override;
  void Interrupt() override;
  void Resume() override;
  int IdleMillis() override;
  void WriteIdle() override;
  void Flush() override;
  uint32_t xruns() const override;

  // Playout: stretches of silence written because nothing was queued, and
  // the samples they took.
  uint32_t underruns() const;
  uint64_t underrun_samples() const;

 private:
  using Clock = std::chrono::steady_clock;
  WaveFileBackend(WaveDirection direction, const Options& options, FILE* file);
  // Time at which |samples| of this device's clock have passed since |start|.
  Clock::time_point Deadline(Clock::time_point start, uint64_t samples) const;
  // Samples played by now (playout).
  int64_t PlayPosition(Clock::time_point now) const;
  // Until |when| (true) or an Interrupt (false); |lock| is released
  // meanwhile.
  bool WaitUntil(std::unique_lock<std::mutex>& lock, Clock::time_point when);
  void AppendLocked(const uint8_t* data, uint32_t length);
  // |stretches| of 10 ms of silence on the timeline, the device's own
  // unit of silence: an underrun.
  void PlaySilenceLocked(uint64_t stretches);
  void FinishFile();
  void LogStart();
  // Keeps how late a paced wait that was due at |when| came back.
  void NoteWake(Clock::time_point when);
  void LogLateWakes();

  const WaveDirection direction_;
  const Options options_;
  FILE* file_;
  mutable std::mutex mutex_;
  bool interrupted_ = false;
  // Changes with every Interrupt; the pacing waits sleep on it directly (a
  // condition variable's timed wait costs a second system call per frame
  // when it times out, which is how every paced wait ends).
  std::atomic<uint32_t> interrupts_{0};
  bool started_ = false;
  Clock::time_point start_{};
  uint64_t samples_ = 0;           // read, or written
  uint64_t data_bytes_left_ = 0;   // capture: left in the data chunk
  bool last_was_idle_ = false;
  uint32_t underruns_ = 0;
  uint64_t underrun_samples_ = 0;
  // Kept in memory while the device runs: a write to the log per late
  // frame would be a system call on the audio path just when the machine
  // is short of time.
  struct LateWake {
    Clock::time_point at;
    Clock::duration late;
  };
  std::vector<LateWake> late_wakes_;
};

}  // namespace platform

#endif  // QUORVANE_PLATFORM_WAVE_FILE_BACKEND_H_
