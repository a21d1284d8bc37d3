// RTPAudioSource: the head of the receive chain. Each pushed RTP packet is
// validated and becomes one sample stamped with its payload's format;
// GenericRTP2PCMDecoder decodes G.711 by each packet's payload type.
#ifndef QUORVANE_VOICE_AUDIO_RTP_AUDIO_SOURCE_H_
#define QUORVANE_VOICE_AUDIO_RTP_AUDIO_SOURCE_H_

#include <atomic>
#include <cstdint>
#include <mutex>

#include "voice/audio/audio_codec.h"
#include "voice/audio/audio_stage.h"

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

  void SetReceiveHook(ReceiveHook* hook);
  int SetReceivePort(uint16_t port);
  int UnprepareSource();
  uint16_t bound_receive_port() const;
  bool has_sockets() const;
  // Valid RTP packets taken since the source was made.
  uint64_t packets_received() const { return packets_received_.load(); }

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
