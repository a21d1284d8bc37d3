// ReceiveGate: which received RTP packets reach the decoder. One sender's
// stream holds the call at a time, and each of its packets passes once.
//
// The rule. Nothing tells the peer's packets from a stranger's sent in its
// address and port, and the peer sends only while it has something to say
// (nothing through a pause its detector hears, nothing while muted; each
// unmute begins a new stream); the call's first sender is taken for it.
// So the gate keeps an order of priorities, in which the pause that counts
// is kPauseMs (0.4 s) of silence of the stream holding the call:
// 1. The peer is never kept out longer than such a pause of whoever holds
//    the call: a stream that goes on sending after the holder has fallen
//    silent for kPauseMs takes the call, whatever it did before.
// 2. A stranger is never heard over the peer's speech: a stream that begins
//    while the holder talks waits out that pause like any other; one that
//    begins in a pause (which is also how the peer's own restart or unmute
//    looks) takes the call once it holds the jitter target, the holder
//    silent as long as those packets take to come, and is heard until the
//    holder's next packet.
// 3. Whoever lost the call to a stream begun in its pause (2) takes it back
//    at its next packet, within kFormerMemoryMs; the streams that took it
//    since are strangers from then on. One that lost the call by falling
//    silent while another talked (1) is a stranger from then on, heard only
//    as 1 and 2 let any stream be. From a stream that took the call only by
//    outlasting another's pause (1), a stream begun in that pause takes it
//    back for the other once it holds the jitter target: that is how the
//    other's unmute looks (its own next words are no unmute).
// A stream is judged by the start of its latest run of packets, never by
// its first packet ever. The limit: a stranger that never pauses, once it
// has outlasted the peer's pause, keeps the call from the peer's stream.
#ifndef QUORVANE_VOICE_AUDIO_RECEIVE_GATE_H_
#define QUORVANE_VOICE_AUDIO_RECEIVE_GATE_H_

#include <cstddef>
#include <cstdint>
#include <vector>

namespace audio {

class ReceiveGate {
 public:
  // The bound of rule 1: the longest pause of the holder through which a
  // stream that began while it talked stays out. Longer than a loss or
  // jitter gap within speech, shorter than a pause a listener notices as
  // one. A stream silent this long begins a new run.
  static constexpr uint64_t kPauseMs = 400;
  // A restart's first packets may arrive before the old stream's last ones.
  static constexpr uint64_t kOverlapGraceMs = 60;
  // Other senders remembered; beyond, the one heard from longest ago is
  // forgotten (and taken as new should it come again).
  static constexpr size_t kMaxStrangers = 8;
  // How long a former holder may take the call back after it lost it.
  static constexpr uint64_t kFormerMemoryMs = 30000;
  // Places for former holders. Holds follow one another, so no more than
  // kFormerMemoryMs / kPauseMs of those remembered held the call longer
  // than a pause: a flood that fills the places has taken most of them
  // within pauses, and room is made by forgetting the oldest of those,
  // never a stream that held the call longer (the one the flood took it
  // from).
  static constexpr size_t kMaxFormers = kFormerMemoryMs / 100;
  static_assert(kMaxFormers > kFormerMemoryMs / kPauseMs + 1);
  // Packets a stream begun in a pause keeps while it waits for the call.
  static constexpr size_t kMaxWaiting = 50;
  // Packets kept to be decoded only, when the stream takes the call: half a
  // second brings a Speex decoder to the level of one that heard it all.
  static constexpr size_t kMaxPriming = 25;

  enum class Verdict { kPass, kDuplicate, kForeign, kWaiting, kTakesCall };
  struct Released {
    std::vector<uint8_t> bytes;
    bool decode_only;  // to bring the stream's decoder up to date, never played
  };

  // |packet_ms|: the sound the packet carries; |target_ms|: the jitter
  // target. |bytes| are kept while the packet may yet be decoded; on
  // kTakesCall the packets that waited, this one last, are in released().
  Verdict Admit(uint32_t ssrc, uint16_t sequence, uint64_t now_ms, int32_t packet_ms = 20,
                int32_t target_ms = 100, const uint8_t* bytes = nullptr, size_t length = 0);
  void Reset();
  // The packets that waited for the call, in arrival order; emptied by the
  // next Admit.
  std::vector<Released>& released() { return released_; }
  // Packets that waited (kWaiting) and will never play, counted since the
  // gate was made.
  uint64_t given_up() const { return given_up_; }
  // Whether the stream holds the call or, a former holder, may take it back
  // at once: its decoder's state is needed.
  bool MayPlayAgain(uint32_t ssrc) const;

 private:
  struct Kept {
    uint16_t sequence;
    uint64_t ms;
    int32_t packet_ms;
    std::vector<uint8_t> bytes;
  };
  struct Stranger {
    uint32_t ssrc;
    uint64_t run_ms;            // the first packet of its latest run
    uint64_t last_ms;           // its last packet
    std::vector<Kept> waiting;  // since the holder's last packet, not yet counted
    std::vector<Kept> priming;  // counted as foreign; decoded only if it takes the call
  };
  struct Holder {
    uint32_t ssrc;
    uint16_t highest;
    uint64_t run_ms;
    uint64_t last_ms;
    uint64_t took_ms;  // when it took the call
    uint64_t lost_ms;  // when it lost it (formers only)
    // It took the call by outlasting the pause that began with the packet
    // of |outlasted_ssrc| at |outlasted_from_ms|.
    bool outlasted;
    uint32_t outlasted_ssrc;
    uint64_t outlasted_from_ms;
  };
  // How a stream takes the call: in a pause of the holder (2), by
  // outlasting one (1), or back for the holder before, whose pause the
  // holder outlasted (3).
  enum class Taken { kInPause, kOutlasting, kForFormer };

  // The holder's pause so far.
  uint64_t Silence(uint64_t now_ms) const { return now_ms - holder_.last_ms; }
  bool BeganAfter(const Stranger& s, uint64_t ms) const { return s.run_ms + kOverlapGraceMs >= ms; }
  // Another stream begun in the pause the holder outlasted: how the
  // outlasted stream's unmute looks. That stream's own next words are no
  // unmute.
  bool LooksLikeFormersRestart(const Stranger& s) const {
    return holder_.outlasted && s.ssrc != holder_.outlasted_ssrc &&
           BeganAfter(s, holder_.outlasted_from_ms);
  }
  // Keeps |packet| among those waiting for the call; whether they hold the
  // jitter target.
  bool Wait(Stranger& s, Kept packet, int32_t target_ms);
  Verdict TakeBack(size_t former, uint16_t sequence, uint64_t now_ms);
  Verdict TakeCall(Stranger& s, uint64_t now_ms, Taken how);
  void Hold(uint32_t ssrc, uint16_t sequence, uint64_t run_ms, uint64_t now_ms);
  bool IsRepeat(uint16_t sequence);
  // The stranger's entry, its run begun anew after a pause of its own.
  Stranger& Remember(uint32_t ssrc, uint64_t now_ms);
  // A stream that held the call, a stranger again with its run as it was.
  void Demote(const Holder& h, uint64_t now_ms);
  void Forget(uint32_t ssrc);
  void MakeRoomForFormer();
  void ForgetOldFormers(uint64_t now_ms);
  // The first |count| waiting packets will not play: counted, and kept for
  // priming.
  void SetAside(Stranger& s, size_t count);
  void GiveUp(Stranger& s);

  bool holding_ = false;
  Holder holder_{};
  // Bit i: packet |holder_.highest| - i arrived. Older packets are left to
  // the jitter buffer, which drops them as late.
  uint64_t seen_ = 0;
  // The holders before, in the order they lost the call.
  std::vector<Holder> formers_;
  std::vector<Stranger> strangers_;
  std::vector<Released> released_;
  uint64_t given_up_ = 0;
};

}  // namespace audio

#endif  // QUORVANE_VOICE_AUDIO_RECEIVE_GATE_H_
