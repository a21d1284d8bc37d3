// Capture: buffers cycle between the device and the capture thread.
#include "voice/audio/wave_audio_source.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>

namespace audio {

namespace {
using Lock = std::lock_guard<std::recursive_mutex>;
// Captures by cycling a fixed set of headers: AddBuffer hands one to the device, OnDevice queues
// it in buffersToAdd when it comes back, and GenerateData copies it into a sample and hands it out
// again. Clearing bEnabled turns the cycle into a drain: AddBuffer then parks headers in the same
// list, and EndAudioCapture waits for them to gather there before it closes the device.
// filterMutex keeps starts, stops and volume changes apart, waveInMutex guards the device and
// bEnabled, and bufferListMutex guards the list.
constexpr auto kReopenDelay = std::chrono::milliseconds(1000);
// Bound on one wait for the device, so that the stop request is seen.
constexpr auto kWaitSlice = std::chrono::milliseconds(100);
// Bound on waiting for every buffer to come back when capture ends.
constexpr auto kReturnBound = std::chrono::seconds(3);
}  // namespace

WaveAudioSource::WaveAudioSource()
    : TraceUser("WaveAudioSource", "WaveAudioSource"),
      format_(platform::kVoicePcmFormat),
      buffers_(new uint8_t[kMaxBuffers * kBufferCapacity]()) {
  ReadTraceLevel();
}

WaveAudioSource::~WaveAudioSource() {
  // The capture thread has to end before the device and buffers it uses go away; a source that is
  // still running afterwards is then stopped.
  EndSourceThread();
  if (bRunning) SourceStopped();
}

bool WaveAudioSource::running() const { return bRunning.load(); }

int WaveAudioSource::SetFormat(int format_index) {
  // A call while running or with an index outside 0 to 7 leaves the format as it is and still
  // returns 0.
  if (bRunning || format_index < 0 || format_index > 7) return 0;
  format_ = kAudioFormats[format_index];
  return 0;
}

int WaveAudioSource::SetBufferSize(int32_t bytes) {
  if (bytes <= 0) return -10;
  buffer_size_ = std::min(bytes, kBufferCapacity);
  return 0;
}

// EndAudioCapture compares the returned buffers with this count, so changing it during a capture
// would change how many it waits for.
void WaveAudioSource::SetNumBuffers(int count) { num_buffers_ = std::clamp(count, 1, kMaxBuffers); }

void WaveAudioSource::OnDevice(platform::WaveMessage message, platform::WaveHeader* header) {
  if (message == platform::WaveMessage::kData && header) {
    Lock lock(bufferListMutex);
    buffersToAdd.push_back(header);
  }
  // Messages without a buffer also wake the waiting thread, so that it looks at the state again;
  // an open leaves it nothing to look at.
  if (message != platform::WaveMessage::kOpen) dataEvent.Set();
}

int WaveAudioSource::BeginAudioCapture(bool caller_driven) {
  {
    Lock lock(bufferListMutex);
    // Headers left from an earlier capture would otherwise be taken for newly filled ones.
    buffersToAdd.clear();
  }
  AudioSampleManager::Instance();
  int result = 0;
  auto callback = [this](platform::WaveMessage m, platform::WaveHeader* h) { OnDevice(m, h); };
  // A capture thread fills the buffers itself (GenerateData), so no device
  // thread has to hand each one over; pushed capture keeps the device's.
  auto open = [&] {
    return platform::WaveDevice::Open(platform::WaveDirection::kCapture, device_id_, format_,
                                      callback, &result, caller_driven);
  };
  auto device = open();
  if (!device) {
    std::this_thread::sleep_for(kReopenDelay);
    device = open();
    if (!device) return -10;
  }
  Lock lock(waveInMutex);
  device_ = std::move(device);
  // Must come before the loop: with bEnabled false, AddBuffer would park the empty buffers in the
  // list instead of giving them to the device.
  bEnabled = true;
  for (int i = 0; i < num_buffers_; ++i) {
    platform::WaveHeader& h = headers_[static_cast<size_t>(i)];
    h = platform::WaveHeader();
    h.data = buffers_.get() + i * kBufferCapacity;
    h.buffer_length = static_cast<uint32_t>(buffer_size_);
    h.user = static_cast<uintptr_t>(i);
    if (device_->Prepare(&h) == platform::kWaveOk) {
      AddBuffer(i);
    } else {
      Trace(kTraceError, "BeginAudioCapture : prepare failed for buffer %d", i);
    }
  }
  return device_->Start() == platform::kWaveOk ? 0 : -20;
}

int WaveAudioSource::AddBuffer(int index) {
  platform::WaveHeader* h = &headers_[static_cast<size_t>(index)];
  Lock lock(waveInMutex);
  if (bEnabled && device_) return device_->AddBuffer(h) == platform::kWaveOk ? 0 : -10;
  {
    Lock list(bufferListMutex);
    buffersToAdd.push_back(h);
  }
  // EndAudioCapture may be waiting for this very buffer, so it is woken to count again.
  dataEvent.Set();
  return 0;
}

int WaveAudioSource::EndAudioCapture() {
  {
    Lock lock(waveInMutex);
    // Cleared before the reset, so that a buffer GenerateData is still copying gets parked
    // afterwards and does not go back to the device.
    bEnabled = false;
    if (device_) {
      int r = device_->Reset();
      if (r != 0) return r;
    }
  }
  // The wait runs without waveInMutex, because GenerateData needs that lock in AddBuffer to give
  // back the buffer it holds.
  auto deadline = std::chrono::steady_clock::now() + kReturnBound;
  for (;;) {
    {
      Lock list(bufferListMutex);
      if (static_cast<int>(buffersToAdd.size()) >= num_buffers_) break;
    }
    // The bound matters when a buffer cannot come back, such as one whose Prepare failed and which
    // never entered the cycle.
    if (std::chrono::steady_clock::now() >= deadline) {
      Trace(kTraceError, "EndAudioCapture : buffers did not all come back");
      break;
    }
    dataEvent.WaitFor(kWaitSlice);
  }
  Lock lock(waveInMutex);
  if (device_) {
    for (int i = 0; i < num_buffers_; ++i) device_->Unprepare(&headers_[static_cast<size_t>(i)]);
    device_->Close();
    device_.reset();
  }
  return 0;
}

bool WaveAudioSource::Audible(const uint8_t* data, int32_t bytes) const {
  int width = format_.bits_per_sample / 8;
  // Other widths are read as 16-bit: 24 bits give 3, which becomes 2. Bytes at the end that do not
  // fill a whole value are ignored.
  if (width != 1 && width != 2 && width != 4) width = 2;
  for (int32_t i = 0; i + width <= bytes; i += width) {
    int64_t v;
    if (width == 1) {
      v = static_cast<int8_t>(data[i]);
    } else if (width == 2) {
      int16_t s;
      std::memcpy(&s, data + i, 2);
      v = s;
    } else {
      int32_t s;
      std::memcpy(&s, data + i, 4);
      v = s;
    }
    // One value outside -4 to 4 makes the whole buffer audible. The 64-bit type lets even the
    // lowest 32-bit value be negated without overflow.
    if (std::llabs(v) > 4) return true;
  }
  return false;
}

int WaveAudioSource::GenerateData(SampleRef* out, AudioSourceListener*) {
  out->reset();
  for (;;) {
    {
      Lock lock(waveInMutex);
      if (!bEnabled) break;
    }
    platform::WaveHeader* h = nullptr;
    {
      Lock list(bufferListMutex);
      if (!buffersToAdd.empty()) {
        h = buffersToAdd.front();
        buffersToAdd.pop_front();
      }
    }
    if (h) {
      SampleRef s = AudioSampleManager::Instance()->GetAudioSample(this);
      if (s) {
        s->SetFormat(format_);
        int32_t n = std::min<int32_t>(static_cast<int32_t>(h->bytes_recorded), s->capacity());
        if (n > 0) s->silenceDuration = 0;
        s->DataSize = n;
        // Volume 0 mutes here as well, whatever the device makes of its input level.
        if (volume_ != 0 && Audible(h->data, n)) {
          std::memcpy(s->data(), h->data, static_cast<size_t>(n));
        } else {
          // Multiplying first keeps the precision: with a frame of 2 bytes and 125 microseconds,
          // 320 bytes give 320 * 125 / 2 = 20000, or 20 ms. A frame size of 0 gives 0 and avoids
          // the division.
          s->silenceDuration = s->minFrameSize ? (n * s->minFrameDuration / s->minFrameSize) / 1000 : 0;
          s->DataSize = 0;
        }
      }
      // The buffer goes back even when no sample could be had; that sound is lost, but the cycle
      // keeps its buffer. The data must be copied by now, since the device may fill it again.
      AddBuffer(static_cast<int>(h->user));
      *out = std::move(s);
      return 0;
    }
    // A stalled device must not keep the thread from seeing its stop request.
    if (stop_requested()) return 0;
    // The device's next buffer is filled on this thread; the wait is only
    // for a device with nothing to fill (stopped, reset, failing) or one
    // that is being read elsewhere.
    platform::WaveDevice* device = nullptr;
    {
      Lock lock(waveInMutex);
      device = device_.get();
    }
    if (device && device->MoveNext() == platform::kWaveOk) continue;
    dataEvent.WaitFor(kWaitSlice);
  }
  // This thread may have used up the wake-up EndAudioCapture is waiting for, so it is passed on.
  dataEvent.Set();
  return 0;
}

int WaveAudioSource::SourceThreadStarted() {
  Lock lock(filterMutex);
  // Thread priorities are the desktop scheduler's business; the engine's
  // threads run at normal priority.
  if (BeginAudioCapture(/*caller_driven=*/true) != 0) {
    EndAudioCapture();
    return -10;
  }
  // Must be set before SetVolume below, which would otherwise only store the volume as pending
  // again. SetVolume takes filterMutex a second time, which the recursive mutex allows.
  bRunning = true;
  if (pending_volume_) {
    pending_volume_ = false;
    SetVolume(volume_);
  }
  return 0;
}

int WaveAudioSource::SourceStarted() {
  Lock lock(filterMutex);
  if (bRunning) return -10;
  // Here the device fills the buffers itself, as no capture thread is there to do it.
  if (BeginAudioCapture(false) != 0) {
    EndAudioCapture();
    return -20;
  }
  bRunning = true;
  if (pending_volume_) {
    pending_volume_ = false;
    SetVolume(volume_);
  }
  return 0;
}

int WaveAudioSource::SourceThreadStopped() {
  Lock lock(filterMutex);
  if (!bRunning) return -10;
  // A failed end leaves bRunning set, so the stop can be called again.
  if (EndAudioCapture() != 0) return -20;
  pending_volume_ = false;
  bRunning = false;
  return 0;
}

int WaveAudioSource::SourceStopped() { return SourceThreadStopped(); }

int WaveAudioSource::SetVolume(uint32_t volume) {
  Lock lock(filterMutex);
  if (volume > 100) volume = 100;
  if (!bRunning) {
    // Kept for the next start, which applies it once the device is open.
    volume_ = volume;
    pending_volume_ = true;
    return 0;
  }
  {
    Lock device(waveInMutex);
    // The level scales to 16 bits: 50 gives 32767. A failure is only traced, since volume_ is
    // stored anyway and 0 still mutes in GenerateData.
    if (device_ && device_->SetInputLevel(volume * 65535 / 100, volume == 0) != platform::kWaveOk)
      Trace(kTraceError, "SetVolume : mixer level not set");
  }
  volume_ = volume;
  return 0;
}

}  // namespace audio
