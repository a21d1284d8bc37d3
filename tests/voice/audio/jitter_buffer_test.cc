// The jitter buffer's streams: start threshold, late packets and restarts,
// the queue's cap, threshold adaptation, and the bound on streams.
#include "voice/audio/rtp_jitter_buffer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <functional>
#include <iterator>
#include <utility>
#include <vector>

#include "voice/audio/engine_settings.h"
#include "tests/voice/audio/input_list.h"

namespace audio {
namespace {

class JitterBufferTest : public ::testing::Test {
 protected:
  void SetUp() override { counters_.dynamic = false; }

  // A decoded 20 ms frame of SSRC |ssrc| with sequence |seq| and timestamp 160 x seq.
  SampleRef Frame(uint32_t ssrc, int seq, uint32_t ts_base = 1000, uint8_t pt = 0,
                  int16_t level = 0, bool marker = false) {
    SampleRef s = AudioSampleManager::Instance()->GetAudioSample(nullptr);
    s->SetFormat(kAudioFormats[kFormatPcm]);
    if (pt == 13) {
      s->silenceDuration = 20;
    } else {
      s->DataSize = 320;
      std::fill_n(reinterpret_cast<int16_t*>(s->data()), 160, level);
    }
    auto h = std::make_unique<RTPPacket>();
    h->ssrc = ssrc;
    h->sequenceNumber = static_cast<uint16_t>(seq);
    h->timestamp = ts_base + 160u * static_cast<uint32_t>(seq);
    h->payloadType = pt;
    h->marker = marker;
    s->SetRTPHeader(std::move(h));
    return s;
  }
  void Push(RTPAudioStream& stream, uint32_t ssrc, int seq) { stream.InsertRTPPacket(Frame(ssrc, seq).get()); }
  // The sequence number of the next sample out, or -1 for none.
  int Next(RTPAudioStream& stream) {
    SampleRef s(stream.GiveNextRTPPacket());
    return s ? s->rtpHeader()->sequenceNumber : -1;
  }

  JitterCounters counters_;
};

TEST_F(JitterBufferTest, PlaysOnceTheThresholdIsQueued) {
  RTPAudioStream stream(1, &counters_, 0);
  for (int seq = 0; seq < 4; ++seq) {
    Push(stream, 1, seq);
    EXPECT_EQ(Next(stream), -1) << seq;
  }
  Push(stream, 1, 4);
  EXPECT_EQ(Next(stream), 0);
  EXPECT_EQ(stream.restart_threshold(), 100);
}

TEST_F(JitterBufferTest, ALateFrameIsConcealedOnceThenPlays) {
  RTPAudioStream stream(1, &counters_, 0);
  for (int seq = 0; seq < 5; ++seq) Push(stream, 1, seq);
  Push(stream, 1, 6);  // 5 is late
  for (int seq = 0; seq < 5; ++seq) EXPECT_EQ(Next(stream), seq);
  EXPECT_EQ(Next(stream), 4);  // one repeat
  Push(stream, 1, 5);
  EXPECT_EQ(Next(stream), 5);
  EXPECT_EQ(Next(stream), 6);
  EXPECT_EQ(counters_.repeats, 1u);
}

TEST_F(JitterBufferTest, OldTimestampDroppedOrRestartedBySequenceDistance) {
  RTPAudioStream stream(1, &counters_, 0);
  for (int seq = 100; seq < 105; ++seq) Push(stream, 1, seq);
  EXPECT_EQ(Next(stream), 100);
  EXPECT_EQ(Next(stream), 101);
  // Timestamp before the current one, sequence 25 below: late, dropped.
  stream.InsertRTPPacket(Frame(1, 76, 1000 + 160 * 101 - 160 - 160 * 76).get());
  EXPECT_EQ(counters_.late_drops, 1u);
  EXPECT_EQ(stream.queued_count(), 3u);
  // 26 below: the sender restarted its numbering; the stream starts over.
  stream.InsertRTPPacket(Frame(1, 75, 1000 + 160 * 101 - 160 - 160 * 75).get());
  EXPECT_EQ(counters_.resets, 1u);
  EXPECT_EQ(stream.queued_count(), 1u);
  EXPECT_TRUE(stream.buffering());
}

TEST_F(JitterBufferTest, QueueHoldsAtMostTenThresholds) {
  RTPAudioStream stream(1, &counters_, 0);
  for (int seq = 0; seq < 60; ++seq) Push(stream, 1, seq);
  EXPECT_EQ(stream.queued_ms(), 1000);
  EXPECT_EQ(counters_.overflow_drops, 10u);
}

TEST_F(JitterBufferTest, ComfortNoiseEndsBufferingAndPlaysAsSilence) {
  RTPAudioStream stream(1, &counters_, 0);
  stream.InsertRTPPacket(Frame(1, 0, 1000, 13).get());
  Push(stream, 1, 1);
  // The comfort noise lets the stream play at once; it plays as 20 ms of
  // silence, and the audio after it follows.
  SampleRef s(stream.GiveNextRTPPacket());
  ASSERT_TRUE(s);
  EXPECT_EQ(s->DataSize, 0);
  EXPECT_EQ(s->silenceDuration, 20);
  EXPECT_EQ(Next(stream), 1);
  EXPECT_EQ(stream.queued_ms(), 0);
  EXPECT_EQ(counters_.comfort_noise, 1u);
  EXPECT_EQ(counters_.rebuffers, 0u);
}

TEST_F(JitterBufferTest, DynamicThresholdAdapts) {
  struct Case {
    int queued_frames;  // queued when the 100th sample is served
    int underruns;
    int32_t threshold_before;
    int32_t threshold_after;
    int32_t queued_after;  // after the drop and the sample served
  } cases[] = {
      {10, 0, 100, 100, 200 - 60 - 20},  // well above: keep the threshold, drop 60 ms
      {6, 1, 100, 80, 80 - 20},          // near it: lower by 20, drop down to it
      {2, 0, 40, 40, 20},                // never below 40
      {6, 2, 100, 120, 100},             // two underruns: raise by 20
      {60, 2, 1000, 1000, 1180},         // a peer cannot raise it past 1000 ms
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.threshold_before * 1000 + c.queued_frames);
    JitterCounters counters;
    counters.dynamic = true;
    RTPAudioStream stream(1, &counters, 0);
    stream.set_restart_threshold(c.threshold_before);
    int seq = 0;
    for (; seq <= c.queued_frames; ++seq) Push(stream, 1, seq);
    ASSERT_EQ(Next(stream), 0);
    ASSERT_EQ(stream.queued_ms(), c.queued_frames * 20);
    counters.served = 99;
    counters.numRepeats = c.underruns;
    EXPECT_NE(Next(stream), -1);
    EXPECT_EQ(stream.restart_threshold(), c.threshold_after);
    EXPECT_EQ(stream.queued_ms(), c.queued_after);
    EXPECT_EQ(counters.numRepeats, 0);
    EXPECT_EQ(counters.served, 1);
  }
}

TEST_F(JitterBufferTest, BufferChoosesAStreamKeepsAtMostFourAndFillsSilence) {
  WriteRegistryText(kEngineKey, "UseDynamicJitterBuffer", "false");
  RTPJitterBuffer buffer;
  ASSERT_EQ(buffer.StartTransform(), 0);
  EXPECT_FALSE(buffer.counters().dynamic);
  auto push = [&](uint32_t ssrc, int seq) {
    SampleRef s = Frame(ssrc, seq);
    InputList list = InputsOf({s.get()});
    return buffer.RenderAudioSamples(list);
  };
  // Nothing queued: 20 ms of silence.
  SampleRef out;
  buffer.GiveNextAudioSample(&out, nullptr);
  ASSERT_TRUE(out);
  EXPECT_EQ(out->DataSize, 0);
  EXPECT_EQ(out->silenceDuration, 20);
  // A peer inventing senders keeps at most four streams.
  for (uint32_t ssrc = 10; ssrc < 30; ++ssrc) EXPECT_EQ(push(ssrc, 0), 0);
  EXPECT_EQ(buffer.stream_count(), RTPJitterBuffer::kMaxStreams);
  // The first stream with 100 ms queued plays; the others go.
  for (int seq = 0; seq < 5; ++seq) push(77, seq);
  buffer.GiveNextAudioSample(&out, nullptr);
  ASSERT_TRUE(out && out->rtpHeader());
  EXPECT_EQ(out->rtpHeader()->ssrc, 77u);
  uint32_t active = 0;
  EXPECT_TRUE(buffer.active_ssrc(&active));
  EXPECT_EQ(active, 77u);
  EXPECT_EQ(buffer.stream_count(), 1u);
  // A sample without header is refused.
  SampleRef bare = AudioSampleManager::Instance()->GetAudioSample(nullptr);
  InputList list = InputsOf({bare.get()});
  EXPECT_EQ(buffer.RenderAudioSamples(list), -10);
  buffer.StopTransform();
  buffer.GiveNextAudioSample(&out, nullptr);
  EXPECT_FALSE(out);
}

TEST_F(JitterBufferTest, PacketsOfNoPlayableLengthAreDroppedAndTheQueueIsBoundedByCount) {
  RTPAudioStream stream(1, &counters_, 0);
  // Empty and one-byte payloads decode to 0 and 2 bytes: no time at all.
  for (int32_t size : {0, 2}) {
    for (int seq = 0; seq < 1000; ++seq) {
      SampleRef s = Frame(1, seq);
      s->DataSize = size;
      stream.InsertRTPPacket(s.get());
    }
  }
  EXPECT_EQ(stream.queued_count(), 0u);
  EXPECT_EQ(counters_.empty_drops, 2000u);
  // One millisecond each: the time bound alone would queue a thousand.
  for (int seq = 0; seq < 2000; ++seq) {
    SampleRef s = Frame(1, seq);
    s->DataSize = 16;
    stream.InsertRTPPacket(s.get());
  }
  EXPECT_EQ(stream.queued_count(), RTPAudioStream::kMaxQueuedSamples);
}

TEST_F(JitterBufferTest, ADuplicatedPacketPlaysOnce) {
  RTPAudioStream stream(1, &counters_, 0);
  for (int seq = 0; seq < 8; ++seq) {
    Push(stream, 1, seq);
    Push(stream, 1, seq);
  }
  std::vector<int> played;
  for (int i = 0; i < 8; ++i) played.push_back(Next(stream));
  Push(stream, 1, 7);  // again, after it played
  Push(stream, 1, 8);
  played.push_back(Next(stream));
  EXPECT_EQ(played, (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7, 8}));
  EXPECT_EQ(counters_.duplicate_drops, 9u);
  EXPECT_EQ(counters_.repeats, 0u);
}

TEST_F(JitterBufferTest, ATimestampGapWithoutASequenceGapIsSilence) {
  RTPAudioStream stream(1, &counters_, 0);
  for (int seq = 0; seq < 6; ++seq) Push(stream, 1, seq);
  // The sender stopped for 60 ms of silence: the next packet is numbered
  // 6 but stamped three frames later.
  stream.InsertRTPPacket(Frame(1, 6, 1000 + 160 * 3).get());
  for (int seq = 0; seq < 6; ++seq) ASSERT_EQ(Next(stream), seq);
  for (int i = 0; i < 3; ++i) {
    SampleRef s(stream.GiveNextRTPPacket());
    ASSERT_TRUE(s);
    EXPECT_EQ(s->DataSize, 0) << i;
    EXPECT_EQ(s->silenceDuration, 20);
  }
  EXPECT_EQ(Next(stream), 6);
  EXPECT_EQ(counters_.repeats, 0u);
  EXPECT_EQ(counters_.pauses, 3u);
}

TEST_F(JitterBufferTest, StrangersSSRCsNeverSilenceThePlayingStream) {
  WriteRegistryText(kEngineKey, "UseDynamicJitterBuffer", "false");
  RTPJitterBuffer buffer;
  ASSERT_EQ(buffer.StartTransform(), 0);
  auto push = [&](uint32_t ssrc, int seq) {
    SampleRef s = Frame(ssrc, seq);
    InputList list = InputsOf({s.get()});
    buffer.RenderAudioSamples(list);
  };
  auto pull = [&]() -> uint32_t {
    SampleRef s;
    buffer.GiveNextAudioSample(&s, nullptr);
    return s && s->DataSize > 0 && s->rtpHeader() ? s->rtpHeader()->ssrc : 0;
  };
  // Every real packet is followed by one from a fresh SSRC, also while the
  // real stream still gathers its first 100 ms.
  int real = 0;
  for (int seq = 0; seq < 200; ++seq) {
    push(1, seq);
    push(5000 + static_cast<uint32_t>(seq), 0);
    if (seq >= 4) real += pull() == 1;
  }
  EXPECT_EQ(real, 196);
  // The real sender falls silent and a stream begins after its last packet:
  // the receiver lets one sender's stream through at a time, so the call
  // passed to this one. What the real stream had queued plays out, and the
  // new one follows from its first frame once it holds 100 ms, at once.
  auto pull_frame = [&]() -> std::pair<uint32_t, int> {
    SampleRef s;
    buffer.GiveNextAudioSample(&s, nullptr);
    if (!s || s->DataSize == 0 || !s->rtpHeader()) return {0, -1};
    return {s->rtpHeader()->ssrc, s->rtpHeader()->sequenceNumber};
  };
  std::vector<std::pair<uint32_t, int>> played, expected;
  for (int seq = 0; seq < 10; ++seq) {
    push(2, seq);
    played.push_back(pull_frame());
  }
  for (int seq = 196; seq < 200; ++seq) expected.emplace_back(1, seq);
  for (int seq = 0; seq < 6; ++seq) expected.emplace_back(2, seq);
  EXPECT_EQ(played, expected);
  // A sender whose packets mingle with the playing stream's never takes
  // the call from it, however much of its own is queued.
  int mingled = 0;
  for (int seq = 10; seq < 60; ++seq) {
    push(2, seq);
    push(3, seq);
    mingled += pull_frame() == std::make_pair(2u, seq - 4);
  }
  EXPECT_EQ(mingled, 50);
}

// The buffer between a sender and a playout whose clocks disagree: pulled
// once per frame, fed one frame more (a fast sender) or one less (a slow
// one) every |every| pulls.
struct DriftRun {
  int pulls = 0;
  int min_queued = 1 << 30, max_queued = 0;  // after the first 10 s
  std::vector<int> dropped_levels;           // level of each frame that never played
};

TEST_F(JitterBufferTest, AQueueFedByAFastSenderStaysNearItsTarget) {
  RTPAudioStream stream(1, &counters_, 0);
  // A loud frame, and every 7th a quiet one: the frames dropped are quiet.
  auto level = [](int seq) -> int16_t { return seq % 7 == 0 ? 10 : 8000; };
  int seq = 0, next_expected = 0;
  DriftRun run;
  auto push = [&] {
    stream.InsertRTPPacket(Frame(1, seq, 1000, 0, level(seq)).get());
    ++seq;
  };
  for (int i = 0; i < 4; ++i) push();
  // 200 ppm would take minutes per frame; one frame more in 250 (5 s)
  // shows the same rule.
  for (run.pulls = 0; run.pulls < 3000; ++run.pulls) {
    push();
    if (run.pulls % 250 == 249) push();
    SampleRef s(stream.GiveNextRTPPacket());
    ASSERT_TRUE(s && s->DataSize > 0) << run.pulls;
    const int played = s->rtpHeader()->sequenceNumber;
    for (; next_expected < played; ++next_expected)
      run.dropped_levels.push_back(level(next_expected));
    next_expected = played + 1;
    if (run.pulls > 500) {
      run.min_queued = std::min(run.min_queued, stream.queued_ms());
      run.max_queued = std::max(run.max_queued, stream.queued_ms());
    }
  }
  // Without the rule the queue would grow by 20 ms a second up to its
  // bound; with it the level stays within a frame or two of the target.
  EXPECT_GE(run.min_queued, 60);
  EXPECT_LE(run.max_queued, 100 + 2 * 20);
  EXPECT_GE(counters_.drift_drops, 10u);
  EXPECT_EQ(run.dropped_levels.size(), counters_.drift_drops);
  for (int dropped : run.dropped_levels) EXPECT_EQ(dropped, 10);
  EXPECT_EQ(counters_.concealments + counters_.regathers + counters_.rebuffers, 0u);
}

TEST_F(JitterBufferTest, AQueueFedByASlowSenderStaysNearItsTarget) {
  RTPAudioStream stream(1, &counters_, 0);
  auto level = [](int seq) -> int16_t { return seq % 7 == 0 ? 10 : 8000; };
  int seq = 0, expected = 0;
  DriftRun run;
  for (int i = 0; i < 4; ++i)
    stream.InsertRTPPacket(Frame(1, seq, 1000, 0, level(seq)).get()), ++seq;
  int fills = 0, quiet_before_fill = 0;
  int16_t last_level = 0;
  for (run.pulls = 0; run.pulls < 3000; ++run.pulls) {
    // One frame less in 250: the queue would run dry within 25 s.
    if (run.pulls % 250 != 249)
      stream.InsertRTPPacket(Frame(1, seq, 1000, 0, level(seq)).get()), ++seq;
    SampleRef s(stream.GiveNextRTPPacket());
    ASSERT_TRUE(s) << run.pulls;
    if (s->DataSize == 0) {
      // Added playout: silence, and only after a quiet frame.
      ++fills;
      quiet_before_fill += last_level == 10;
    } else {
      const int played = s->rtpHeader()->sequenceNumber;
      ASSERT_EQ(played, expected) << "every frame plays, in order";
      expected = played + 1;
      last_level = level(played);
    }
    if (run.pulls > 500) {
      run.min_queued = std::min(run.min_queued, stream.queued_ms());
      run.max_queued = std::max(run.max_queued, stream.queued_ms());
    }
  }
  EXPECT_GE(run.min_queued, 100 - 3 * 20);
  EXPECT_LE(run.max_queued, 100);
  EXPECT_GE(counters_.drift_fills, 10u);
  EXPECT_EQ(static_cast<uint64_t>(fills), counters_.drift_fills);
  EXPECT_EQ(quiet_before_fill, fills);
  EXPECT_EQ(
      counters_.concealments + counters_.regathers + counters_.rebuffers + counters_.drift_drops,
      0u);
}

// A playout device in the large: six 20 ms buffers, refilled in pairs by a
// playout thread that takes a sample first and then waits for a buffer, and
// that asks again 5 ms later when a late packet is waited for. Time runs in
// steps of a millisecond; the sender sends a frame every |send_period_us|,
// and from |stall_at_ms| its packets are held back for |stall_ms| and then
// arrive all at once.
struct PlayoutModel : PlayoutReserve {
  static constexpr int kBuffers = 6;
  int32_t queued = 0;  // ms written and not yet played
  int32_t QueuedMs() const override { return queued; }

  struct Sender {
    int64_t send_period_us = 20'000;
    int64_t stall_at_ms = -1;
    int64_t stall_ms = 0;
  };
  struct Result {
    uint64_t device_underruns = 0;
    std::vector<std::pair<int64_t, int>> delays;  // (when, ms from sending to playing) per frame
    JitterCounters counters;
    // The range of the delay over frames that began to play in [from_ms, to_ms).
    std::pair<int, int> Range(int64_t from_ms, int64_t to_ms) const {
      int lo = 1 << 30, hi = 0;
      for (auto [when, delay] : delays) {
        if (when < from_ms || when >= to_ms) continue;
        lo = std::min(lo, delay);
        hi = std::max(hi, delay);
      }
      return {lo, hi};
    }
  };
  static Result Run(RTPJitterBuffer& buffer, const Sender& sender, int seconds,
                    const std::function<SampleRef(int seq)>& frame) {
    PlayoutModel device;
    buffer.SetPlayoutReserve(&device);
    Result r;
    std::deque<std::pair<int, int32_t>> in_device;  // (frame's sequence or -1, its length)
    int32_t played_in_head = 0;
    std::vector<int64_t> sent_at;
    std::deque<SampleRef> in_flight;
    SampleRef held;
    int64_t next_send_us = 0, ask_at = 0;
    bool started = false;
    for (int64_t t = 0; t < int64_t{seconds} * 1000; ++t) {
      for (; next_send_us <= t * 1000; next_send_us += sender.send_period_us) {
        sent_at.push_back(t);
        in_flight.push_back(frame(static_cast<int>(sent_at.size()) - 1));
      }
      const bool stalled = t >= sender.stall_at_ms && t < sender.stall_at_ms + sender.stall_ms;
      for (; !stalled && !in_flight.empty(); in_flight.pop_front()) {
        InputList list = InputsOf({in_flight.front().get()});
        buffer.RenderAudioSamples(list);
      }
      // The device plays a millisecond.
      if (!in_device.empty()) {
        started = true;
        auto& head = in_device.front();
        if (played_in_head == 0 && head.first >= 0)
          r.delays.emplace_back(t, static_cast<int>(t - sent_at[static_cast<size_t>(head.first)]));
        --device.queued;
        if (++played_in_head == head.second) {
          in_device.pop_front();
          played_in_head = 0;
        }
      } else if (started) {
        ++r.device_underruns;
      }
      // The playout thread, woken for two free buffers or to ask again.
      const int free_buffers = kBuffers - static_cast<int>(in_device.size());
      if (t < ask_at || (free_buffers < 2 && held)) continue;
      for (;;) {
        if (!held) {
          buffer.GiveNextAudioSample(&held, nullptr);
          if (!held) {
            ask_at = t + 5;
            break;
          }
        }
        if (static_cast<int>(in_device.size()) == kBuffers) break;
        const int32_t ms = held->DataSize > 0 ? held->PlayMs() : held->silenceDuration;
        const int seq =
            held->DataSize > 0 && held->rtpHeader() ? held->rtpHeader()->sequenceNumber : -1;
        in_device.emplace_back(seq, ms);
        device.queued += ms;
        held.reset();
      }
    }
    r.counters = buffer.counters();
    buffer.SetPlayoutReserve(nullptr);
    return r;
  }
};

TEST_F(JitterBufferTest, ADriftingOrStalledSenderNeitherRunsThePlayoutDryNorPilesUpDelay) {
  struct Case {
    const char* what;
    PlayoutModel::Sender sender;
    bool dynamic;
    bool fills;             // frames are added to hold the delay
    int64_t settled_by_ms;  // from then on the delay keeps within three frames
  };
  // 0.4% off: what 200 ppm does in ten minutes happens here in 30 s.
  const Case cases[] = {
      {"a slow sender", {20'080}, true, true, 10'000},
      {"a slow sender, fixed threshold", {20'080}, false, true, 10'000},
      {"a fast sender", {19'920}, true, false, 10'000},
      {"a fast sender, fixed threshold", {19'920}, false, false, 10'000},
      // The late packets come all at once: a re-gather, and then a backlog
      // of what the stall held back on top of the threshold, taken out
      // within seconds.
      {"a sender stalled for 300 ms", {20'000, 20'000, 300}, true, false, 28'000},
      {"a sender stalled for 300 ms, fixed threshold", {20'000, 20'000, 300}, false, false, 28'000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    WriteRegistryText(kEngineKey, "UseDynamicJitterBuffer", c.dynamic ? "true" : "false");
    RTPJitterBuffer buffer;
    ASSERT_EQ(buffer.StartTransform(), 0);
    // Speech-like: every seventh frame quiet, where a frame is best added or dropped.
    const PlayoutModel::Result r = PlayoutModel::Run(buffer, c.sender, 60, [&](int seq) {
      return Frame(1, seq, 1000, 0, seq % 7 == 0 ? 10 : 8000, seq == 0);
    });
    EXPECT_EQ(r.device_underruns, 0u);
    const uint64_t stalls = c.sender.stall_ms > 0 ? 1 : 0;
    EXPECT_EQ(r.counters.regathers, stalls);
    EXPECT_EQ(r.counters.rebuffers + r.counters.concealments, 0u);
    if (c.fills) {
      EXPECT_GE(r.counters.drift_fills, 5u);
    }
    const auto [lo, hi] = r.Range(c.settled_by_ms, 60'000);
    EXPECT_LE(hi - lo, 60) << lo << "-" << hi;
    // ... and no more than a frame above where it was before.
    EXPECT_LE(hi, r.Range(10'000, 20'000).second + 20);
    buffer.StopTransform();
  }
  WriteRegistryText(kEngineKey, "UseDynamicJitterBuffer", "true");
}

TEST_F(JitterBufferTest, AGapInsideATalkSpurtIsCountedItsEndIsNot) {
  RTPJitterBuffer buffer;
  ASSERT_EQ(buffer.StartTransform(), 0);
  auto push = [&](int seq, bool marker) {
    SampleRef s = Frame(1, seq, 1000, 0, 0, marker);
    InputList list = InputsOf({s.get()});
    buffer.RenderAudioSamples(list);
  };
  auto pull = [&] {
    SampleRef s;
    buffer.GiveNextAudioSample(&s, nullptr);
  };
  int seq = 0;
  for (; seq < 10; ++seq) {
    push(seq, seq == 0);
    pull();
  }
  // The queue runs dry: the sender stopped, and its next packet opens a
  // new talk spurt (marked, and later in time).
  for (int i = 0; i < 10; ++i) pull();
  for (int i = 0; i < 10; ++i, ++seq) {
    push(seq, i == 0);
    pull();
  }
  EXPECT_EQ(buffer.counters().regathers, 0u);
  // Now the queue runs dry in mid spurt: a packet came late.
  for (int i = 0; i < 10; ++i) pull();
  for (int i = 0; i < 10; ++i, ++seq) {
    push(seq, false);
    pull();
  }
  EXPECT_EQ(buffer.counters().regathers, 1u);
  buffer.StopTransform();
}

// A sender (or this side's network thread) that lost its processor for a
// moment delivers a talk spurt's next packets late and all at once. While
// the playout device still holds enough sound the buffer waits for them and
// nothing is heard; without that reserve the stream gathers anew, a gap
// that is counted.
class FixedReserve : public PlayoutReserve {
 public:
  explicit FixedReserve(int32_t ms) : ms_(ms) {}
  int32_t QueuedMs() const override { return ms_; }

 private:
  int32_t ms_;
};

TEST_F(JitterBufferTest, ALatePacketIsWaitedForWhileThePlayoutHoldsSound) {
  struct Case {
    const char* what;
    int32_t reserve_ms;  // negative: no reserve known
    bool waits;
  };
  const Case cases[] = {
      {"a device holding 200 ms", 200, true},
      {"a device holding just the floor", RTPJitterBuffer::kHoldFloorMs, true},
      {"a device nearly dry", RTPJitterBuffer::kHoldFloorMs - 1, false},
      {"no device known", -1, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    RTPJitterBuffer buffer;
    FixedReserve reserve(c.reserve_ms);
    if (c.reserve_ms >= 0) buffer.SetPlayoutReserve(&reserve);
    ASSERT_EQ(buffer.StartTransform(), 0);
    auto push = [&](int seq) {
      SampleRef s = Frame(1, seq, 1000, 0, 8000, seq == 0);
      InputList list = InputsOf({s.get()});
      buffer.RenderAudioSamples(list);
    };
    // What a pull hands the playout: -1 nothing, -2 silence, else the
    // sequence number of the frame.
    auto pull = [&] {
      SampleRef s;
      buffer.GiveNextAudioSample(&s, nullptr);
      if (!s) return -1;
      return s->DataSize > 0 && s->rtpHeader() ? int{s->rtpHeader()->sequenceNumber} : -2;
    };
    int seq = 0;
    for (; seq < 5; ++seq) push(seq);
    std::vector<int> heard;
    for (int i = 0; i < 20; ++i) {
      push(seq++);
      heard.push_back(pull());
    }
    // The queue (five frames) plays out, then six frames (120 ms) come
    // late and all at once.
    for (int i = 0; i < 11; ++i) heard.push_back(pull());
    for (int i = 0; i < 6; ++i) push(seq++);
    for (int i = 0; i < 20; ++i) {
      push(seq++);
      heard.push_back(pull());
    }
    const JitterCounters counters = buffer.counters();
    std::vector<int> frames;
    std::copy_if(heard.begin(), heard.end(), std::back_inserter(frames),
                 [](int n) { return n >= 0; });
    const auto count = [&](int what) { return std::count(heard.begin(), heard.end(), what); };
    if (c.waits) {
      EXPECT_EQ(count(-1), 6);
      EXPECT_EQ(count(-2), 0);
      EXPECT_EQ(counters.holds, 6u);
      // Every frame in order, none repeated, none lost.
      std::vector<int> expected(45);
      for (int i = 0; i < 45; ++i) expected[size_t(i)] = i;
      EXPECT_EQ(frames, expected);
      EXPECT_EQ(counters.concealments + counters.regathers + counters.rebuffers, 0u);
    } else {
      EXPECT_EQ(count(-1), 0);
      EXPECT_EQ(count(-2), 6);
      EXPECT_EQ(counters.holds, 0u);
      EXPECT_EQ(counters.regathers, 1u);
    }
    buffer.StopTransform();
  }
}

}  // namespace
}  // namespace audio
