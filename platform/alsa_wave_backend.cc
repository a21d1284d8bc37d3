// The ALSA back end of the waveform devices: S16_LE mono 8000 Hz with a small
// hardware buffer, so that the device layer's queue sets the delay. Blocking
// calls poll the PCM together with an eventfd that Interrupt writes to.
#include <alsa/asoundlib.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "platform/wave_device.h"

namespace platform {

namespace {

// Moves 16-bit mono samples between the callers' buffers and a PCM opened non-blocking, so that a
// wait for the device can also be ended by Interrupt. CreateAlsaWaveBackend configures the PCM and
// hands it, with an eventfd, to the backend, which closes both. Read and Write share Transfer,
// which loops over partial transfers, waits in WaitReady and recovers from xruns. An interrupt
// stays in force until Resume drains the eventfd.
constexpr unsigned kRate = 8000;
constexpr snd_pcm_uframes_t kPeriodFrames = 80;   // 10 ms
constexpr snd_pcm_uframes_t kBufferFrames = 320;  // 40 ms
// Bound on each poll, so that a stalled device is noticed and retried.
constexpr int kPollBoundMs = 200;

// ALSA prints its own diagnostics to stderr; the device layer reports
// failures through its results instead.
void QuietAlsa(const char*, int, const char*, int, const char*, ...) {}

// A variable set to the empty string counts as unset and gives the fallback.
std::string EnvOr(const char* name, const char* fallback) {
  const char* v = getenv(name);
  return v && *v ? v : fallback;
}

class AlsaWaveBackend : public WaveBackend {
 public:
  AlsaWaveBackend(WaveDirection direction, snd_pcm_t* pcm, int event_fd, std::string device)
      : direction_(direction), pcm_(pcm), event_fd_(event_fd), device_(std::move(device)) {}
  ~AlsaWaveBackend() override {
    snd_pcm_close(pcm_);
    close(event_fd_);
  }

  int32_t Read(uint8_t* data, uint32_t length) override { return Transfer(data, length); }
  int32_t Write(const uint8_t* data, uint32_t length) override {
    // The cast is sound because Transfer only reads from the buffer when the direction is
    // playback.
    return Transfer(const_cast<uint8_t*>(data), length);
  }

  // Adds one to the eventfd's counter, which keeps it readable: a transfer that starts after this
  // call is stopped too, not just one already waiting.
  void Interrupt() override {
    uint64_t one = 1;
    ssize_t r;
    do {
      r = write(event_fd_, &one, sizeof(one));
    } while (r < 0 && errno == EINTR);
  }

  // One read returns the whole counter and sets it to zero, so three interrupts need a single
  // Resume. The eventfd is non-blocking: with no interrupt pending the read fails at once instead
  // of hanging.
  void Resume() override {
    uint64_t count;
    ssize_t r;
    do {
      r = read(event_fd_, &count, sizeof(count));
    } while (r < 0 && errno == EINTR);
  }

  int SetInputLevel(uint32_t level, bool mute) override;
  uint32_t xruns() const override { return xruns_.load(); }

 private:
  // A zero time-out makes this a pure check, and poll does not consume the counter, so the
  // interrupt remains pending.
  bool Interrupted() {
    pollfd p{event_fd_, POLLIN, 0};
    return poll(&p, 1, 0) > 0;
  }
  // Waits for the PCM or the interrupt; false when interrupted.
  bool WaitReady();
  int32_t Transfer(uint8_t* data, uint32_t length);

  const WaveDirection direction_;
  snd_pcm_t* pcm_;
  int event_fd_;
  std::string device_;
  // Atomic, so that the count can be read while another thread is inside a transfer.
  std::atomic<uint32_t> xruns_{0};
};

bool AlsaWaveBackend::WaitReady() {
  int count = snd_pcm_poll_descriptors_count(pcm_);
  if (count <= 0) return !Interrupted();
  // One slot more than ALSA needs: the last one holds the eventfd.
  std::vector<pollfd> fds(static_cast<size_t>(count) + 1);
  snd_pcm_poll_descriptors(pcm_, fds.data(), static_cast<unsigned>(count));
  fds[static_cast<size_t>(count)] = {event_fd_, POLLIN, 0};
  int r;
  do {
    r = poll(fds.data(), fds.size(), kPollBoundMs);
  } while (r < 0 && errno == EINTR);
  // Only the eventfd decides the result. A time-out also gives true, and Transfer then tries the
  // PCM again and learns its condition from that call.
  return !(fds[static_cast<size_t>(count)].revents & POLLIN);
}

// Returns the bytes moved, -1 when interrupted or -2 when the PCM cannot be recovered; both
// negative results hide any frames already moved. A frame is two bytes, so an odd last byte is
// left out: a length of 321 gives 160 frames and a result of 320.
int32_t AlsaWaveBackend::Transfer(uint8_t* data, uint32_t length) {
  snd_pcm_uframes_t frames = length / 2;
  snd_pcm_uframes_t done = 0;
  // A prepared capture PCM gathers nothing until it is started; a playback PCM is set going by the
  // writes.
  if (direction_ == WaveDirection::kCapture && snd_pcm_state(pcm_) == SND_PCM_STATE_PREPARED)
    snd_pcm_start(pcm_);
  while (done < frames) {
    // Checked before each attempt, since a device that is always ready would never reach
    // WaitReady.
    if (Interrupted()) return -1;
    snd_pcm_sframes_t n = direction_ == WaveDirection::kCapture
                              ? snd_pcm_readi(pcm_, data + done * 2, frames - done)
                              : snd_pcm_writei(pcm_, data + done * 2, frames - done);
    if (n > 0) {
      done += static_cast<snd_pcm_uframes_t>(n);
      continue;
    }
    // The PCM has no data or no room now; this is the ordinary way to the wait, not a failure.
    if (n == -EAGAIN || n == 0) {
      if (!WaitReady()) return -1;
      continue;
    }
    // An overrun or underrun, or a suspended device. Recovery leaves the loop's position alone, so
    // the transfer goes on with the frames still missing.
    if (n == -EPIPE || n == -ESTRPIPE) {
      ++xruns_;
      if (snd_pcm_recover(pcm_, static_cast<int>(n), 1) < 0) return -2;
      // Recovery can leave the PCM prepared but not running, and capture would then wait for
      // frames that never come.
      if (direction_ == WaveDirection::kCapture) snd_pcm_start(pcm_);
      continue;
    }
    if (n == -EINTR) continue;
    if (snd_pcm_recover(pcm_, static_cast<int>(n), 1) < 0) return -2;
  }
  return static_cast<int32_t>(done * 2);
}

int AlsaWaveBackend::SetInputLevel(uint32_t level, bool mute) {
  // The desktop's mixer belongs to the user: changed only when allowed.
  if (EnvOr("QUORVANE_ALSA_SET_MIC_LEVEL", "0") != "1") return kWaveOk;
  snd_mixer_t* mixer = nullptr;
  if (snd_mixer_open(&mixer, 0) < 0) return kWaveError;
  // Closes the mixer on each return below, including the early ones.
  std::unique_ptr<snd_mixer_t, int (*)(snd_mixer_t*)> guard(mixer, snd_mixer_close);
  std::string card = device_ == "default" ? "default" : device_;
  if (snd_mixer_attach(mixer, card.c_str()) < 0 || snd_mixer_selem_register(mixer, nullptr, nullptr) < 0 ||
      snd_mixer_load(mixer) < 0)
    return kWaveError;
  // The first of these controls with a capture volume is set and ends the search; if neither has
  // one, the result is kWaveError.
  for (const char* name : {"Capture", "Mic"}) {
    snd_mixer_selem_id_t* id;
    snd_mixer_selem_id_alloca(&id);
    snd_mixer_selem_id_set_name(id, name);
    snd_mixer_elem_t* elem = snd_mixer_find_selem(mixer, id);
    if (!elem || !snd_mixer_selem_has_capture_volume(elem)) continue;
    long min = 0, max = 0;
    snd_mixer_selem_get_capture_volume_range(elem, &min, &max);
    // Maps 0..65535 onto the control's own range, rounding toward zero: with a range of 0 to 63,
    // level 32768 gives 31 and 65535 gives 63.
    long value = min + static_cast<long>((max - min) * static_cast<double>(level) / 65535.0);
    if (snd_mixer_selem_set_capture_volume_all(elem, value) < 0) return kWaveError;
    // The switch is on when sound passes, hence 0 for mute. A control without a switch gets its
    // volume only, and |mute| has no effect.
    if (snd_mixer_selem_has_capture_switch(elem)) snd_mixer_selem_set_capture_switch_all(elem, mute ? 0 : 1);
    return kWaveOk;
  }
  return kWaveError;
}

}  // namespace

std::unique_ptr<WaveBackend> CreateAlsaWaveBackend(WaveDirection direction, int* result) {
  std::string device = direction == WaveDirection::kCapture
                           ? EnvOr("QUORVANE_ALSA_CAPTURE_DEVICE", "default")
                           : EnvOr("QUORVANE_ALSA_PLAYOUT_DEVICE", "default");
  // A static initializer runs once even when several threads create devices, so the process-wide
  // handler is installed a single time.
  static const int quiet = snd_lib_error_set_handler(QuietAlsa);
  (void)quiet;
  snd_pcm_t* pcm = nullptr;
  snd_pcm_stream_t stream =
      direction == WaveDirection::kCapture ? SND_PCM_STREAM_CAPTURE : SND_PCM_STREAM_PLAYBACK;
  // Non-blocking mode makes reads and writes return -EAGAIN, which lets Transfer wait on the PCM
  // and the eventfd together.
  if (snd_pcm_open(&pcm, device.c_str(), stream, SND_PCM_NONBLOCK) < 0) {
    *result = kWaveBadDevice;
    return nullptr;
  }
  snd_pcm_hw_params_t* hw;
  snd_pcm_hw_params_alloca(&hw);
  unsigned rate = kRate;
  snd_pcm_uframes_t period = kPeriodFrames, buffer = kBufferFrames;
  int dir = 0;
  // The rate must come out exactly, as nothing here resamples: a device that offers only 44100 is
  // refused with kWaveBadFormat. Period and buffer sizes may settle on the nearest the device
  // supports.
  if (snd_pcm_hw_params_any(pcm, hw) < 0 ||
      snd_pcm_hw_params_set_access(pcm, hw, SND_PCM_ACCESS_RW_INTERLEAVED) < 0 ||
      snd_pcm_hw_params_set_format(pcm, hw, SND_PCM_FORMAT_S16_LE) < 0 ||
      snd_pcm_hw_params_set_channels(pcm, hw, 1) < 0 ||
      snd_pcm_hw_params_set_rate_near(pcm, hw, &rate, &dir) < 0 || rate != kRate ||
      snd_pcm_hw_params_set_period_size_near(pcm, hw, &period, &dir) < 0 ||
      snd_pcm_hw_params_set_buffer_size_near(pcm, hw, &buffer) < 0 || snd_pcm_hw_params(pcm, hw) < 0 ||
      snd_pcm_prepare(pcm) < 0) {
    snd_pcm_close(pcm);
    *result = kWaveBadFormat;
    return nullptr;
  }
  int event_fd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (event_fd < 0) {
    snd_pcm_close(pcm);
    *result = kWaveError;
    return nullptr;
  }
  *result = kWaveOk;
  return std::make_unique<AlsaWaveBackend>(direction, pcm, event_fd, device);
}

}  // namespace platform
