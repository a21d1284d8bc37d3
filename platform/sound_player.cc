// WAV decoding to the devices' format and the sound thread.
#include "platform/sound_player.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <utility>

namespace platform {
namespace {

// The back ends take 16-bit mono at 8 kHz.
constexpr uint32_t kDeviceRate = 8000;
// Written per call: short enough that Stop is heard at once.
constexpr size_t kChunkSamples = 160;
// A sound file is a short clip; a larger one is refused, not read whole.
constexpr long kMaxFileBytes = 64L * 1024 * 1024;
// Both tags are accepted because the extensible header begins with the same 16 bytes of fields as
// the plain one.
constexpr uint16_t kFormatPcm = 1;
constexpr uint16_t kFormatExtensible = 0xFFFE;

// WAV fields are little-endian. Putting them together byte by byte works at odd addresses and on a
// host of either byte order.
uint16_t Le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
uint32_t Le32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
         (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

// The size is learned by seeking to the end, and it is checked before the buffer is allocated.
// Empty files, files over the limit and short reads all fail; after a short read |bytes| is
// already resized, so its content counts only on true.
bool ReadWhole(const std::string& path, std::vector<uint8_t>* bytes) {
  FILE* f = fopen(path.c_str(), "rbe");
  if (!f) return false;
  bool ok = fseek(f, 0, SEEK_END) == 0;
  const long size = ok ? ftell(f) : -1;
  ok = ok && size > 0 && size <= kMaxFileBytes && fseek(f, 0, SEEK_SET) == 0;
  if (ok) {
    bytes->resize(static_cast<size_t>(size));
    ok = fread(bytes->data(), 1, bytes->size(), f) == bytes->size();
  }
  fclose(f);
  return ok;
}

struct PcmFormat {
  uint16_t channels = 0;
  uint32_t rate = 0;
  uint16_t bits = 0;
};

// Mono 16-bit samples at the file's own rate.
bool DecodeFrames(const PcmFormat& format, const uint8_t* data, size_t length,
                  std::vector<int16_t>* mono) {
  // The caller must have checked the format: zero channels, or fewer than 8 bits, would make this
  // divisor zero. Stereo 16-bit gives 2 * 2 = 4 bytes per frame, and an incomplete frame at the
  // end is dropped.
  const size_t frame = static_cast<size_t>(format.channels) * (format.bits / 8);
  const size_t frames = length / frame;
  mono->resize(frames);
  for (size_t i = 0; i < frames; ++i) {
    int32_t sum = 0;
    for (uint16_t c = 0; c < format.channels; ++c) {
      const uint8_t* p = data + i * frame + c * (format.bits / 8);
      // 8-bit WAV samples are unsigned with silence at 128, so 0 becomes -32768 and 255 becomes
      // 32512. The channels are summed in 32 bits and then averaged, which keeps the result within
      // 16 bits.
      sum += format.bits == 8 ? (static_cast<int32_t>(p[0]) - 128) << 8
                              : static_cast<int16_t>(Le16(p));
    }
    (*mono)[i] = static_cast<int16_t>(sum / format.channels);
  }
  return frames > 0;
}

// Linear interpolation is plenty for alert sounds.
std::vector<int16_t> Resample(const std::vector<int16_t>& in, uint32_t from) {
  if (from == kDeviceRate) return in;
  // The product is taken in 64 bits so that a long clip cannot overflow it. Five samples at 16000
  // Hz give 5 * 8000 / 16000 = 2.
  const size_t out_count = static_cast<size_t>(static_cast<uint64_t>(in.size()) * kDeviceRate / from);
  std::vector<int16_t> out(out_count);
  for (size_t i = 0; i < out_count; ++i) {
    // From 4000 Hz, output 1 lies at position 0.5, halfway between inputs 0 and 1.
    const double position = static_cast<double>(i) * from / kDeviceRate;
    const size_t left = static_cast<size_t>(position);
    const double weight = position - static_cast<double>(left);
    const int16_t a = in[left];
    // The last input sample has no right neighbour and is held.
    const int16_t b = left + 1 < in.size() ? in[left + 1] : a;
    out[i] = static_cast<int16_t>(a + (b - a) * weight);
  }
  return out;
}

}  // namespace

bool ReadWaveFileAsVoicePcm(const std::string& path, std::vector<int16_t>* samples) {
  samples->clear();
  std::vector<uint8_t> bytes;
  if (!ReadWhole(path, &bytes) || bytes.size() < 12) return false;
  if (std::memcmp(bytes.data(), "RIFF", 4) != 0 || std::memcmp(bytes.data() + 8, "WAVE", 4) != 0) {
    return false;
  }
  PcmFormat format;
  bool have_format = false;
  size_t at = 12;
  // Walks the chunks, each with a 4-byte name and a 4-byte size before its body. Unknown chunks
  // are skipped, and the first data chunk ends the walk.
  while (at + 8 <= bytes.size()) {
    const uint8_t* chunk = bytes.data() + at;
    const size_t size = Le32(chunk + 4);
    const size_t body = at + 8;
    const size_t available = bytes.size() - body;
    if (std::memcmp(chunk, "fmt ", 4) == 0) {
      // The fields below reach up to chunk + 23, the last of the 16 body bytes required here.
      if (size < 16 || size > available) return false;
      const uint16_t tag = Le16(chunk + 8);
      format.channels = Le16(chunk + 10);
      format.rate = Le32(chunk + 12);
      format.bits = Le16(chunk + 22);
      if (tag != kFormatPcm && tag != kFormatExtensible) return false;
      // These limits also protect the divisions in DecodeFrames and Resample.
      if (format.channels < 1 || format.channels > 8 || format.rate < 1000 ||
          format.rate > 384000 || (format.bits != 8 && format.bits != 16)) {
        return false;
      }
      have_format = true;
    } else if (std::memcmp(chunk, "data", 4) == 0) {
      // Samples cannot be interpreted before their format is known, so "fmt " has to come first.
      if (!have_format) return false;
      // A writer that never finished its header leaves the size too large:
      // what is there is played.
      std::vector<int16_t> mono;
      if (!DecodeFrames(format, chunk + 8, size < available ? size : available, &mono)) {
        return false;
      }
      *samples = Resample(mono, format.rate);
      // A very short clip can resample to nothing: one sample at 16000 Hz gives none. Run relies
      // on never getting an empty clip.
      return !samples->empty();
    }
    // Chunks are padded to an even length.
    if (size > available) return false;
    // A 5-byte body advances by 8 + 5 + 1 = 14. The size was checked first, so the sum stays near
    // the file's end at most.
    at = body + size + (size & 1);
  }
  return false;
}

std::string SoundFileBesideExecutable(const std::string& executable_path,
                                      const std::string& suffix) {
  if (executable_path.empty()) return std::string();
  std::string base = executable_path;
  constexpr char kExe[] = ".exe";
  constexpr size_t kExeLength = sizeof(kExe) - 1;
  // The match is case-sensitive and only at the end: "/opt/q/quorvane.exe" with "_phone.wav" gives
  // "/opt/q/quorvane_phone.wav".
  if (base.size() >= kExeLength && base.compare(base.size() - kExeLength, kExeLength, kExe) == 0) {
    base.resize(base.size() - kExeLength);
  }
  return base + suffix;
}

SoundPlayer::SoundPlayer(BackendFactory factory) : factory_(std::move(factory)) {}

SoundPlayer::~SoundPlayer() { Stop(); }

bool SoundPlayer::Play(const std::string& path, bool loop) {
  // Besides silencing the old sound, this joins a thread that ended by itself; assigning to
  // |thread_| while it is still joinable would terminate the program.
  Stop();
  std::vector<int16_t> samples;
  if (!ReadWaveFileAsVoicePcm(path, &samples)) return false;
  std::unique_ptr<WaveBackend> backend;
  if (factory_) {
    backend = factory_();
  } else {
    int result = kWaveOk;
    backend = CreateWaveBackend(WaveDirection::kPlayout, 0, &result);
  }
  if (!backend) return false;
  // Held until |thread_| is assigned, so the new thread waits at its first look at |stop_|. The
  // flag must be reset here because Stop leaves it set.
  std::lock_guard<std::mutex> lock(mutex_);
  stop_ = false;
  playing_ = backend.get();
  active_ = true;
  thread_ = std::thread([this, owned = std::move(backend), pcm = std::move(samples), loop]() mutable {
    Run(owned.get(), std::move(pcm), loop);
    {
      // Cleared before the device is destroyed, so that Stop cannot interrupt a dead object. The
      // closing itself runs without the lock, as it may take a while.
      std::lock_guard<std::mutex> done(mutex_);
      playing_ = nullptr;
    }
    // Closing the device (a file back end finishes its file here, a sound
    // card plays out what it still holds): the sound has ended only then.
    owned.reset();
    std::lock_guard<std::mutex> closed(mutex_);
    active_ = false;
  });
  return true;
}

// Plays 160 samples (20 ms) per write, so 400 samples go out as 160, 160 and 80. |samples| must
// not be empty, or a looping sound would spin without ever seeing |stop_|.
void SoundPlayer::Run(WaveBackend* backend, std::vector<int16_t> samples, bool loop) {
  do {
    for (size_t at = 0; at < samples.size(); at += kChunkSamples) {
      {
        // Released before the write, so that Stop can get the lock while the device blocks.
        std::lock_guard<std::mutex> lock(mutex_);
        if (stop_) return;
      }
      const size_t count = std::min(kChunkSamples, samples.size() - at);
      const auto* data = reinterpret_cast<const uint8_t*>(samples.data() + at);
      if (backend->Write(data, static_cast<uint32_t>(count * sizeof(int16_t))) < 0) return;
    }
  } while (loop);
}

void SoundPlayer::Stop() {
  std::thread ending;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stop_ = true;
    if (playing_) playing_->Interrupt();
    ending = std::move(thread_);
  }
  // Joined without the lock, because the ending thread needs it to clear |playing_| and |active_|.
  // With nothing started, or on a second call, there is no thread to join.
  if (ending.joinable()) ending.join();
}

bool SoundPlayer::IsPlaying() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return active_;
}

}  // namespace platform
