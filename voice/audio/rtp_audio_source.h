// RTPAudioSource: the head of the receive chain. Each pushed RTP packet is
// validated and becomes one sample stamped with its payload's format;
// GenericRTP2PCMDecoder decodes G.711 by each packet's payload type.
#ifndef QUORVANE_VOICE_AUDIO_RTP_AUDIO_SOURCE_H_
#define QUORVANE_VOICE_AUDIO_RTP_AUDIO_SOURCE_H_

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "voice/audio/audio_codec.h"
#include "voice/audio/audio_stage.h"
#include "voice/audio/receive_gate.h"

namespace audio {

// The adapter's hook object; while one is set the source opens no sockets.
class ReceiveHook {
 public:
  virtual ~ReceiveHook() = default;
};

class RTPAudioSource : public AudioSource {
 public:
  RTPAudioSource();
  ~RTPAudioSource() override;

  int SourceStarted() override;
  int SourceStopped() override;
  int GenerateDataFrom(SampleRef* out, const uint8_t* bytes, int32_t length) override;
  int PushData(const uint8_t* bytes, int32_t length) override;
  // The jitter buffer's target (JitterBufferTime): how much a stream begun
  // in a pause must hold before it takes the call (see ReceiveGate).
  void SetJitterTarget(int32_t ms);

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
  // Whether the stream holds the call or may take it back at once (see
  // ReceiveGate::MayPlayAgain). On the pushing thread only; takes no lock.
  bool MayPlayAgain(uint32_t ssrc) const { return gate_.MayPlayAgain(ssrc); }
  // The receive gate's clock (milliseconds, monotonic); tests set their
  // own.
  void SetClockForTesting(std::function<uint64_t()> clock);

  // The format a payload type implies, or -1 for a rejected type.
  static int FormatIndexFor(uint8_t payload_type, int32_t payload_length);

 private:
  int PrepareSource();
  // Validates a packet and finds the format its payload type implies.
  int Parse(const uint8_t* bytes, int32_t length, std::unique_ptr<RTPPacket>* packet, int* format);
  int MakeSample(const RTPPacket& packet, int format, SampleRef* out);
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
  uint64_t given_up_counted_ = 0;  // the gate's given_up() in foreign_dropped_
  std::atomic<int32_t> jitter_target_ms_{100};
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
