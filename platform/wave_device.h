// The waveform-audio device layer: a device is opened with a format and a
// completion callback; buffers are prepared, queued (capture: AddBuffer,
// playout: Write), returned through the callback when done, and all handed
// back at once by Reset. One device thread per open device moves buffers to
// and from a back end that only reads, writes and can be interrupted.
#ifndef QUORVANE_PLATFORM_WAVE_DEVICE_H_
#define QUORVANE_PLATFORM_WAVE_DEVICE_H_

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace platform {

struct WaveFormat {
  uint16_t format_tag;
  uint16_t channels;
  uint32_t samples_per_sec;
  uint32_t avg_bytes_per_sec;
  uint16_t block_align;
  uint16_t bits_per_sample;
  uint16_t extra_size;
};

// 16-bit linear PCM, mono, 8000 Hz: the only format the devices take.
inline constexpr WaveFormat kVoicePcmFormat = {1, 1, 8000, 16000, 2, 16, 0};

inline constexpr uint32_t kWaveHeaderDone = 0x1;
inline constexpr uint32_t kWaveHeaderPrepared = 0x2;
inline constexpr uint32_t kWaveHeaderInQueue = 0x10;

struct WaveHeader {
  uint8_t* data = nullptr;
  uint32_t buffer_length = 0;
  uint32_t bytes_recorded = 0;  // capture: bytes filled
  uintptr_t user = 0;
  uint32_t flags = 0;
};

// Result numbers follow the handheld's multimedia error codes.
enum WaveResult : int {
  kWaveOk = 0,
  kWaveError = 1,
  kWaveBadDevice = 2,
  kWaveInvalidHandle = 5,
  kWaveInvalidParameter = 11,
  kWaveBadFormat = 32,
  kWaveStillPlaying = 33,
  kWaveUnprepared = 34,
};

enum class WaveMessage { kOpen, kClose, kData };
// kData: a capture buffer was filled or a playout buffer was played (or
// either was handed back by Reset). Called on the device thread, or on the
// thread calling Reset or Close.
using WaveCallback = std::function<void(WaveMessage, WaveHeader*)>;

// What a device needs of the sound system underneath.
class WaveBackend {
 public:
  virtual ~WaveBackend() = default;
  // Block until |length| bytes moved; the count, -1 when interrupted, -2 on
  // a device failure.
  virtual int32_t Read(uint8_t* data, uint32_t length) = 0;
  virtual int32_t Write(const uint8_t* data, uint32_t length) = 0;
  // Makes a blocked (or the next) Read or Write return -1 until Resume.
  virtual void Interrupt() = 0;
  virtual void Resume() = 0;
  // Playout: milliseconds the device can still play before it runs dry;
  // negative when the device never needs filling by the layer.
  virtual int IdleMillis() { return -1; }
  // Playout with nothing queued: keeps the timeline going (silence).
  virtual void WriteIdle() {}
  // Playout with nothing queued: what was written reaches whoever reads
  // the device's output (a back end may hold it back while buffers come
  // one after the other).
  virtual void Flush() {}
  // Capture level 0..65535 and mute; 0 or a WaveResult.
  virtual int SetInputLevel(uint32_t /*level*/, bool /*mute*/) { return kWaveOk; }
  // Over- and underruns seen so far.
  virtual uint32_t xruns() const { return 0; }
};

enum class WaveDirection { kCapture, kPlayout };

// Where the devices come from: chosen by the environment, outside the
// engine's own settings.
//   QUORVANE_AUDIO_BACKEND       "alsa" (default) or "file"
//   QUORVANE_AUDIO_CAPTURE_FILE  file back end: WAV to capture from
//   QUORVANE_AUDIO_PLAYOUT_FILE  file back end: WAV to play into
//   QUORVANE_AUDIO_SKEW_PPM      file back end: clock skew in ppm
//   QUORVANE_ALSA_CAPTURE_DEVICE, QUORVANE_ALSA_PLAYOUT_DEVICE ("default")
//   QUORVANE_ALSA_SET_MIC_LEVEL  "1" lets the engine change the mixer level
std::unique_ptr<WaveBackend> CreateWaveBackend(WaveDirection direction, int device_id, int* result);

// Tests may install their own factory; null restores the environment's.
using WaveBackendFactory =
    std::function<std::unique_ptr<WaveBackend>(WaveDirection, int device_id, int* result)>;
void SetWaveBackendFactoryForTesting(WaveBackendFactory factory);

class WaveDevice {
 public:
  // Null with |*result| set when the format is not kVoicePcmFormat or the
  // back end cannot be opened. The callback gets kOpen before this returns.
  // With |caller_driven| a capture device gets no thread of its own: its
  // reader fills the queued buffers through MoveNext.
  static std::unique_ptr<WaveDevice> Open(WaveDirection direction, int device_id,
                                          const WaveFormat& format, WaveCallback callback,
                                          int* result, bool caller_driven = false);
  static std::unique_ptr<WaveDevice> OpenWith(WaveDirection direction,
                                              std::unique_ptr<WaveBackend> backend,
                                              const WaveFormat& format, WaveCallback callback,
                                              int* result, bool caller_driven = false);
  ~WaveDevice();
  WaveDevice(const WaveDevice&) = delete;
  WaveDevice& operator=(const WaveDevice&) = delete;

  int Prepare(WaveHeader* header);
  int Unprepare(WaveHeader* header);
  // Capture: queue an empty buffer. Playout: use Write.
  int AddBuffer(WaveHeader* header);
  int Write(WaveHeader* header);
  // Capture: begin filling the queued buffers.
  int Start();
  // Capture opened with |caller_driven|: fills the first queued buffer on
  // the calling thread (as long as the back end takes) and hands it back
  // through the callback before returning kWaveOk; a Reset meanwhile takes
  // it back instead. kWaveStillPlaying: nothing to fill (no buffer queued,
  // not started, the back end interrupted, another caller filling);
  // kWaveError: the back end failed, the buffer stays queued;
  // kWaveInvalidHandle: not such a device, or closed. Saves the hand-over
  // between a device thread and the reader for every buffer.
  int MoveNext();
  // Stops capture (playout keeps accepting writes) and hands every queued
  // buffer back through the callback before it returns.
  int Reset();
  // Fails with kWaveStillPlaying while buffers are queued.
  int Close();
  // Playout level; kept, the back ends play at full level.
  int SetVolume(uint32_t volume);
  int SetInputLevel(uint32_t level, bool mute);

  WaveBackend* backend() { return backend_.get(); }

 private:
  WaveDevice(WaveDirection direction, std::unique_ptr<WaveBackend> backend, WaveCallback callback);
  void Run();
  // The device thread's wait for a buffer, a stop or the next idle write.
  void WaitForWork(std::unique_lock<std::mutex>& lock, std::chrono::milliseconds bound);
  int Queue(WaveHeader* header);

  const WaveDirection direction_;
  std::unique_ptr<WaveBackend> backend_;
  WaveCallback callback_;
  std::mutex mutex_;
  std::condition_variable cv_;
  std::deque<WaveHeader*> queue_;
  WaveHeader* busy_ = nullptr;
  bool started_ = false;
  bool closing_ = false;
  bool closed_ = false;
  // Who waits on |cv_|: only they are woken.
  bool device_thread_waiting_ = false;
  bool reset_waiting_ = false;
  uint32_t volume_ = 0xFFFFFFFF;
  bool caller_driven_ = false;
  std::thread thread_;
};

}  // namespace platform

#endif  // QUORVANE_PLATFORM_WAVE_DEVICE_H_
