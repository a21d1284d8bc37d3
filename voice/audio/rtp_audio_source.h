// RTPAudioSource: the head of the receive chain. Each pushed RTP packet is
// validated and becomes one sample stamped with its payload's format;
// GenericRTP2PCMDecoder decodes G.711 by each packet's payload type.
#ifndef QUORVANE_VOICE_AUDIO_RTP_AUDIO_SOURCE_H_
#define QUORVANE_VOICE_AUDIO_RTP_AUDIO_SOURCE_H_

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <vector>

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
// here, before decoding, for every codec.
//
// The peer sends on one SSRC at a time, and only while it has something to
// send: through a pause its voice-activity detector hears, or while it is
// muted, nothing comes. So the holder's silence alone never hands the call
// over. A new SSRC takes the call only where the peer plainly restarted its
// stream (a mute lifted, its path restarted), and the sign taken for that
// is twofold:
// - the new stream began after the holder's last packet (within
//   kOverlapGraceMs, for the two streams' packets crossing on the way): a
//   sender heard while the holder still sent is another sender, whatever it
//   does later, and stays refused for as long as the holder holds the call;
// - the holder has since been silent for kRestartSilenceMs, longer than a
//   pause between phrases that a detector lets through.
// Should the former holder send again after all (it only paused), it takes
// the call back at once and the sender that took it is refused from then
// on. What is left to a stranger is a stream that begins inside a pause of
// the peer longer than kRestartSilenceMs: it plays until the peer's next
// word. (A restarted peer's first words inside kRestartSilenceMs of its
// last packet are refused: the price of telling the two apart.)
class ReceiveGate {
 public:
  static constexpr uint64_t kRestartSilenceMs = 2000;
  static constexpr uint64_t kOverlapGraceMs = 60;
  // Other senders remembered; beyond, the one heard from longest ago is
  // forgotten (and taken as new should it come again).
  static constexpr size_t kMaxStrangers = 8;
  enum class Verdict { kPass, kDuplicate, kForeign };

  Verdict Admit(uint32_t ssrc, uint16_t sequence, uint64_t now_ms);
  void Reset();

 private:
  struct Stranger {
    uint32_t ssrc;
    uint64_t first_ms;  // its first packet while the holder held the call
    uint64_t last_ms;
    bool refused;  // took the call once and gave it back
  };
  void Hold(uint32_t ssrc, uint16_t sequence, uint64_t now_ms);
  bool IsRepeat(uint16_t sequence);
  Stranger& Remember(uint32_t ssrc, uint64_t now_ms);
  void Forget(uint32_t ssrc);

  bool holding_ = false;
  uint32_t ssrc_ = 0;
  uint64_t last_ms_ = 0;  // the holder's last packet
  uint16_t highest_ = 0;
  // Bit i: packet |highest_| - i arrived. Older packets are left to the
  // jitter buffer, which drops them as late.
  uint64_t seen_ = 0;
  // The holder before a restart, which takes the call back when it sends
  // on where it stopped.
  bool has_former_ = false;
  uint32_t former_ssrc_ = 0;
  uint16_t former_highest_ = 0;
  std::vector<Stranger> strangers_;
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
  // The clock of the restart rule (milliseconds, monotonic); tests set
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
