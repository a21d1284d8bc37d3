// RTPAudioSource: the head of the receive chain. Each pushed RTP packet is
// validated and becomes one sample stamped with its payload's format;
// GenericRTP2PCMDecoder decodes G.711 by each packet's payload type.
#ifndef QUORVANE_VOICE_AUDIO_RTP_AUDIO_SOURCE_H_
#define QUORVANE_VOICE_AUDIO_RTP_AUDIO_SOURCE_H_

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>

#include "voice/audio/audio_codec.h"
#include "voice/audio/audio_stage.h"

namespace audio {

// The adapter's hook object; while one is set the source opens no sockets.
class ReceiveHook {
 public:
  virtual ~ReceiveHook() = default;
};

// Which received packets reach the decoder: one sender's stream at a time,
// each of its packets once. A decoder with state (Speex) garbles what follows
// a duplicate or another sender's packet it decodes, so both are kept out
// here, before decoding, for every codec. The stream that holds the call
// keeps it while it sends; another sender takes over only once the holder
// has been silent for kTakeoverSilenceMs.
class ReceiveGate {
 public:
  static constexpr uint64_t kTakeoverSilenceMs = 400;
  enum class Verdict { kPass, kDuplicate, kForeign };

  Verdict Admit(uint32_t ssrc, uint16_t sequence, uint64_t now_ms);
  void Reset() { holding_ = false; }

 private:
  bool IsRepeat(uint16_t sequence);

  bool holding_ = false;
  uint32_t ssrc_ = 0;
  uint64_t last_ms_ = 0;
  uint16_t highest_ = 0;
  // Bit i: packet |highest_| - i arrived. Older packets are left to the
  // jitter buffer, which drops them as late.
  uint64_t seen_ = 0;
};

class RTPAudioSource : public AudioSource {
 public:
  RTPAudioSource();
  ~RTPAudioSource() override;

  int SourceStarted() override;
  int SourceStopped() override;
  int GenerateDataFrom(SampleRef* out, const uint8_t* bytes, int32_t length) override;

  void SetReceiveHook(ReceiveHook* hook);
  int SetReceivePort(uint16_t port);
  int UnprepareSource();
  uint16_t bound_receive_port() const;
  bool has_sockets() const;
  // Valid RTP packets taken since the source was made.
  uint64_t packets_received() const { return packets_received_.load(); }
  // Packets kept from the decoder: seen before, or from a sender other
  // than the one holding the call.
  uint64_t duplicates_dropped() const { return duplicates_dropped_.load(); }
  uint64_t foreign_dropped() const { return foreign_dropped_.load(); }
  // The clock of the takeover rule (milliseconds, monotonic); tests set
  // their own.
  void SetClockForTesting(std::function<uint64_t()> clock);

  // The format a payload type implies, or -1 for a rejected type.
  static int FormatIndexFor(uint8_t payload_type, int32_t payload_length);

 private:
  int PrepareSource();
  void CreateSockets();
  int CloseSockets();
  int BindSocketToPort(int socket, uint16_t port);

  int rtp_socket_ = -1;
  int rtcp_socket_ = -1;
  ReceiveHook* hook_ = nullptr;
  uint16_t receive_port_ = 0;
  uint16_t bound_receive_port_ = 0;
  bool stopped_ = true;
  bool running_ = false;
  std::atomic<uint64_t> packets_received_{0};
  std::atomic<uint64_t> duplicates_dropped_{0};
  std::atomic<uint64_t> foreign_dropped_{0};
  ReceiveGate gate_;  // touched by the pushing thread only, and at start
  std::function<uint64_t()> clock_;
  mutable std::recursive_mutex filterMutex;
};

class GenericRTP2PCMDecoder : public AudioTransformer {
 public:
  GenericRTP2PCMDecoder();
  ~GenericRTP2PCMDecoder() override;

  int TransformAudioSamples(InputList& inputs, SampleRef* out) override;
  int TransformStopped() override;

 private:
  G711Codec codec_;
  int32_t last_payload_type_ = -1;
};

}  // namespace audio

#endif  // QUORVANE_VOICE_AUDIO_RTP_AUDIO_SOURCE_H_
