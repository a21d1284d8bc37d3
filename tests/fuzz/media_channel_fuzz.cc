// RTP sequences a peer could send (reordered, lost, duplicated, sequence
// numbers and timestamps wrapping, payload types and senders switching)
// through the media channel into the audio engine's jitter buffer, pulled
// by the engine's own playout thread. The playout device swallows what it
// gets, a buffer a millisecond, so that the buffer is pulled often while the
// input is read; playout runs for the length of each input.
#include <stdlib.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/wave_device.h"
#include "voice/win_rtp_media_channel.h"
#include "voice/win_rtp_media_engine.h"

namespace {

// A device that takes a buffer a millisecond and hears nothing. Stopping
// playout interrupts it at once, as the real devices do, so that a codec
// switch in an input costs no wait for the device.
class NullBackend : public platform::WaveBackend {
 public:
  int32_t Read(uint8_t* data, uint32_t length) override {
    std::memset(data, 0, length);
    return static_cast<int32_t>(length);
  }
  int32_t Write(const uint8_t*, uint32_t length) override {
    std::unique_lock<std::mutex> lock(mutex_);
    if (wake_.wait_for(lock, std::chrono::milliseconds(1), [&] { return interrupted_; })) return -1;
    return static_cast<int32_t>(length);
  }
  void Interrupt() override {
    std::lock_guard<std::mutex> lock(mutex_);
    interrupted_ = true;
    wake_.notify_all();
  }
  void Resume() override {
    std::lock_guard<std::mutex> lock(mutex_);
    interrupted_ = false;
  }

 private:
  std::mutex mutex_;
  std::condition_variable wake_;
  bool interrupted_ = false;
};

struct Call {
  Call() {
    platform::SetWaveBackendFactoryForTesting(
        [](platform::WaveDirection, int, int* result) -> std::unique_ptr<platform::WaveBackend> {
          *result = platform::kWaveOk;
          return std::make_unique<NullBackend>();
        });
    engine.Init();
    channel.reset(static_cast<cricket::WinRTPMediaChannel*>(engine.CreateChannel()));
    channel->SetCodecs({cricket::Codec(0, "PCMU", 8000, 64000, 1, 0)});
  }
  cricket::WinRTPMediaEngine engine;
  std::unique_ptr<cricket::WinRTPMediaChannel> channel;
};

// Reads the input a byte at a time; zeros once it runs out.
struct Input {
  const uint8_t* data;
  size_t size;
  size_t at = 0;
  uint8_t Byte() { return at < size ? data[at++] : 0; }
  uint16_t Word() { return static_cast<uint16_t>(Byte() << 8 | Byte()); }
  bool done() const { return at >= size; }
};

constexpr uint8_t kPayloadTypes[] = {0, 8, 98, 13, 102, 18, 127};

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // The engine reads its settings: keep them out of the user's own folder.
  static char folder[] = "/tmp/quorvane-fuzz-XXXXXX";
  if (mkdtemp(folder)) setenv("QUORVANE_HOME", folder, 1);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Call* call = new Call();
  call->channel->SetPlayout(true);
  Input in{data, size};
  // Start near the wrap of both counters so that short inputs cross it.
  uint16_t seq = static_cast<uint16_t>(0xFFF0 + in.Byte() % 32);
  uint32_t ts = 0xFFFFF000u + in.Byte() * 160u;
  std::vector<std::vector<uint8_t>> sent;
  while (!in.done() && sent.size() < 256) {
    const uint8_t op = in.Byte();
    std::vector<uint8_t> packet;
    switch (op % 6) {
      case 0:  // the previous packet again
        if (!sent.empty()) packet = sent.back();
        break;
      case 1:  // an earlier one, late
        if (!sent.empty()) packet = sent[in.Byte() % sent.size()];
        break;
      case 2:  // lost: numbers and time move on
        ++seq;
        ts += 160;
        continue;
      default: {
        const uint8_t pt = kPayloadTypes[in.Byte() % sizeof(kPayloadTypes)];
        const bool marker = op & 0x80;
        const size_t payload = (op & 0x40) ? in.Byte() : 160;
        const uint32_t ssrc = 0x1000 + (op & 0x30);
        ts += (op & 0x08) ? in.Word() : 160;  // a pause, or a jump
        packet.resize(12 + payload, 0xFF);
        packet[0] = 0x80;
        packet[1] = static_cast<uint8_t>(pt | (marker ? 0x80 : 0));
        packet[2] = static_cast<uint8_t>(seq >> 8);
        packet[3] = static_cast<uint8_t>(seq);
        for (int i = 0; i < 4; ++i) packet[4 + i] = static_cast<uint8_t>(ts >> (24 - 8 * i));
        for (int i = 0; i < 4; ++i) packet[8 + i] = static_cast<uint8_t>(ssrc >> (24 - 8 * i));
        for (size_t i = 12; i < packet.size(); ++i) packet[i] = in.Byte();
        ++seq;
        sent.push_back(packet);
        break;
      }
    }
    if (packet.empty()) continue;
    // An exact-size copy, so that any read past the datagram is caught;
    // now and then cut short, even below a whole header.
    const size_t length = (op & 0x04) ? packet.size() % 16 : packet.size();
    std::unique_ptr<uint8_t[]> copy(new uint8_t[length ? length : 1]);
    std::memcpy(copy.get(), packet.data(), length);
    call->channel->OnPacketReceived(copy.get(), static_cast<int>(length));
  }
  // Playout stops, its threads gone, before the input ends: the leak check
  // that follows an input cannot see a thread being started. Back to mu-law
  // for the next input, its streams gone.
  call->channel->SetPlayout(false);
  call->channel->SetCodecByName(cricket::Codec(0, "PCMU", 8000, 64000, 1, 0));
  call->engine.audio_engine()->jitter_buffer()->Clear();
  return 0;
}
