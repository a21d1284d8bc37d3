// WAV files as capture and playout devices, paced by absolute deadlines on
// the monotonic clock so that pacing errors never accumulate.
#include "platform/wave_file_backend.h"

#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <vector>

namespace platform {

namespace {

constexpr uint32_t kRate = 8000;
constexpr uint32_t kIdleChunkSamples = 80;  // 10 ms of silence per idle write
constexpr int kIdleMarginMs = 5;
// Below this a wake-up counts as on time: the futex's own slack and the
// lock taken after it.
constexpr auto kLateWake = std::chrono::milliseconds(1);
// About an hour of 30 ms frames, every one of them late.
constexpr size_t kMaxLateWakes = 1 << 17;

uint32_t Le32(const uint8_t* p) { return p[0] | (p[1] << 8) | (p[2] << 16) | (uint32_t{p[3]} << 24); }
uint16_t Le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
void Put32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

// Walks the RIFF chunks; true with the file positioned at the PCM data.
bool ParseWavHeader(FILE* f, uint64_t* data_bytes) {
  uint8_t riff[12];
  if (fread(riff, 1, 12, f) != 12 || memcmp(riff, "RIFF", 4) != 0 || memcmp(riff + 8, "WAVE", 4) != 0)
    return false;
  bool have_format = false;
  for (;;) {
    uint8_t chunk[8];
    if (fread(chunk, 1, 8, f) != 8) return false;
    uint32_t size = Le32(chunk + 4);
    if (memcmp(chunk, "fmt ", 4) == 0) {
      if (size < 16 || size > 1024) return false;
      std::vector<uint8_t> fmt(size);
      if (fread(fmt.data(), 1, size, f) != size) return false;
      if (size & 1) fseek(f, 1, SEEK_CUR);
      // Strictly 16-bit mono 8 kHz linear PCM.
      if (Le16(&fmt[0]) != 1 || Le16(&fmt[2]) != 1 || Le32(&fmt[4]) != kRate ||
          Le16(&fmt[14]) != 16)
        return false;
      have_format = true;
    } else if (memcmp(chunk, "data", 4) == 0) {
      if (!have_format) return false;
      *data_bytes = size;
      return true;
    } else {
      if (fseek(f, static_cast<long>(size + (size & 1)), SEEK_CUR) != 0) return false;
    }
  }
}

void WriteWavHeader(FILE* f, uint32_t data_bytes) {
  uint8_t h[44] = {'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'A', 'V', 'E', 'f', 'm', 't', ' ',
                   16,  0,   0,   0,   1, 0, 1, 0, 0,   0,   0,   0,   0,   0,   0,   0,
                   2,   0,   16,  0,   'd', 'a', 't', 'a', 0, 0, 0, 0};
  Put32(h + 4, 36 + data_bytes);
  Put32(h + 24, kRate);
  Put32(h + 28, kRate * 2);
  Put32(h + 40, data_bytes);
  fseek(f, 0, SEEK_SET);
  fwrite(h, 1, sizeof(h), f);
  fseek(f, 0, SEEK_END);
}

}  // namespace

std::unique_ptr<WaveBackend> CreateFileWaveBackend(WaveDirection direction, int* result) {
  WaveFileBackend::Options options;
  const char* path = getenv(direction == WaveDirection::kCapture ? "QUORVANE_AUDIO_CAPTURE_FILE"
                                                                 : "QUORVANE_AUDIO_PLAYOUT_FILE");
  if (!path || !*path) {
    *result = kWaveBadDevice;
    return nullptr;
  }
  options.path = path;
  if (const char* skew = getenv("QUORVANE_AUDIO_SKEW_PPM")) options.skew_ppm = atof(skew);
  if (const char* log = getenv("QUORVANE_AUDIO_CLOCK_LOG")) options.clock_log = log;
  return WaveFileBackend::Create(direction, options, result);
}

std::unique_ptr<WaveFileBackend> WaveFileBackend::Create(WaveDirection direction,
                                                         const Options& options, int* result) {
  FILE* f = fopen(options.path.c_str(), direction == WaveDirection::kCapture ? "rbe" : "w+be");
  if (!f) {
    *result = kWaveBadDevice;
    return nullptr;
  }
  std::unique_ptr<WaveFileBackend> backend(new WaveFileBackend(direction, options, f));
  if (direction == WaveDirection::kCapture) {
    if (!ParseWavHeader(f, &backend->data_bytes_left_)) {
      *result = kWaveBadFormat;
      return nullptr;
    }
  } else {
    WriteWavHeader(f, 0);
  }
  *result = kWaveOk;
  return backend;
}

WaveFileBackend::WaveFileBackend(WaveDirection direction, const Options& options, FILE* file)
    : direction_(direction), options_(options), file_(file) {
  // Room for a few minutes of late frames before the vector grows on the
  // audio path.
  if (!options_.clock_log.empty()) late_wakes_.reserve(8192);
}

WaveFileBackend::~WaveFileBackend() {
  if (direction_ == WaveDirection::kPlayout) FinishFile();
  fclose(file_);
  LogLateWakes();
}

void WaveFileBackend::FinishFile() {
  std::lock_guard<std::mutex> lock(mutex_);
  uint64_t bytes = samples_ * 2;
  WriteWavHeader(file_, bytes > 0xFFFFFFF0u ? 0xFFFFFFF0u : static_cast<uint32_t>(bytes));
  fflush(file_);
}

WaveFileBackend::Clock::time_point WaveFileBackend::Deadline(Clock::time_point start,
                                                             uint64_t samples) const {
  // A fast clock (positive skew) finishes each sample sooner.
  double seconds = static_cast<double>(samples) / kRate / (1.0 + options_.skew_ppm * 1e-6);
  return start + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
}

int64_t WaveFileBackend::PlayPosition(Clock::time_point now) const {
  if (!started_ || now <= start_) return 0;
  double seconds = std::chrono::duration<double>(now - start_).count();
  return static_cast<int64_t>(seconds * kRate * (1.0 + options_.skew_ppm * 1e-6));
}

bool WaveFileBackend::WaitUntil(std::unique_lock<std::mutex>& lock, Clock::time_point when) {
  static_assert(sizeof(interrupts_) == sizeof(uint32_t), "the futex word is 32 bits");
  // The steady clock is CLOCK_MONOTONIC, the clock of an absolute futex wait.
  const auto since = when.time_since_epoch();
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(since);
  const timespec at{
      static_cast<time_t>(seconds.count()),
      static_cast<long>(
          std::chrono::duration_cast<std::chrono::nanoseconds>(since - seconds).count())};
  while (!interrupted_ && Clock::now() < when) {
    // Read under the lock: an Interrupt after it changes the word, and the
    // wait below then returns at once.
    const uint32_t seen = interrupts_.load();
    lock.unlock();
    syscall(SYS_futex, reinterpret_cast<uint32_t*>(&interrupts_), FUTEX_WAIT_BITSET_PRIVATE, seen,
            &at, nullptr, FUTEX_BITSET_MATCH_ANY);
    lock.lock();
  }
  return !interrupted_;
}

int32_t WaveFileBackend::Read(uint8_t* data, uint32_t length) {
  std::unique_lock<std::mutex> lock(mutex_);
  if (interrupted_) return -1;
  if (!started_) {
    started_ = true;
    start_ = Clock::now();
    LogStart();
  }
  uint32_t samples = length / 2;
  const Clock::time_point due = Deadline(start_, samples_ + samples);
  if (!WaitUntil(lock, due)) return -1;
  NoteWake(due);
  uint32_t bytes = samples * 2;
  uint32_t from_file = data_bytes_left_ < bytes ? static_cast<uint32_t>(data_bytes_left_) : bytes;
  size_t got = from_file ? fread(data, 1, from_file, file_) : 0;
  data_bytes_left_ -= got;
  // Past the end of the file the microphone hears digital silence.
  memset(data + got, 0, bytes - got);
  samples_ += samples;
  return static_cast<int32_t>(bytes);
}

void WaveFileBackend::AppendLocked(const uint8_t* data, uint32_t length) {
  // Left in the stream's buffer while buffers keep coming: a write to the
  // file per frame is a system call and an inode update on the audio path.
  // Readers (tests, a listener) see the timeline once the device has
  // nothing queued (Flush), or a buffer's worth (a quarter second) late.
  fwrite(data, 1, length, file_);
  samples_ += length / 2;
}

void WaveFileBackend::Flush() {
  std::lock_guard<std::mutex> lock(mutex_);
  fflush(file_);
}

int32_t WaveFileBackend::Write(const uint8_t* data, uint32_t length) {
  std::unique_lock<std::mutex> lock(mutex_);
  if (interrupted_) return -1;
  uint32_t samples = length / 2;
  if (!started_) {
    started_ = true;
    start_ = Clock::now() + std::chrono::milliseconds(options_.playout_lead_ms);
    LogStart();
  }
  // Room in the emulated device buffer: writes run at most the lead ahead
  // of what has been played.
  const int64_t lead_samples = int64_t{options_.playout_lead_ms} * kRate / 1000;
  int64_t need = static_cast<int64_t>(samples_ + samples) - lead_samples;
  // A device left waiting past what it held (its thread kept from running)
  // has played silence meanwhile, 10 ms at a time as when it idles: the
  // timeline keeps the clock's time, the stretch playing now is played
  // whole before the write, and the write counts as late from when it was
  // due (at the latest, when the device ran dry).
  const int64_t played = PlayPosition(Clock::now());
  if (played > static_cast<int64_t>(samples_)) {
    NoteWake(Deadline(start_, need > 0 ? static_cast<uint64_t>(need) : samples_));
    PlaySilenceLocked((static_cast<uint64_t>(played) - samples_ + kIdleChunkSamples - 1) /
                      kIdleChunkSamples);
    need = static_cast<int64_t>(samples_ + samples) - lead_samples;
  }
  if (need > 0) {
    const Clock::time_point due = Deadline(start_, static_cast<uint64_t>(need));
    if (!WaitUntil(lock, due)) return -1;
    NoteWake(due);
  }
  AppendLocked(data, samples * 2);
  last_was_idle_ = false;
  return static_cast<int32_t>(samples * 2);
}

void WaveFileBackend::LogStart() {
  if (options_.clock_log.empty()) return;
  FILE* log = fopen(options_.clock_log.c_str(), "ae");
  if (!log) return;
  // The monotonic clock is the same in every process of the machine, so a
  // measurement can line one device's timeline up with another's.
  fprintf(log, "%s %s %lld\n", direction_ == WaveDirection::kCapture ? "capture" : "playout",
          options_.path.c_str(),
          static_cast<long long>(std::chrono::duration_cast<std::chrono::nanoseconds>(start_.time_since_epoch()).count()));
  fclose(log);
}

void WaveFileBackend::NoteWake(Clock::time_point when) {
  if (options_.clock_log.empty()) return;
  const Clock::time_point now = Clock::now();
  if (now - when < kLateWake || late_wakes_.size() >= kMaxLateWakes) return;
  late_wakes_.push_back({now, now - when});
}

void WaveFileBackend::LogLateWakes() {
  if (late_wakes_.empty()) return;
  FILE* log = fopen(options_.clock_log.c_str(), "ae");
  if (!log) return;
  const char* kind = direction_ == WaveDirection::kCapture ? "capture" : "playout";
  for (const LateWake& wake : late_wakes_) {
    using std::chrono::nanoseconds;
    fprintf(log, "late %s %s %lld %lld\n", kind, options_.path.c_str(),
            static_cast<long long>(
                std::chrono::duration_cast<nanoseconds>(wake.at.time_since_epoch()).count()),
            static_cast<long long>(std::chrono::duration_cast<nanoseconds>(wake.late).count()));
  }
  fclose(log);
}

int WaveFileBackend::IdleMillis() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!started_) return -1;
  int64_t ahead = static_cast<int64_t>(samples_) - PlayPosition(Clock::now());
  int64_t ms = ahead * 1000 / kRate - kIdleMarginMs;
  return ms > 0 ? static_cast<int>(ms) : 0;
}

void WaveFileBackend::WriteIdle() {
  std::lock_guard<std::mutex> lock(mutex_);
  PlaySilenceLocked(1);
}

void WaveFileBackend::PlaySilenceLocked(uint64_t stretches) {
  static const uint8_t kSilence[kIdleChunkSamples * 2] = {};
  for (uint64_t i = 0; i < stretches; ++i) AppendLocked(kSilence, sizeof(kSilence));
  if (!last_was_idle_) ++underruns_;
  last_was_idle_ = true;
  underrun_samples_ += stretches * kIdleChunkSamples;
}

void WaveFileBackend::Interrupt() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    interrupted_ = true;
    ++interrupts_;
  }
  syscall(SYS_futex, reinterpret_cast<uint32_t*>(&interrupts_), FUTEX_WAKE_PRIVATE, INT_MAX,
          nullptr, nullptr, 0);
}

void WaveFileBackend::Resume() {
  std::lock_guard<std::mutex> lock(mutex_);
  interrupted_ = false;
}

uint32_t WaveFileBackend::xruns() const { return underruns(); }

uint32_t WaveFileBackend::underruns() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return underruns_;
}

uint64_t WaveFileBackend::underrun_samples() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return underrun_samples_;
}

}  // namespace platform
