// The device thread between a waveform device's buffer queue and its back end.
#include "platform/wave_device.h"

#include <chrono>
#include <cstring>

namespace platform {

namespace {

// Bound on how long Reset waits for a back end to give up a blocked call.
constexpr auto kInterruptBound = std::chrono::seconds(2);
// How often an idle device thread looks again without being woken.
constexpr auto kIdlePoll = std::chrono::milliseconds(50);
// Pause after a back end failure, so that a device failing at once does not keep its caller
// spinning.
constexpr auto kFailurePause = std::chrono::milliseconds(20);

std::mutex factory_mutex;
WaveBackendFactory& Factory() {
  static WaveBackendFactory factory;
  return factory;
}

// The average byte rate and the extra size are not compared, so a format that differs only in
// those passes.
bool IsVoicePcm(const WaveFormat& f) {
  return f.format_tag == kVoicePcmFormat.format_tag && f.channels == 1 &&
         f.samples_per_sec == 8000 && f.bits_per_sample == 16 && f.block_align == 2;
}

}  // namespace

std::unique_ptr<WaveBackend> CreateAlsaWaveBackend(WaveDirection direction, int* result);
std::unique_ptr<WaveBackend> CreateFileWaveBackend(WaveDirection direction, int* result);

void SetWaveBackendFactoryForTesting(WaveBackendFactory factory) {
  std::lock_guard<std::mutex> lock(factory_mutex);
  Factory() = std::move(factory);
}

std::unique_ptr<WaveBackend> CreateWaveBackend(WaveDirection direction, int device_id,
                                               int* result) {
  {
    // The lock is held while an installed factory runs, so the factory must not call back into
    // these two functions.
    std::lock_guard<std::mutex> lock(factory_mutex);
    if (Factory()) return Factory()(direction, device_id, result);
  }
  const char* kind = getenv("QUORVANE_AUDIO_BACKEND");
  // Any value other than "file", or none at all, selects ALSA.
  if (kind && std::strcmp(kind, "file") == 0) return CreateFileWaveBackend(direction, result);
  return CreateAlsaWaveBackend(direction, result);
}

std::unique_ptr<WaveDevice> WaveDevice::Open(WaveDirection direction, int device_id,
                                             const WaveFormat& format, WaveCallback callback,
                                             int* result, bool caller_driven) {
  if (!IsVoicePcm(format)) {
    *result = kWaveBadFormat;
    return nullptr;
  }
  // Starts as kWaveOk so that a back end that fails without giving a reason can be recognised and
  // reported as kWaveBadDevice.
  int r = kWaveOk;
  auto backend = CreateWaveBackend(direction, device_id, &r);
  if (!backend) {
    *result = r == kWaveOk ? kWaveBadDevice : r;
    return nullptr;
  }
  return OpenWith(direction, std::move(backend), format, std::move(callback), result,
                  caller_driven);
}

std::unique_ptr<WaveDevice> WaveDevice::OpenWith(WaveDirection direction,
                                                 std::unique_ptr<WaveBackend> backend,
                                                 const WaveFormat& format, WaveCallback callback,
                                                 int* result, bool caller_driven) {
  if (!IsVoicePcm(format)) {
    *result = kWaveBadFormat;
    return nullptr;
  }
  std::unique_ptr<WaveDevice> device(
      new WaveDevice(direction, std::move(backend), std::move(callback)));
  // Has an effect on capture only; a playout device gets its thread whatever the caller asked for.
  device->caller_driven_ = caller_driven && direction == WaveDirection::kCapture;
  if (!device->caller_driven_) device->thread_ = std::thread([d = device.get()] { d->Run(); });
  // Runs on the opening thread. The caller has no device to queue on yet, so kOpen comes before
  // the first kData.
  if (device->callback_) device->callback_(WaveMessage::kOpen, nullptr);
  *result = kWaveOk;
  return device;
}

WaveDevice::WaveDevice(WaveDirection direction, std::unique_ptr<WaveBackend> backend,
                       WaveCallback callback)
    : direction_(direction), backend_(std::move(backend)), callback_(std::move(callback)) {}

WaveDevice::~WaveDevice() {
  // Close refuses while buffers are queued, so Reset has to empty the queue first. After an
  // earlier Close both return at once.
  Reset();
  Close();
  if (thread_.joinable()) thread_.join();
}

// Only marks the header. The queue stores a pointer to it, so header and data must stay valid
// until the buffer has been handed back.
int WaveDevice::Prepare(WaveHeader* header) {
  if (!header || !header->data || header->buffer_length == 0) return kWaveInvalidParameter;
  header->flags = (header->flags & ~kWaveHeaderDone) | kWaveHeaderPrepared;
  return kWaveOk;
}

int WaveDevice::Unprepare(WaveHeader* header) {
  if (!header) return kWaveInvalidParameter;
  // The in-queue flag is changed under this lock when a buffer completes, so it is read under it
  // as well.
  std::lock_guard<std::mutex> lock(mutex_);
  if (header->flags & kWaveHeaderInQueue) return kWaveStillPlaying;
  header->flags &= ~kWaveHeaderPrepared;
  return kWaveOk;
}

// Common path of AddBuffer and Write. The flags of a buffer run from 0x2 (prepared) to 0x12
// (queued) and to 0x3 when handed back; it can then be queued again without another Prepare. A
// header still in the queue is refused, so it cannot be in there twice.
int WaveDevice::Queue(WaveHeader* header) {
  if (!header) return kWaveInvalidParameter;
  if (!(header->flags & kWaveHeaderPrepared)) return kWaveUnprepared;
  bool wake = false;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (closed_) return kWaveInvalidHandle;
    if (header->flags & kWaveHeaderInQueue) return kWaveStillPlaying;
    header->flags = (header->flags & ~kWaveHeaderDone) | kWaveHeaderInQueue;
    header->bytes_recorded = 0;
    queue_.push_back(header);
    // Mostly the device thread is busy with the buffer before this one and
    // takes this one next without being told: a wake-up is a system call
    // per frame on the audio path.
    wake = device_thread_waiting_;
  }
  // Notified after the lock is released, so that the woken thread does not run straight into it.
  if (wake) cv_.notify_all();
  return kWaveOk;
}

int WaveDevice::AddBuffer(WaveHeader* header) {
  if (direction_ != WaveDirection::kCapture) return kWaveInvalidHandle;
  return Queue(header);
}

int WaveDevice::Write(WaveHeader* header) {
  if (direction_ != WaveDirection::kPlayout) return kWaveInvalidHandle;
  return Queue(header);
}

// Buffers may be queued before or after this call. Reset clears started_, so capture needs a new
// Start after each Reset.
int WaveDevice::Start() {
  if (direction_ != WaveDirection::kCapture) return kWaveInvalidHandle;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (closed_) return kWaveInvalidHandle;
    started_ = true;
  }
  cv_.notify_all();
  return kWaveOk;
}

int WaveDevice::MoveNext() {
  std::unique_lock<std::mutex> lock(mutex_);
  if (!caller_driven_ || closed_) return kWaveInvalidHandle;
  if (busy_ || queue_.empty() || !started_) return kWaveStillPlaying;
  // The buffer stays at the front of the queue during the read, so that a Reset finds it there and
  // returns it with the others.
  WaveHeader* header = queue_.front();
  busy_ = header;
  // The read may block, and Queue, Reset and Close need the lock meanwhile. busy_ keeps a second
  // caller out.
  lock.unlock();
  int32_t n = backend_->Read(header->data, header->buffer_length);
  lock.lock();
  busy_ = nullptr;
  if (reset_waiting_) cv_.notify_all();
  // Reset took the buffer back in the meantime (and told the callback).
  if (queue_.empty() || queue_.front() != header) return kWaveOk;
  if (n == -1) return kWaveStillPlaying;
  if (n < 0) {
    // A failing device is tried again a little later.
    cv_.wait_for(lock, kFailurePause);
    return kWaveError;
  }
  queue_.pop_front();
  // A short read still completes the buffer: 200 bytes into a buffer of 320 give bytes_recorded
  // 200.
  header->bytes_recorded = n > 0 ? static_cast<uint32_t>(n) : 0;
  header->flags = (header->flags & ~kWaveHeaderInQueue) | kWaveHeaderDone;
  // The callback runs unlocked because it may queue the buffer again, which takes the same lock.
  lock.unlock();
  if (callback_) callback_(WaveMessage::kData, header);
  return kWaveOk;
}

int WaveDevice::Reset() {
  std::deque<WaveHeader*> returned;
  {
    std::unique_lock<std::mutex> lock(mutex_);
    if (closed_) return kWaveInvalidHandle;
    if (direction_ == WaveDirection::kCapture) started_ = false;
    // Taking the whole queue under the lock is what tells a running read or write that its buffer
    // is gone: it finds another front, or none, and drops its result.
    returned.swap(queue_);
    if (busy_) {
      // Needed only while a call is under way. The wait below releases the lock, without which the
      // other thread could not clear busy_.
      backend_->Interrupt();
      // A back end that does not give up its call within the bound is left
      // behind: its buffer is returned anyway and its late result dropped.
      reset_waiting_ = true;
      cv_.wait_for(lock, kInterruptBound, [this] { return busy_ == nullptr; });
      reset_waiting_ = false;
      // Without this the back end would go on answering -1 to later reads and writes.
      backend_->Resume();
    }
  }
  // Handed back oldest first, on the calling thread and without the lock, so the callback may call
  // into the device.
  for (WaveHeader* h : returned) {
    h->flags = (h->flags & ~kWaveHeaderInQueue) | kWaveHeaderDone;
    if (callback_) callback_(WaveMessage::kData, h);
  }
  return kWaveOk;
}

// Goes through only once and only with an empty queue. A callback on the device thread must not
// call it, since a thread cannot join itself.
int WaveDevice::Close() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (closed_) return kWaveInvalidHandle;
    if (!queue_.empty()) return kWaveStillPlaying;
    closing_ = true;
    closed_ = true;
    // No Resume follows, because the device moves no more buffers after this.
    backend_->Interrupt();
  }
  cv_.notify_all();
  // Joined before kClose is sent, so that no callback from the device thread can come after it.
  if (thread_.joinable()) thread_.join();
  if (callback_) callback_(WaveMessage::kClose, nullptr);
  return kWaveOk;
}

int WaveDevice::SetVolume(uint32_t volume) {
  std::lock_guard<std::mutex> lock(mutex_);
  volume_ = volume;
  return kWaveOk;
}

int WaveDevice::SetInputLevel(uint32_t level, bool mute) {
  if (direction_ != WaveDirection::kCapture) return kWaveInvalidHandle;
  return backend_->SetInputLevel(level, mute);
}

// The flag is set under the lock that Queue holds while adding a buffer, so either the thread has
// seen the buffer before waiting or Queue sees it waiting and wakes it. Wake-up, timeout and a
// spurious return look alike, so the loop in Run checks its state again.
void WaveDevice::WaitForWork(std::unique_lock<std::mutex>& lock, std::chrono::milliseconds bound) {
  device_thread_waiting_ = true;
  cv_.wait_for(lock, bound);
  device_thread_waiting_ = false;
}

// The device thread's loop, which holds the lock except during blocking calls and callbacks.
// Playout moves buffers as soon as they are queued; capture also needs Start.
void WaveDevice::Run() {
  std::unique_lock<std::mutex> lock(mutex_);
  while (!closing_) {
    bool can_move = !queue_.empty() && (direction_ == WaveDirection::kPlayout || started_);
    if (!can_move) {
      if (direction_ == WaveDirection::kPlayout) {
        lock.unlock();
        backend_->Flush();
        lock.lock();
        // The lock was released for Flush, so a buffer or a Close may have come in; either is
        // dealt with before any silence is written.
        if (!queue_.empty() || closing_) continue;
        // A result of 0 writes silence now, 15 waits up to 15 ms for a buffer, and a negative one
        // falls through to the ordinary idle poll.
        int idle = backend_->IdleMillis();
        if (idle == 0) {
          lock.unlock();
          backend_->WriteIdle();
          lock.lock();
          continue;
        }
        if (idle > 0) {
          WaitForWork(lock, std::chrono::milliseconds(idle));
          continue;
        }
      }
      WaitForWork(lock, kIdlePoll);
      continue;
    }
    WaveHeader* header = queue_.front();
    // Tells Reset that a call is under way and has to be interrupted; the buffer itself stays
    // queued until the call has succeeded.
    busy_ = header;
    lock.unlock();
    int32_t n = direction_ == WaveDirection::kCapture
                    ? backend_->Read(header->data, header->buffer_length)
                    : backend_->Write(header->data, header->buffer_length);
    lock.lock();
    busy_ = nullptr;
    if (reset_waiting_) cv_.notify_all();
    // Reset or Close took the buffer back in the meantime.
    if (queue_.empty() || queue_.front() != header) continue;
    // An interrupted buffer that is still queued is tried again from its beginning, unless the
    // device is closing.
    if (n == -1) continue;
    if (n < 0) {
      // A failing device keeps its buffer and is tried again a little later.
      WaitForWork(lock, kFailurePause);
      continue;
    }
    // Removed and marked done before the callback, so that the callback can queue the same buffer
    // again.
    queue_.pop_front();
    header->bytes_recorded = n > 0 ? static_cast<uint32_t>(n) : 0;
    header->flags = (header->flags & ~kWaveHeaderInQueue) | kWaveHeaderDone;
    lock.unlock();
    if (callback_) callback_(WaveMessage::kData, header);
    lock.lock();
  }
}

}  // namespace platform
