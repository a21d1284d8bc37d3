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

namespace audio {

// The adapter's hook object; while one is set the source opens no sockets.
class ReceiveHook {
 public:
  virtual ~ReceiveHook() = default;
};

// Which received packets reach the decoder: one sender's stream at a time,
// each of its packets once. Another sender's packets never reach the
// decoder of the stream that plays (see DecoderStage), and the jitter
// buffer plays one stream; the gate decides which.
//
// The peer sends on one SSRC at a time, and only while it has something to
// send: through a pause its voice-activity detector hears, or while it is
// muted, nothing comes. Every start of its sending path (an unmute, the
// channel writable again, another codec) begins a new stream on a new SSRC.
// What tells the peer's own restart from another sender is timing alone:
// - A stream that began after the holder's last packet (within
//   kOverlapGraceMs, for the two streams' packets crossing on the way) is
//   the holder restarted: it takes the call as soon as its packets since
//   the holder's last hold the jitter target, however short the pause.
//   Until then they wait here, so that nothing of a sender that turns out
//   to mingle with the holder is decoded or played (a holder whose packets
//   come late still sends one inside the target). Its packets that came
//   before the holder's last one never play, but the latest ones are
//   decoded when it takes the call, in its own decoder, so that its voice
//   starts at its level rather than ramp up from a decoder that missed
//   them.
// - A sender whose packets mingle with the holder's never takes the call
//   from it, however long it goes on.
// - A holder that took the call by a restart may have taken it from its
//   rightful sender in a pause: a stream begun after that sender's last
//   packet (the peer restarted while the newcomer sent) takes the call once
//   its packets since the holder's last hold the jitter target.
// - A former holder that sends on where it stopped only paused: it takes
//   the call back at once, and every stream that took the call after it is
//   refused: it stays out while it goes on sending over the holder. A run
//   of its packets that begins after the holder's last one (after a pause
//   of its own) is judged as a restart is, since the stream that lost the
//   call may have been the peer's (the peer restarted while a stranger
//   held the call, and the stranger sent on after its pause).
// Which former holder is the peer, timing cannot tell: its restart and a
// stranger begun in its pause take the call alike. How long each was heard
// tells nothing either: a restarted peer has said little on its new SSRC,
// and early in a call a stranger may have been heard longer than the peer.
// So every former holder is remembered alike, for kFormerMemoryMs after it
// lost the call, whatever number of others took it since: the peer comes
// back after any sequence of them.
// What is left to a stranger is a stream that begins inside a pause of the
// peer: it plays until the peer's next word.
class ReceiveGate {
 public:
  static constexpr uint64_t kOverlapGraceMs = 60;
  // Other senders remembered; beyond, the one heard from longest ago is
  // forgotten (and taken as new should it come again).
  static constexpr size_t kMaxStrangers = 8;
  // How long a former holder is remembered after it lost the call: the
  // peer, silent while others hold its call, takes it back at its next word
  // if that comes within this time.
  static constexpr uint64_t kFormerMemoryMs = 30000;
  // A stream takes the call only with the jitter target's worth of sound
  // (100 ms by default), so no sender's pace makes more former holders in
  // kFormerMemoryMs than this. Only a flood of streams fills it; while it
  // is full no stream takes the call, and former holders still take it
  // back.
  static constexpr size_t kMaxFormers = kFormerMemoryMs / 100;
  // Packets a stream waiting to take the call keeps at most (a jitter
  // target beyond what they hold is met when they are all there).
  static constexpr size_t kMaxWaiting = 50;
  // A stream that falls silent this long begins a new run of packets: a
  // waiting stream starts its wait anew (the packets before a pause would
  // play in front of its next words), and a refused one is judged afresh.
  static constexpr uint64_t kWaitingPauseMs = 400;
  // Packets kept to be decoded only, when the stream takes the call: half a
  // second brings a Speex decoder to the level of one that heard it all.
  static constexpr size_t kMaxPriming = 25;
  enum class Verdict { kPass, kDuplicate, kForeign, kWaiting, kTakesCall };
  struct Released {
    std::vector<uint8_t> bytes;
    bool decode_only;  // to bring the stream's decoder up to date, never played
  };

  // |packet_ms|: the sound the packet carries; |target_ms|: the jitter
  // target. |bytes| are kept while the packet waits; on kTakesCall the
  // waiting packets, this one last, are in released().
  Verdict Admit(uint32_t ssrc, uint16_t sequence, uint64_t now_ms, int32_t packet_ms = 20,
                int32_t target_ms = 100, const uint8_t* bytes = nullptr, size_t length = 0);
  void Reset();
  // The packets that waited for the call, in arrival order; emptied by the
  // next Admit.
  std::vector<Released>& released() { return released_; }
  // Packets that waited and were given up (their stream mingled with the
  // holder's), counted since the gate was made.
  uint64_t given_up() const { return given_up_; }
  // Whether the stream holds the call or, a former holder still
  // remembered, may take it back at once: its decoder's state is needed.
  bool MayPlayAgain(uint32_t ssrc) const;

 private:
  struct Waiting {
    uint16_t sequence;
    uint64_t ms;
    int32_t packet_ms;
    std::vector<uint8_t> bytes;
    bool refused = false;  // told foreign when it came, and counted so
  };
  struct Stranger {
    uint32_t ssrc;
    uint64_t first_ms;  // its first packet
    uint64_t last_ms;
    uint64_t run_ms;  // the first packet of its latest run
    bool refused;     // took the call, and lost it to a former holder
    std::vector<Waiting> waiting;
    std::vector<Waiting> priming;  // packets that came before the holder's last
  };
  struct Former {
    uint32_t ssrc;
    uint16_t highest;
    uint64_t last_ms;
    uint64_t lost_ms;  // when it lost the call
  };
  void Hold(uint32_t ssrc, uint16_t sequence, uint64_t now_ms);
  bool IsRepeat(uint16_t sequence);
  Stranger& Remember(uint32_t ssrc, uint64_t now_ms);
  // |ssrc| lost the call to a former holder that sent on. Of strangers
  // remembered at the same time, those refused first are forgotten first.
  void Refuse(uint32_t ssrc, uint64_t now_ms);
  void Forget(uint32_t ssrc);
  // The first |count| waiting packets play no more: kept for priming.
  void SetAside(Stranger& stranger, size_t count);
  void GiveUp(Stranger& stranger);
  // Those that lost the call kFormerMemoryMs ago or longer.
  void ForgetOldFormers(uint64_t now_ms);
  // Of these packets, those not yet counted as foreign.
  static size_t Uncounted(std::vector<Waiting>::const_iterator from,
                          std::vector<Waiting>::const_iterator to);
  // Whether |s| may take the call from the holder: begun after the
  // holder's last packet, or after that of the stream the holder took it
  // from; a refused stream only with a run begun after the holder's last.
  bool MayTakeOver(const Stranger& s) const;

  bool holding_ = false;
  uint32_t ssrc_ = 0;
  uint64_t last_ms_ = 0;  // the holder's last packet
  uint16_t highest_ = 0;
  // Bit i: packet |highest_| - i arrived. Older packets are left to the
  // jitter buffer, which drops them as late.
  uint64_t seen_ = 0;
  // The holders before, in the order they lost the call; the last is the
  // one the holder took the call from, when it took it by a restart.
  std::vector<Former> formers_;
  std::vector<Stranger> strangers_;
  std::vector<Released> released_;
  uint64_t given_up_ = 0;
};

class RTPAudioSource : public AudioSource {
 public:
  RTPAudioSource();
  ~RTPAudioSource() override;

  int SourceStarted() override;
  int SourceStopped() override;
  int GenerateDataFrom(SampleRef* out, const uint8_t* bytes, int32_t length) override;
  int PushData(const uint8_t* bytes, int32_t length) override;
  // The jitter buffer's target (JitterBufferTime): how much a new stream
  // must hold before it takes the call (see ReceiveGate).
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
  // The clock of the restart rule (milliseconds, monotonic); tests set
  // their own.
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
