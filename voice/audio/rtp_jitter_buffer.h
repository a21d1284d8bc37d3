// RTPJitterBuffer: between the decoder (which pushes) and the playout sink
// (which pulls). Samples are kept per sender in an RTPAudioStream ordered by
// RTP timestamp; one stream plays; missing packets are concealed by repeating
// the previous one; when nothing can play, 20 ms of silence is handed out.
#ifndef QUORVANE_VOICE_AUDIO_RTP_JITTER_BUFFER_H_
#define QUORVANE_VOICE_AUDIO_RTP_JITTER_BUFFER_H_

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "voice/audio/audio_stage.h"

namespace audio {

// Counters that the streams of one jitter buffer share, read by tests and
// benchmarks.
struct JitterCounters {
  // UseDynamicJitterBuffer, read once when the buffer starts: a peer making
  // new streams must not make the engine read its settings per packet.
  bool dynamic = true;
  int32_t numRepeats = 0;     // underrun events since the last adaptation
  int32_t served = 0;         // served requests modulo 100
  // Totals kept for observation only. Each audible gap shows in one of
  // concealments, regathers, rebuffers (or the playout device's underruns).
  uint64_t repeats = 0;       // samples handed out again
  uint64_t concealments = 0;  // runs of repeats: a packet missing or late
  uint64_t underruns = 0;     // ... of them with nothing queued at all
  uint64_t rebuffers = 0;     // falls back into buffering after the repeats
  // The queue ran dry inside a talk spurt and the stream gathered anew:
  // counted once the spurt's next packet shows it was not the spurt's end.
  uint64_t regathers = 0;
  uint64_t comfort_noise = 0;           // comfort-noise frames played as silence
  uint64_t drift_drops = 0;             // frames dropped to hold the delay (see TrimSurplus)
  uint64_t drift_fills = 0;             // frames played in addition, for the same (see FillDeficit)
  uint64_t longest_arrival_gap_ms = 0;  // between two packets of one talk spurt
  uint64_t late_drops = 0;    // packets older than what already played
  uint64_t overflow_drops = 0;
  uint64_t empty_drops = 0;   // packets that decode to no playable time
  uint64_t duplicate_drops = 0;
  uint64_t pauses = 0;        // silence handed out for a sender's pause
  uint64_t resets = 0;
  uint64_t silence = 0;       // silence samples handed out
  uint64_t played = 0;        // new samples handed out
  // Requests answered with nothing while a late packet was waited for on
  // the sound the playout device still held (see HoldForLatePacket).
  uint64_t holds = 0;
};

// How much sound the playout side has queued beyond the jitter buffer: the
// buffer waits for a late packet on it instead of gathering anew.
class PlayoutReserve {
 public:
  virtual ~PlayoutReserve() = default;
  virtual int32_t QueuedMs() const = 0;
};

class RTPAudioStream : public TraceUser {
 public:
  static constexpr int32_t kDefaultRestartThreshold = 100;
  // A peer cannot make a stream buffer without bound.
  static constexpr int32_t kMaxRestartThreshold = 1000;
  static constexpr int32_t kMaxRepeats = 5;
  // Samples that count for no time still cost a pool buffer each: the queue
  // is bounded by count as well as by time.
  static constexpr size_t kMaxQueuedSamples = 512;
  // A pause longer than this is a jump of the sender's clock: play on at
  // once rather than wait it out.
  static constexpr int32_t kMaxPauseMs = 2000;
  // How long a surplus of a frame or more must last before a frame goes,
  // and how much longer a quiet frame to drop is waited for.
  static constexpr int32_t kSurplusHoldMs = 3000;
  static constexpr int32_t kQuietSearchMs = 2000;
  // A surplus this many frames deep is a backlog (late packets that came
  // all at once after a stall), not drift: once it has lasted the hold, a
  // frame goes every kBacklogStepMs of playout until it is under it.
  static constexpr int32_t kBacklogFrames = 3;
  static constexpr int32_t kBacklogStepMs = 100;

  RTPAudioStream(uint32_t ssrc, JitterCounters* counters, uint64_t order);
  ~RTPAudioStream() override;

  void InsertRTPPacket(AudioSample* sample);
  // The next sample to play, or none. |reserve_ms|: what the playout
  // device still holds of what this stream handed out before.
  SampleRef GiveNextRTPPacket(int32_t reserve_ms = 0);
  void Reset();
  // Drops what played and gathers the threshold again before playing.
  void StartOver();

  uint32_t ssrc() const { return ssrc_; }
  int32_t queued_ms() const { return queued_ms_; }
  size_t queued_count() const { return queue_.size(); }
  int32_t restart_threshold() const { return restartThreshold_; }
  void set_restart_threshold(int32_t ms) { restartThreshold_ = ms; }
  bool buffering() const { return restart_; }
  // Where the stream's first and latest packets stand among all packets
  // the buffer took.
  uint64_t order() const { return order_; }
  uint64_t latest() const { return latest_; }
  // The buffer's playout clock when this stream last received a packet.
  int64_t last_packet_clock() const { return last_packet_clock_; }
  // |arrival|: the packet's place among all packets the buffer took.
  void Received(uint64_t arrival, int64_t clock) {
    latest_ = arrival;
    last_packet_clock_ = clock;
  }

 private:
  void AddPacket(AudioSample* sample);
  SampleRef PopNextPacket();
  SampleRef TakeNext();
  SampleRef Repeat(bool count_underrun);
  SampleRef Rebuffer();
  SampleRef Pause();
  bool IsDuplicate(const RTPPacket* header) const;
  SampleRef PlayNext();
  bool TrimSurplus();
  SampleRef FillDeficit(int32_t reserve_ms);
  SampleRef Silence();
  // A repeat, a pause or an added frame plays for the last frame's length.
  void StandInForLast();
  static bool IsQuiet(const AudioSample* s);
  void CountRequest() { counters_->served = (counters_->served + 1) % 100; }
  static bool IsComfortNoise(const AudioSample* s);
  static int32_t MillisBetween(const AudioSample* a, const AudioSample* b);

  std::vector<SampleRef> queue_;  // a heap, earliest on top
  uint32_t ssrc_;
  int32_t queued_ms_ = 0;
  int32_t restartThreshold_ = kDefaultRestartThreshold;
  uint32_t last_timestamp_ = 0;
  int32_t last_duration_ = 0;
  SampleRef current_;  // what played last
  int32_t repeat_count_ = 0;
  int32_t comfort_noise_count_ = 0;
  bool restart_ = true;
  // Gathering anew after running dry while the last sample was audio: a
  // gap unless the next packet opens a new talk spurt.
  bool ran_dry_ = false;
  int32_t surplus_ms_ = 0;  // playout time the queue has held a surplus
  int32_t deficit_ms_ = 0;  // ... and a deficit
  // The queue and the device's reserve together when the stream began to
  // play, less what adaptation took out since: the deficit's reference.
  int32_t level_baseline_ = 0;
  bool dynamic_ = true;
  JitterCounters* counters_;
  uint64_t order_;
  uint64_t latest_;
  int64_t last_packet_clock_ = 0;
  std::recursive_mutex mutex_;
};

class RTPJitterBuffer : public AudioTransformer {
 public:
  // A peer inventing SSRCs cannot grow memory without bound: beyond this
  // many streams the oldest inactive one goes.
  static constexpr size_t kMaxStreams = 4;
  static constexpr int32_t kMaxEmptyRequests = 6;
  // The stream that plays counts as still sending while it has sent
  // anything within this much playout time: run dry, it waits for a late
  // packet or gathers again in place rather than give up the call.
  static constexpr int64_t kStillSendingMs = 400;
  // A late packet is waited for only while the playout side still holds at
  // least this much sound, so that the device never runs dry waiting.
  static constexpr int32_t kHoldFloorMs = 60;

  RTPJitterBuffer();
  ~RTPJitterBuffer() override;

  int TransformStarted() override;
  int TransformStopped() override;
  int RenderAudioSamples(InputList& inputs) override;
  int GenerateData(SampleRef* out, AudioSourceListener* requester) override;

  void SetJitterBufferTime(int32_t ms);
  // The receive frame length: silence is handed out in frames of it, so
  // the playout queue holds the same time whether it plays or waits.
  void SetFrameLength(int32_t ms);
  int32_t frame_length() const;
  void Clear();
  void ChooseNewActiveStream();
  // Null (the default): nothing is known of the playout side, and a stream
  // that runs dry gathers anew at once.
  void SetPlayoutReserve(const PlayoutReserve* reserve);

  JitterCounters counters() const;
  size_t stream_count() const;
  // The active stream's SSRC, or 0 when none plays.
  bool active_ssrc(uint32_t* ssrc) const;

 private:
  void ClearLocked();
  RTPAudioStream* Incumbent();
  // The stream that took the call from |stream|, or none.
  RTPAudioStream* SupersededBy(const RTPAudioStream* stream) const;
  void Activate(RTPAudioStream* stream);
  bool ActiveStillTalking() const;
  bool HoldForLatePacket();

  RTPAudioStream* active_ = nullptr;
  std::atomic<const PlayoutReserve*> reserve_{nullptr};
  int32_t jitter_buffer_time_ = 100;
  int32_t fill_ms_ = 20;
  bool running_ = false;
  mutable std::recursive_mutex rtpAudioStreamsMutex;
  std::recursive_mutex state_mutex_;
  std::map<uint32_t, std::unique_ptr<RTPAudioStream>> streams_;
  int32_t empty_requests_ = 0;
  uint64_t arrivals_ = 0;  // packets taken since the start
  int64_t clock_ms_ = 0;  // playout time handed out since the start
  uint64_t last_arrival_ms_ = 0;
  JitterCounters counters_;
};

}  // namespace audio

#endif  // QUORVANE_VOICE_AUDIO_RTP_JITTER_BUFFER_H_
