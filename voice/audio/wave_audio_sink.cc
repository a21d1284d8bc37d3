// Playout: free buffers cycle between the playout thread and the device.
#include "voice/audio/wave_audio_sink.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <thread>

#include "platform/tick.h"

namespace audio {

namespace {
using Lock = std::lock_guard<std::recursive_mutex>;
// Plays samples by cycling a fixed set of headers: GetBuffer takes one from the free list,
// RenderAudioSamples fills it and writes it to the device, and OnDevice puts it back once played.
// A start opens the device and fills the free list before bRunning is set; a stop clears bRunning
// before the device is closed. filterMutex keeps starts and stops apart, dataMutex guards the
// device and freeBuffersMutex the free list. Where both of the latter are needed, dataMutex is
// taken first.
constexpr auto kReopenDelay = std::chrono::milliseconds(1000);
constexpr auto kBufferWait = std::chrono::milliseconds(1000);
constexpr auto kRetryPause = std::chrono::milliseconds(5);
}  // namespace

WaveAudioSink::WaveAudioSink()
    : TraceUser("WaveAudioSink", "WaveAudioSink"), buffers_(new uint8_t[kMaxFrames * kBufferCapacity]()) {
  ReadTraceLevel();
}

WaveAudioSink::~WaveAudioSink() {
  // The thread has to end first, since it works with the device and buffers that go away here; a
  // sink that is still running afterwards is then stopped.
  EndSinkThread();
  if (bRunning) SinkStopped();
}

int WaveAudioSink::SetBufferSize(int32_t bytes) {
  if (bytes <= 0) return -10;
  buffer_size_ = std::min(bytes, kBufferCapacity);
  return 0;
}

void WaveAudioSink::SetNumFrames(int frames) { num_frames_ = std::clamp(frames, 1, kMaxFrames); }

void WaveAudioSink::OnDevice(platform::WaveMessage message, platform::WaveHeader* header) {
  if (message == platform::WaveMessage::kData && header) {
    // buffer_length still holds the byte count RenderAudioSamples added before the write, so the
    // two cancel out exactly.
    queued_bytes_ -= static_cast<int32_t>(header->buffer_length);
    size_t free_count;
    {
      Lock lock(freeBuffersMutex);
      free_.push_back(header);
      free_count = free_.size();
    }
    // The playout thread refills in pairs: woken for every other buffer
    // played, with the rest of the queue still playing meanwhile. A
    // wake-up per frame costs more than the work it wakes for.
    if (free_count < static_cast<size_t>(wake_at_free_.load(std::memory_order_relaxed))) return;
  }
  if (message != platform::WaveMessage::kOpen) dataEvent.Set();
}

int32_t WaveAudioSink::QueuedMs() const {
  // 16-bit samples at 8 kHz: 16 bytes a millisecond.
  return std::max(queued_bytes_.load(), 0) / 16;
}

int WaveAudioSink::BeginAudioRender() {
  {
    Lock lock(freeBuffersMutex);
    free_.clear();
  }
  queued_bytes_ = 0;
  // With a single buffer the threshold must drop to 1: the free list could never reach 2, and no
  // returned buffer would wake the playout thread.
  wake_at_free_ = std::min(kRefillBatch, num_frames_);
  int result = 0;
  auto callback = [this](platform::WaveMessage m, platform::WaveHeader* h) { OnDevice(m, h); };
  auto device = platform::WaveDevice::Open(platform::WaveDirection::kPlayout, device_id_,
                                           platform::kVoicePcmFormat, callback, &result);
  if (!device) {
    // The pause comes before dataMutex is taken, so SetVolume is not held up by it.
    std::this_thread::sleep_for(kReopenDelay);
    device = platform::WaveDevice::Open(platform::WaveDirection::kPlayout, device_id_,
                                        platform::kVoicePcmFormat, callback, &result);
    if (!device) return -10;
  }
  Lock lock(dataMutex);
  device_ = std::move(device);
  int last = 0;
  for (int i = 0; i < num_frames_; ++i) {
    platform::WaveHeader& h = headers_[static_cast<size_t>(i)];
    h = platform::WaveHeader();
    h.data = buffers_.get() + i * kBufferCapacity;
    h.buffer_length = static_cast<uint32_t>(buffer_size_);
    h.user = static_cast<uintptr_t>(i);
    last = device_->Prepare(&h);
    // A header that could not be prepared stays off the free list and is therefore never written.
    if (last == platform::kWaveOk) {
      Lock free(freeBuffersMutex);
      free_.push_back(&h);
    }
  }
  return last;
}

int WaveAudioSink::EndAudioRender() {
  Lock lock(dataMutex);
  // Having no device is not an error: the start methods also call this after a failed open.
  if (!device_) return 0;
  // Read while the device still exists, because its count goes away with it.
  device_underruns_ += device_->backend()->xruns();
  if (device_->Reset() != platform::kWaveOk) return -10;
  for (int i = 0; i < num_frames_; ++i) device_->Unprepare(&headers_[static_cast<size_t>(i)]);
  int r = device_->Close();
  device_.reset();
  return r == platform::kWaveOk ? 0 : -30;
}

platform::WaveHeader* WaveAudioSink::GetBuffer() {
  if (!bRunning) return nullptr;
  // Bounded: a stalled device gives up the turn after a second, and the
  // playout thread sees its stop request before trying again. A wake-up
  // left over from an earlier buffer only means looking once more.
  auto deadline = std::chrono::steady_clock::now() + kBufferWait;
  for (;;) {
    {
      Lock lock(freeBuffersMutex);
      // The list is checked before the deadline and the stop request, so a buffer that is already
      // free is handed out in any case.
      if (!free_.empty()) {
        platform::WaveHeader* h = free_.front();
        free_.pop_front();
        return h;
      }
    }
    auto now = std::chrono::steady_clock::now();
    if (now >= deadline || !bRunning || (sink_thread_running() && sink_stop_requested())) return nullptr;
    // The cast rounds down, so 0.4 ms left would become a wait of 0 and the loop would spin; the
    // extra millisecond prevents that.
    dataEvent.WaitFor(std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now) +
                      std::chrono::milliseconds(1));
  }
}

int WaveAudioSink::RenderAudioSamples(InputList& inputs) {
  if (inputs.empty()) {
    // Without the pause, a caller that repeats the call while there is no input would spin.
    std::this_thread::sleep_for(kRetryPause);
    return 0;
  }
  AudioSample* s = inputs.front().first.get();
  if (!s) return 0;
  const uint64_t asked = platform::MonotonicMillis();
  platform::WaveHeader* h = GetBuffer();
  const uint64_t waited = platform::MonotonicMillis() - asked;
  if (waited > longest_buffer_wait_ms_.load()) longest_buffer_wait_ms_ = waited;
  if (!h) {
    std::this_thread::sleep_for(kRetryPause);
    return -10;
  }
  int32_t bytes;
  if (s->DataSize > 0) {
    // A sample longer than the buffer is cut, and the rest is not carried over to the next one.
    bytes = std::min({buffer_size_, s->DataSize, AudioSample::kCapacity});
    std::memcpy(h->data, s->data(), static_cast<size_t>(bytes));
  } else {
    // A silence sample has a duration but no data, so zeros are written for that time, up to one
    // buffer. A negative length counts as 0.
    bytes = std::min(buffer_size_, std::max(s->BytesFor(s->silenceDuration), 0));
    std::memset(h->data, 0, static_cast<size_t>(bytes));
  }
  // Held from the device check through the write, so that EndAudioRender cannot close the device
  // in between.
  Lock lock(dataMutex);
  h->buffer_length = static_cast<uint32_t>(bytes);
  // Counted before the device may hand it back.
  queued_bytes_ += bytes;
  if (bytes <= 0 || !device_ || device_->Write(h) != platform::kWaveOk) {
    queued_bytes_ -= bytes;
    Lock free(freeBuffersMutex);
    // The device did not take this header and will not hand it back; unless it returns to the free
    // list here, the cycle loses it for good.
    free_.push_back(h);
  }
  return 0;
}

int WaveAudioSink::SinkThreadStarted() {
  Lock lock(filterMutex);
  if (BeginAudioRender() != 0) {
    EndAudioRender();
    return -10;
  }
  // Set only once the buffers are ready, since GetBuffer refuses to hand any out before.
  bRunning = true;
  return 0;
}

int WaveAudioSink::SinkStarted() {
  Lock lock(filterMutex);
  if (bRunning) return -10;
  if (BeginAudioRender() != 0) {
    EndAudioRender();
    return -20;
  }
  bRunning = true;
  return 0;
}

int WaveAudioSink::SinkThreadStopped() {
  Lock lock(filterMutex);
  if (!bRunning) return -10;
  // Cleared before the device closes, so that a GetBuffer still waiting gives up the next time it
  // looks.
  bRunning = false;
  if (EndAudioRender() != 0) return -20;
  return 0;
}

int WaveAudioSink::SinkStopped() { return SinkThreadStopped(); }

int WaveAudioSink::SetVolume(uint32_t volume) {
  if (volume > 100) volume = 100;
  Lock lock(dataMutex);
  // The 16-bit level is copied into both halves of the word: 50 gives 32767 (0x7FFF) and so
  // 0x7FFF7FFF, and 100 gives 0xFFFFFFFF, which just fits.
  if (bRunning && device_) device_->SetVolume((volume * 65535u / 100u) * 0x10001u);
  return 0;
}

}  // namespace audio
