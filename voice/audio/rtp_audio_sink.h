// RTPAudioSink: the tail of the transmit chain. Each encoded sample becomes
// one RTP packet handed to the voice channel's network interface; a silence
// period starts with one comfort-noise packet and sends nothing after it.
#ifndef QUORVANE_VOICE_AUDIO_RTP_AUDIO_SINK_H_
#define QUORVANE_VOICE_AUDIO_RTP_AUDIO_SINK_H_

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>

#include "voice/audio/audio_stage.h"

namespace audio {

// What outgoing packets are handed to (the voice channel).
class NetworkInterface {
 public:
  virtual ~NetworkInterface() = default;
  virtual int SendPacket(const void* data, size_t length) = 0;
};

// The location through which the voice channel publishes its interface; the
// pointer in it changes while the engine's capture thread reads it.
using NetworkInterfaceLocation = std::atomic<NetworkInterface*>;

class RTPAudioSink : public AudioSink {
 public:
  // A header and a whole sample.
  static constexpr int kPacketBufferSize = RTPPacket::kHeaderSize + AudioSample::kCapacity;
  static constexpr uint8_t kComfortNoisePayloadType = 13;
  static constexpr uint8_t kComfortNoiseLevel = 100;

  RTPAudioSink();
  ~RTPAudioSink() override;

  int SinkThreadStarted() override;
  int SinkThreadStopped() override;
  int SinkStarted() override;
  int SinkStopped() override;
  int RenderAudioSamples(InputList& inputs) override;

  int SetTOS(uint32_t value);
  void SetDestination(NetworkInterfaceLocation* location);
  // Writes the transmit codec's label when the format changed; called when
  // the path starts, never from the capture thread.
  void AnnounceFormat(uint32_t format_tag);
  int CloseSocket() { return 0; }

  uint8_t tos() const;
  uint32_t ssrc() const;
  uint16_t sequence_number() const;
  uint32_t timestamp() const;
  // Packets handed to a network interface since the sink was made.
  uint64_t packets_sent() const { return packets_sent_.load(); }
  // The longest wait between two packets of one talk spurt, in ms.
  uint64_t longest_send_gap_ms() const { return longest_send_gap_ms_.load(); }
  // When it ended, in ms after the first packet.
  uint64_t longest_send_gap_at_ms() const { return longest_send_gap_at_ms_.load(); }

  // Payload type and label of a transmit format tag; false for a tag
  // outside the table (the label then names the tag).
  static bool PayloadTypeOf(uint32_t format_tag, uint8_t* payload_type, std::string* label);

 private:
  int PrepareSink();
  int UnprepareSink();
  int StartCommon();
  int StopCommon(bool clear_codec);
  // The packet for |sample| in |packet|; its length, or 0 for none.
  int32_t BuildPacket(const AudioSample* sample, uint8_t* packet);

  std::string destination_address_ = "127.0.0.1";
  uint16_t destination_port_ = 0;
  uint8_t tos_ = 0;
  uint32_t timestamp_ = 0;
  uint32_t ssrc_ = 0;
  uint16_t sequence_ = 0;
  bool running_ = false;
  bool silence_ = true;
  int64_t last_format_tag_ = -1;
  mutable std::recursive_mutex filterMutex;
  std::atomic<NetworkInterfaceLocation*> destination_{nullptr};
  std::atomic<uint64_t> packets_sent_{0};
  std::atomic<uint64_t> longest_send_gap_ms_{0};
  std::atomic<uint64_t> longest_send_gap_at_ms_{0};
  uint64_t last_send_ms_ = 0;  // capture thread only
  uint64_t first_send_ms_ = 0;
};

}  // namespace audio

#endif  // QUORVANE_VOICE_AUDIO_RTP_AUDIO_SINK_H_
