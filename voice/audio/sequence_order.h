// SequenceOrder: puts one sender's packets back into sequence order for a
// decoder that keeps state from frame to frame (Speex). Such a decoder
// predicts each frame from the ones before: a packet decoded after its
// successor garbles both and what follows, although the jitter buffer then
// plays the frames in order. A G.711 decoder has no state and needs none of
// this.
#ifndef QUORVANE_VOICE_AUDIO_SEQUENCE_ORDER_H_
#define QUORVANE_VOICE_AUDIO_SEQUENCE_ORDER_H_

#include <cstdint>
#include <vector>

#include "voice/audio/audio_sample.h"

namespace audio {

// A packet that overtook a missing one waits for it, as long as the
// missing one can still play in its place: for half the jitter buffer's
// target, measured on the sender's clock by the packets that arrive
// meanwhile (they come at the sender's pace). The other half is left for
// the jitter of what follows. Once the wait is over the missing packet is
// taken as lost: the decoder conceals it and goes on with the packets that
// waited; should it come after all, it is dropped as late, never decoded
// out of order.
class SequenceOrder {
 public:
  // Packets waiting at most; more means a wait the timestamps cannot end
  // (a sender whose clock stands still).
  static constexpr size_t kMaxWaiting = 16;
  // A gap longer than this is not concealed by the decoder: it goes on with
  // the next packet, and the jitter buffer bridges the gap as it bridges a
  // loss.
  static constexpr int kMaxConcealed = 5;
  // A packet this far from the expected number starts a new numbering.
  static constexpr int kRenumbering = 1000;

  // What the decoder does next, in order.
  struct Step {
    SampleRef packet;  // none: a lost packet, to be concealed
    uint16_t sequence = 0;
    uint32_t timestamp = 0;  // the packet's place on the sender's clock
    // False: too late to play (it waited through a pause of the sender);
    // decoded all the same, so that the decoder's state follows the sender.
    bool play = true;
  };

  // |ms|: the jitter buffer's target (JitterBufferTime).
  void SetJitterTarget(int32_t ms);
  // Takes |packet|, which carries an RTP header, and appends to |steps|
  // what can be decoded now.
  void Add(AudioSample* packet, std::vector<Step>* steps);
  // Forgets the stream, and releases the packets that wait.
  void Reset();

  // Packets that came after the decoder had moved past their place.
  uint64_t late() const { return late_; }
  // Lost packets handed to the decoder to conceal.
  uint64_t concealed() const { return concealed_; }

 private:
  struct Waiting {
    SampleRef packet;
    uint16_t sequence;
    uint32_t timestamp;
  };
  // Where |sequence| stands from the next expected packet.
  int Ahead(uint16_t sequence) const;
  // Hands |packet|, the next expected, to the decoder.
  void PassOn(SampleRef packet, std::vector<Step>* steps);
  // Passes on the waiting packets that follow without a gap.
  void PassOnFollowing(std::vector<Step>* steps);
  // Gives up the packets missing before the first waiting one.
  void GiveUpMissing(std::vector<Step>* steps);
  bool WaitIsOver() const;
  bool TooLateToPlay(uint32_t timestamp) const;

  int32_t wait_ticks_ = 50 * 8;
  int32_t target_ticks_ = 100 * 8;
  bool started_ = false;
  uint32_t ssrc_ = 0;
  uint16_t next_ = 0;  // the sequence number the decoder takes next
  // The decoder took packet |next_| - 1 (or concealed it), at this
  // timestamp.
  bool has_last_ = false;
  uint32_t last_timestamp_ = 0;
  uint32_t frame_ticks_ = 0;      // between two packets in sequence; 0 unknown
  uint32_t newest_ = 0;           // the latest timestamp that arrived
  std::vector<Waiting> waiting_;  // in sequence order
  uint64_t late_ = 0;
  uint64_t concealed_ = 0;
};

}  // namespace audio

#endif  // QUORVANE_VOICE_AUDIO_SEQUENCE_ORDER_H_
