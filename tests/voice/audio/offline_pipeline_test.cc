// The transmit and receive paths end to end without devices: what comes out
// of the jitter buffer is what went in, concealment and counters follow the
// network's losses.
#include "tests/voice/audio/offline_pipeline.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>

#include "tests/support/tone_snr.h"
#include "tests/support/wav_file.h"

namespace audio_test {
namespace {

constexpr double kMinus10dBFS = 0.316227766;

std::vector<int16_t> G711RoundTrip(const std::vector<int16_t>& in, G711Codec::Law law) {
  std::vector<int16_t> out(in.size());
  for (size_t i = 0; i < in.size(); ++i)
    out[i] = G711Codec::DecodeSample(law, G711Codec::EncodeSample(law, in[i]));
  return out;
}

// The frames the receiver should play: each received frame, and for a lost
// one the last frame received before it (repeated), between the first and
// the last received frame.
std::vector<int> ExpectedFrames(int frames, const std::set<int>& lost) {
  std::vector<int> out;
  int first = 0, last = frames - 1;
  while (lost.count(first)) ++first;
  while (lost.count(last)) --last;
  int current = first;
  for (int k = first; k <= last; ++k) {
    if (!lost.count(k)) current = k;
    out.push_back(current);
  }
  return out;
}

std::vector<int> PlayedFrames(const PipelineResult& r) {
  std::vector<int> out;
  for (const Pull& p : r.pulls)
    if (p.audio) out.push_back(p.frame);
  return out;
}

TEST(OfflinePipelineTest, WithoutImpairmentTheOutputIsTheDecodedInput) {
  for (int codec : {kCodecMuLaw, kCodecALaw}) {
    SCOPED_TRACE(codec);
    auto law = codec == kCodecALaw ? G711Codec::kALaw : G711Codec::kMuLaw;
    std::vector<int16_t> input = testing_support::Tone(8000 * 3, 1004, kMinus10dBFS);
    OfflinePipeline pipeline(codec);
    PipelineResult r = pipeline.Run(input, Impairment());
    std::vector<int16_t> decoded = G711RoundTrip(input, law);

    // Audio starts once 100 ms are buffered, then every pull plays the next frame.
    size_t first = 0;
    while (first < r.pulls.size() && !r.pulls[first].audio) ++first;
    ASSERT_LT(first, r.pulls.size());
    std::vector<int16_t> output;
    for (size_t i = first; i < first + static_cast<size_t>(r.frames); ++i) {
      ASSERT_TRUE(r.pulls[i].audio) << "pull " << i;
      EXPECT_EQ(r.pulls[i].frame, static_cast<int>(i - first));
      output.insert(output.end(), r.pulls[i].pcm.begin(), r.pulls[i].pcm.end());
    }
    for (size_t i = first + static_cast<size_t>(r.frames); i < r.pulls.size(); ++i) EXPECT_FALSE(r.pulls[i].audio);
    ASSERT_EQ(output.size(), input.size());
    EXPECT_EQ(output, decoded);

    double signal = 0, noise = 0;
    for (size_t i = 0; i < input.size(); ++i) {
      double x = input[i], e = x - output[i];
      signal += x * x;
      noise += e * e;
    }
    double snr = 10 * std::log10(signal / noise);
    EXPECT_GE(snr, 35.0);
    RecordProperty("snr_db_" + std::to_string(codec), std::to_string(snr));
    EXPECT_EQ(r.counters.repeats, 0u);
    EXPECT_EQ(r.counters.rebuffers, 0u);
    EXPECT_EQ(r.counters.late_drops, 0u);
    EXPECT_EQ(r.counters.overflow_drops, 0u);
    EXPECT_EQ(r.counters.played, static_cast<uint64_t>(r.frames));
  }
}

TEST(OfflinePipelineTest, LossAndJitterAreConcealedFrameByFrame) {
  std::vector<int16_t> input = testing_support::Tone(8000 * 20, 440, kMinus10dBFS);
  std::vector<int16_t> decoded = G711RoundTrip(input, G711Codec::kMuLaw);
  for (uint32_t seed : {1u, 2u, 3u}) {
    SCOPED_TRACE(seed);
    Impairment impairment;
    impairment.loss = 0.03;
    impairment.jitter_ms = 20;
    impairment.seed = seed;
    OfflinePipeline pipeline(kCodecMuLaw);
    PipelineResult r = pipeline.Run(input, impairment);
    ASSERT_GT(r.lost.size(), 10u);  // about 3% of 1000 frames
    std::vector<int> expected = ExpectedFrames(r.frames, r.lost);
    // No run of five losses in these seeds: every loss is one repeat.
    int longest = 0, run = 0;
    for (int k = 0; k < r.frames; ++k) longest = std::max(longest, run = r.lost.count(k) ? run + 1 : 0);
    ASSERT_LT(longest, 5);
    EXPECT_EQ(PlayedFrames(r), expected);
    uint64_t concealed = expected.size() - (static_cast<size_t>(r.frames) - r.lost.size());
    EXPECT_EQ(r.counters.repeats, concealed);
    EXPECT_EQ(r.counters.played, static_cast<uint64_t>(r.frames) - r.lost.size());
    EXPECT_EQ(r.counters.rebuffers, 0u);
    EXPECT_EQ(r.counters.late_drops, 0u);
    EXPECT_EQ(r.counters.overflow_drops, 0u);
    // Played audio is the decoded frame it claims to be.
    for (const Pull& p : r.pulls) {
      if (!p.audio) continue;
      std::vector<int16_t> frame(decoded.begin() + p.frame * 160, decoded.begin() + (p.frame + 1) * 160);
      ASSERT_EQ(p.pcm, frame) << "frame " << p.frame;
    }
  }
}

TEST(OfflinePipelineTest, AnEmptiedStreamGoesAndBuffersAnew) {
  std::vector<int16_t> input = testing_support::Tone(8000 * 2, 440, kMinus10dBFS);
  Impairment impairment;
  impairment.drop = {40, 41, 42, 43, 44, 45};
  OfflinePipeline pipeline(kCodecMuLaw);
  PipelineResult r = pipeline.Run(input, impairment);
  // With about 100 ms queued, six lost frames empty the queue: the stream
  // is deleted, and playing resumes only once 100 ms are queued again.
  EXPECT_EQ(r.counters.repeats, 0u);
  std::vector<int> expected;
  for (int k = 0; k < r.frames; ++k)
    if (!impairment.drop.count(k)) expected.push_back(k);
  EXPECT_EQ(PlayedFrames(r), expected);
  size_t at39 = 0, at46 = 0;
  for (size_t i = 0; i < r.pulls.size(); ++i) {
    if (r.pulls[i].frame == 39) at39 = i;
    if (r.pulls[i].frame == 46) at46 = i;
  }
  // The new stream's 100 ms build up from frame 46 on: frame 46 plays five
  // pulls after it arrived, seven after frame 39, and every pull between is
  // silence.
  EXPECT_EQ(at46 - at39, 7u);
  for (size_t i = at39 + 1; i < at46; ++i) EXPECT_FALSE(r.pulls[i].audio);
  // A gap inside the talk spurt, so counted.
  EXPECT_EQ(r.counters.regathers, 1u);
}

TEST(OfflinePipelineTest, FiveRepeatsThenTheStreamBuffersAgain) {
  std::vector<int16_t> input = testing_support::Tone(8000, 440, kMinus10dBFS);
  OfflinePipeline pipeline(kCodecMuLaw);
  pipeline.Start();
  for (int k = 0; k < 30; ++k) pipeline.SendFrame(input.data() + k * 160);
  // A burst fills the queue far beyond the threshold, with a six-frame gap.
  for (int k = 0; k < 30; ++k)
    if (k < 10 || k > 15) pipeline.Receive(pipeline.sent()[static_cast<size_t>(k)]);
  uint32_t ts0 = RTPPacket::CreateRTPPacket(pipeline.sent()[0].data(), 12)->timestamp;
  std::vector<int> played;
  for (int i = 0; i < 30; ++i) {
    SampleRef s = pipeline.PullOne();
    played.push_back(s && s->DataSize > 0 ? static_cast<int>((s->rtpHeader()->timestamp - ts0) / 160) : -1);
  }
  std::vector<int> expected = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 9, 9, 9, 9, -1};
  for (int k = 16; k < 30; ++k) expected.push_back(k);
  expected.push_back(-1);
  EXPECT_EQ(played, expected);
  EXPECT_EQ(pipeline.jitter().counters().repeats, 4u);
  EXPECT_EQ(pipeline.jitter().counters().rebuffers, 1u);
  pipeline.Stop();
}

TEST(OfflinePipelineTest, LateAndReorderedPackets) {
  std::vector<int16_t> input = testing_support::Tone(8000, 440, kMinus10dBFS);
  OfflinePipeline pipeline(kCodecMuLaw);
  pipeline.Start();
  for (int k = 0; k < 50; ++k) pipeline.SendFrame(input.data() + k * 160);
  auto& sent = pipeline.sent();
  // Frames 0..9 arrive out of order; the stream plays them in order.
  for (int k : {1, 0, 3, 2, 4, 6, 5, 7, 8, 9}) pipeline.Receive(sent[static_cast<size_t>(k)]);
  std::vector<uint32_t> ts;
  for (int i = 0; i < 6; ++i) {
    SampleRef s = pipeline.PullOne();
    ASSERT_TRUE(s && s->rtpHeader());
    ts.push_back(s->rtpHeader()->timestamp);
  }
  for (size_t i = 1; i < ts.size(); ++i) EXPECT_EQ(ts[i] - ts[i - 1], 160u);
  // Frame 2 again, after frame 5 played: a duplicate, kept from the decoder.
  pipeline.Receive(sent[2]);
  EXPECT_EQ(pipeline.jitter().counters().late_drops, 0u);
  EXPECT_EQ(pipeline.source().duplicates_dropped(), 1u);
  // Frame 10 first after frame 11 played (concealed in its place): late, dropped.
  for (int k = 11; k < 15; ++k) pipeline.Receive(sent[static_cast<size_t>(k)]);
  for (int i = 0; i < 6; ++i) pipeline.PullOne();
  pipeline.Receive(sent[10]);
  EXPECT_EQ(pipeline.jitter().counters().late_drops, 1u);
  EXPECT_EQ(pipeline.jitter().counters().concealments, 1u);
  pipeline.Stop();
}

// The tone as played: every pull's audio in order, and its SNR clear of
// the first and last 100 ms.
double PlayedToneSnrDb(const PipelineResult& r, double hz) {
  std::vector<int16_t> out;
  for (const Pull& p : r.pulls) {
    if (p.audio) out.insert(out.end(), p.pcm.begin(), p.pcm.end());
  }
  return testing_support::ToneSnrDb(out, 800, static_cast<int>(out.size()) - 1600, hz);
}

constexpr int kEveryCodec[] = {kCodecMuLaw, kCodecALaw, kCodecSpeex};

// One run on a pipeline of its own, made on the heap: the stages' locks
// never reuse an address another run's locks had.
PipelineResult RunOnce(int codec, const std::vector<int16_t>& input, const Impairment& impairment) {
  return std::make_unique<OfflinePipeline>(codec)->Run(input, impairment);
}

// Duplicated packets never reach the decoder: a decoder with state (Speex)
// would decode each twice and garble what follows.
TEST(OfflinePipelineTest, DuplicatesKeepTheToneOfACleanLink) {
  const std::vector<int16_t> input = testing_support::Tone(8000 * 4, 1004, kMinus10dBFS);
  for (int codec : kEveryCodec) {
    const double clean = PlayedToneSnrDb(RunOnce(codec, input, Impairment()), 1004);
    for (double duplicate : {0.05, 0.2}) {
      SCOPED_TRACE(testing::Message() << "codec " << codec << ", duplicates " << duplicate);
      Impairment impairment;
      impairment.duplicate = duplicate;
      PipelineResult r = RunOnce(codec, input, impairment);
      ASSERT_GT(r.duplicated, 0);
      EXPECT_NEAR(PlayedToneSnrDb(r, 1004), clean, 1.0);
      EXPECT_EQ(r.gate_duplicates, static_cast<uint64_t>(r.duplicated));
      EXPECT_EQ(r.counters.played, static_cast<uint64_t>(r.frames));
      EXPECT_EQ(r.counters.concealments + r.counters.regathers + r.counters.rebuffers, 0u);
    }
  }
}

// Strangers sending on SSRCs of their own, as fast as the call, never reach
// the decoder or the playout while the call's own sender talks.
TEST(OfflinePipelineTest, ForeignStreamsLeaveTheCallsTone) {
  const std::vector<int16_t> input = testing_support::Tone(8000 * 4, 1004, kMinus10dBFS);
  for (int codec : kEveryCodec) {
    const double clean = PlayedToneSnrDb(RunOnce(codec, input, Impairment()), 1004);
    for (int strangers : {1, 8}) {
      SCOPED_TRACE(testing::Message() << "codec " << codec << ", strangers " << strangers);
      Impairment impairment;
      impairment.foreign_streams = strangers;
      PipelineResult r = RunOnce(codec, input, impairment);
      EXPECT_NEAR(PlayedToneSnrDb(r, 1004), clean, 1.0);
      EXPECT_EQ(r.counters.played, static_cast<uint64_t>(r.frames));
      EXPECT_EQ(r.foreign, static_cast<uint64_t>(strangers * (r.frames - impairment.foreign_from)));
      EXPECT_EQ(r.counters.concealments + r.counters.regathers + r.counters.rebuffers, 0u);
    }
  }
}

// Frames the sender marks as comfort noise play as silence in their place,
// and the stream plays on through them.
TEST(OfflinePipelineTest, ComfortNoiseFramesPlayInTheirPlace) {
  const std::vector<int16_t> input = testing_support::Tone(8000 * 2, 440, kMinus10dBFS);
  for (int codec : kEveryCodec) {
    SCOPED_TRACE(codec);
    Impairment impairment;
    impairment.comfort_noise_every = 4;
    PipelineResult r = RunOnce(codec, input, impairment);
    ASSERT_EQ(r.comfort_noise.size(), 25u);
    std::vector<int> heard, expected;
    for (const Pull& p : r.pulls) {
      if (p.audio) heard.push_back(p.frame);
      if (p.comfort_noise) heard.push_back(-1);
    }
    for (int k = 0; k < r.frames; ++k) expected.push_back(r.comfort_noise.count(k) ? -1 : k);
    EXPECT_EQ(heard, expected);
    EXPECT_EQ(r.counters.comfort_noise, 25u);
    EXPECT_EQ(r.counters.rebuffers + r.counters.regathers + r.counters.concealments, 0u);
  }
}

// What a listener hears of a known signal: every pull's audio in order.
std::vector<int16_t> Heard(const PipelineResult& r) {
  std::vector<int16_t> out;
  for (const Pull& p : r.pulls) {
    if (p.audio) out.insert(out.end(), p.pcm.begin(), p.pcm.end());
  }
  return out;
}

// A rising chirp, three seconds of a -10 dBFS 1004 Hz tone, a falling chirp
// and a quarter second of silence (the codec's delay must not cut it).
constexpr int kChirp = 4000;
constexpr int kToneLength = 8000 * 3;
std::vector<int16_t> ChirpsAroundATone() {
  std::vector<int16_t> x(size_t(2 * kChirp + kToneLength + 2000), 0);
  testing_support::AddChirp(x, 0, kChirp, 300, 3000);
  const std::vector<int16_t> tone = testing_support::Tone(kToneLength, 1004, kMinus10dBFS);
  std::copy(tone.begin(), tone.end(), x.begin() + kChirp);
  testing_support::AddChirp(x, kChirp + kToneLength, kChirp, 3000, 300);
  return x;
}

struct SignalHeard {
  bool chirps_found = false;
  double tone_snr_db = 0;
};

// Both chirps where the signal puts them, and the tone between them.
SignalHeard Judge(const std::vector<int16_t>& said, const std::vector<int16_t>& heard) {
  SignalHeard h;
  const int up = testing_support::FindPattern(heard, said, 0, kChirp, 0, 8000);
  if (up < 0) return h;
  const int down_at = up + kChirp + kToneLength;
  const int down = testing_support::FindPattern(heard, said, kChirp + kToneLength, kChirp,
                                                down_at - 160, down_at + 160);
  h.chirps_found = down >= 0;
  h.tone_snr_db = testing_support::ToneSnrDb(heard, up + kChirp + 800, kToneLength - 1600, 1004);
  return h;
}

// A packet that comes after its successor is decoded in its place: a
// decoder with state (Speex) garbles what follows a packet it decodes out
// of order, although the jitter buffer plays the frames in order.
TEST(OfflinePipelineTest, ReorderedPacketsKeepTheSoundOfACleanLink) {
  const std::vector<int16_t> said = ChirpsAroundATone();
  struct Row {
    int every, late_ms;
  } rows[] = {
      {16, 21},  // one in 16 just behind its successor
      {4, 21},   // one in 4
      {4, 50},   // one in 4 behind two of its successors
  };
  for (int codec : {kCodecMuLaw, kCodecSpeex}) {
    const SignalHeard clean = Judge(said, Heard(RunOnce(codec, said, Impairment())));
    ASSERT_TRUE(clean.chirps_found) << codec;
    for (const Row& row : rows) {
      SCOPED_TRACE(testing::Message() << "codec " << codec << ", one in " << row.every << " "
                                      << row.late_ms << " ms late");
      Impairment impairment;
      impairment.late_every = row.every;
      impairment.late_ms = row.late_ms;
      const SignalHeard h = Judge(said, Heard(RunOnce(codec, said, impairment)));
      EXPECT_TRUE(h.chirps_found);
      EXPECT_NEAR(h.tone_snr_db, clean.tone_snr_db, 1.0);
    }
  }
}

// A stranger sends its own tone in the call's address and port from the
// start, and goes on. The peer talks with pauses; with its detector on it
// sends nothing through them; or it mutes for three seconds, and its path
// starts again on a new SSRC. The listener hears the stranger only where
// the peer sends nothing, beyond the receive gate's bound, and the peer
// whenever it talks, but for the gate's limit: a stranger that never
// pauses, having outlasted the peer's pause, keeps the call over the
// peer's next words on the same stream.
TEST(OfflinePipelineTest, AStrangerIsHeardOnlyInThePeersSilenceBeyondTheBound) {
  static_assert(ReceiveGate::kPauseMs == 400);
  // A second of tone, two of digital silence, twice over, and a last second
  // of tone.
  std::vector<int16_t> said(8000 * 7, 0);
  const std::vector<int16_t> tone = testing_support::Tone(8000, 1004, kMinus10dBFS);
  for (int second : {0, 3, 6}) std::copy(tone.begin(), tone.end(), said.begin() + 8000 * second);
  struct Row {
    const char* what;
    bool vad;
    int mute_from, mute_to;  // frames
    double peer_seconds;     // of tone heard, the measure's edges aside
    // Beyond the bound (0.4 s) in each of the peer's silences, and one 40 ms
    // window of the tone measure.
    double stranger_at_most_s;
  } rows[] = {
      {"pauses sent as silence", false, -1, -1, 3, 0},
      // From 1.4 s to the end.
      {"pauses sent as nothing", true, -1, -1, 1, 5.64},
      {"muted from 3 s to 6 s", false, 150, 300, 2, 2.64},
  };
  for (int codec : kEveryCodec) {
    for (const Row& row : rows) {
      SCOPED_TRACE(testing::Message() << "codec " << codec << ", " << row.what);
      Impairment impairment;
      impairment.stranger_says = testing_support::Tone(said.size(), 440, kMinus10dBFS);
      impairment.mute_from = row.mute_from;
      impairment.mute_to = row.mute_to;
      PipelineResult r = std::make_unique<OfflinePipeline>(codec, row.vad)->Run(said, impairment);
      const std::vector<int16_t> heard = Heard(r);
      EXPECT_GE(testing_support::ToneSeconds(heard, 1004), row.peer_seconds - 0.2);
      EXPECT_LE(testing_support::ToneSeconds(heard, 440), row.stranger_at_most_s);
      EXPECT_GT(r.foreign, 0u);
    }
  }
}

// A stranger in the call's address and port is its first sender, for
// 0.4 s; the peer talks from 0.12 s to the end and has the call once the
// stranger has been silent for the receive gate's bound. The stranger
// sends again from 5 s to 6 s on the same stream: having lost the call by
// its silence, it is not heard over the peer, who is heard to the end.
TEST(OfflinePipelineTest, AStrangerFirstIsNotHeardOverThePeerOnceOutlasted) {
  static_assert(ReceiveGate::kPauseMs == 400);
  std::vector<int16_t> said(8000 * 8, 0);
  const std::vector<int16_t> tone = testing_support::Tone(said.size() - 960, 1004, kMinus10dBFS);
  std::copy(tone.begin(), tone.end(), said.begin() + 960);
  for (int codec : kEveryCodec) {
    SCOPED_TRACE(testing::Message() << "codec " << codec);
    Impairment impairment;
    // The peer's path starts at 0.12 s.
    impairment.mute_from = 0;
    impairment.mute_to = 6;
    Impairment::Talker stranger;
    stranger.says = testing_support::Tone(said.size(), 440, kMinus10dBFS);
    stranger.from = 0;
    stranger.to = 300;
    stranger.gap_from = 20;
    stranger.gap_to = 250;
    impairment.talkers.push_back(std::move(stranger));
    PipelineResult r = std::make_unique<OfflinePipeline>(codec)->Run(said, impairment);
    const std::vector<int16_t> heard = Heard(r);
    const double stranger_s = testing_support::ToneSeconds(heard, 440);
    const double peer_s = testing_support::ToneSeconds(heard, 1004);
    // Its first 0.4 s, and one 40 ms window of the tone measure.
    EXPECT_LE(stranger_s, 0.44) << "peer heard " << peer_s << " s";
    // From 0.82 s, when the stranger has been silent for the bound, to 8 s.
    EXPECT_GE(peer_s, 7.18 - 0.2) << "stranger heard " << stranger_s << " s";
  }
}

// The first pull from |from| on that plays |hz| 10 dB above the rest and
// louder than a codec's idle noise, or -1.
int FirstToneAt(const PipelineResult& r, size_t from, double hz) {
  for (size_t i = from; i < r.pulls.size(); ++i) {
    const std::vector<int16_t>& pcm = r.pulls[i].pcm;
    double power = 0;
    for (int16_t x : pcm) power += double(x) * x;
    if (pcm.empty() || power / double(pcm.size()) < 100.0 * 100.0) continue;
    if (testing_support::ToneSnrDb(pcm, 0, int(pcm.size()), hz, int(pcm.size())) >= 10)
      return static_cast<int>(i);
  }
  return -1;
}

// The first pull from |from| on that plays anything louder than a codec's
// idle noise, or -1.
int FirstSoundAt(const PipelineResult& r, size_t from) {
  for (size_t i = from; i < r.pulls.size(); ++i) {
    double power = 0;
    for (int16_t x : r.pulls[i].pcm) power += double(x) * x;
    if (!r.pulls[i].pcm.empty() && power / double(r.pulls[i].pcm.size()) >= 100.0 * 100.0)
      return static_cast<int>(i);
  }
  return -1;
}

// The level of five pulls (100 ms) from |from| on, silence heard as such.
double LevelDbFS(const PipelineResult& r, size_t from) {
  double power = 0;
  for (size_t i = from; i < from + 5 && i < r.pulls.size(); ++i)
    for (int16_t x : r.pulls[i].pcm) power += double(x) * x;
  return 10 * std::log10(std::max(power / (5 * 160), 1e-3) / (32768.0 * 32768.0));
}

// The peer talks, pauses and talks again; its detector sends nothing
// through the pause. A stranger starts sending in the call's address and
// port inside the pause after the peer's last packet, and is heard as the
// peer restarted would be; it is louder than
// the peer, so that a decoder still tuned to it shows in the level. When
// the peer talks again, its voice comes back as soon and as loud as it
// does after the same pause without the stranger: the pull at which its
// tone is first heard, and the level of the 100 ms from where the voice
// starts without the stranger.
TEST(OfflinePipelineTest, ThePeersVoiceComesBackAtOnceAfterAStranger) {
  constexpr int kTalkMs = 1000;
  constexpr double kMinus1dBFS = 0.891250938;
  // The detector's hangover keeps the peer sending some 1.3 s into a pause:
  // a stranger begun after that takes the call.
  struct Row {
    const char* what;
    int pause_ms;
    int stranger_from_ms;  // into the pause
  } rows[] = {
      {"4 s pause, the stranger from 1.5 s into it", 4000, 1500},
      {"4 s pause, the stranger from 3.5 s into it", 4000, 3500},
      {"4 s pause, the stranger from 3.9 s into it", 4000, 3900},
      {"6 s pause, the stranger from 1.5 s into it", 6000, 1500},
      {"6 s pause, the stranger from 4 s into it", 6000, 4000},
      {"6 s pause, the stranger from 5.9 s into it", 6000, 5900},
  };
  for (int codec : kEveryCodec) {
    for (const Row& row : rows) {
      SCOPED_TRACE(testing::Message() << "codec " << codec << ", " << row.what);
      std::vector<int16_t> said(size_t(8 * (kTalkMs + row.pause_ms + kTalkMs + 500)), 0);
      const std::vector<int16_t> tone = testing_support::Tone(8 * kTalkMs, 1004, kMinus10dBFS);
      std::copy(tone.begin(), tone.end(), said.begin());
      std::copy(tone.begin(), tone.end(), said.begin() + 8 * (kTalkMs + row.pause_ms));
      const size_t back = size_t(kTalkMs + row.pause_ms) / 20;  // the first pull it can play at

      const PipelineResult alone =
          std::make_unique<OfflinePipeline>(codec, true)->Run(said, Impairment());
      const int tone_alone = FirstToneAt(alone, back, 1004);
      const int sound_alone = FirstSoundAt(alone, back);
      ASSERT_GE(tone_alone, 0);
      ASSERT_GE(sound_alone, 0);
      const double level_alone_dbfs = LevelDbFS(alone, size_t(sound_alone));

      Impairment impairment;
      impairment.stranger_says = testing_support::Tone(said.size(), 440, kMinus1dBFS);
      impairment.foreign_from = (kTalkMs + row.stranger_from_ms) / 20;
      const PipelineResult r =
          std::make_unique<OfflinePipeline>(codec, true)->Run(said, impairment);
      const double stranger_heard_s = testing_support::ToneSeconds(Heard(r), 440);
      const int tone_back = FirstToneAt(r, back, 1004);
      const int onset_delay_ms = tone_back < 0 ? -1 : 20 * (tone_back - tone_alone);
      const double level_dbfs = LevelDbFS(r, size_t(sound_alone));
      const testing::Message figures =
          testing::Message() << "stranger heard " << stranger_heard_s << " s, onset delay "
                             << onset_delay_ms << " ms, level in the first 100 ms " << level_dbfs
                             << " dBFS against " << level_alone_dbfs
                             << " dBFS without the stranger";
      if (stranger_heard_s <= 0) {
        ADD_FAILURE() << "the stranger was never heard: the row tests nothing; " << figures;
        continue;
      }
      EXPECT_EQ(onset_delay_ms, 0) << figures;
      EXPECT_NEAR(level_dbfs, level_alone_dbfs, 1.0) << figures;
    }
  }
}

// The peer talks a second, pauses and talks again, while its sending path
// restarts (a new SSRC after a mute) or strangers send in the call's
// address and port (also while the link loses the peer's packets). Each
// row is judged against the same run without its event: the pull at which
// the peer's returning tone is first heard, and the level of its first
// 100 ms, from where the returning voice can be heard: the peer's return,
// or, where a stranger goes on past it, the stranger's last packet (the
// peer alone must then be heard once the stranger has been silent for the
// receive gate's bound and the jitter target has filled). Strangers say a
// louder tone of their own, so that a decoder tuned to them shows in the
// level.
TEST(OfflinePipelineTest, ThePeerIsHeardAfterRestartsAndStrangers) {
  constexpr int kTalkMs = 1000;
  constexpr int kJitterTargetMs = 100;
  constexpr double kMinus1dBFS = 0.891250938;
  struct Stranger {
    int from_ms, to_ms;                    // into the pause
    int gap_from_ms = -1, gap_to_ms = -1;  // sending nothing, its stream going on
  };
  // kStrangersThroughALoss: the peer talks on through its pause, and the
  // link loses its packets there.
  enum class Event { kRestart, kStrangers, kStrangersThroughALoss };
  struct Row {
    const char* what;
    Event event;
    bool vad;  // the peer's detector sends nothing through its pause
    int pause_ms;
    std::vector<Stranger> strangers;
    bool stranger_may_be_heard;
    // Into the pause: where the peer's voice can be heard alone, judged
    // with the leeway of the gate's bound and the jitter target; -1: its
    // return, judged exactly.
    int heard_from_ms;
    // The peer talks once more, this long after its return ends; then
    // that is the return judged.
    int again_after_ms = 0;
  } rows[] = {
      {"the peer restarts after 0.2 s", Event::kRestart, false, 200, {}, false, -1},
      {"the peer restarts after 1 s", Event::kRestart, false, 1000, {}, false, -1},
      {"the peer restarts after 3 s", Event::kRestart, false, 3000, {}, false, -1},
      {"two strangers in a 6 s pause, the second past the peer's return",
       Event::kStrangers,
       true,
       6000,
       {{1500, 3600}, {3700, 6500}},
       true,
       -1},
      {"two strangers in a 4.5 s pause, the second past the peer's return",
       Event::kStrangers,
       true,
       4500,
       {{1400, 3500}, {3550, 5000}},
       true,
       -1},
      {"two strangers in a 6 s pause, the second stopping 0.3 s before the peer",
       Event::kStrangers,
       true,
       6000,
       {{1500, 3600}, {3700, 5700}},
       true,
       -1},
      // Its decoder is the one that decoded its voice before, or the
      // returning voice ramps up from nothing.
      {"five strangers while the peer's packets are lost for 2 s, the fifth stopping 0.2 s "
       "before they come again",
       Event::kStrangersThroughALoss,
       false,
       2000,
       {{100, 400}, {450, 750}, {800, 1100}, {1150, 1450}, {1500, 1800}},
       true,
       -1},
      {"a stranger holds the call while the peer restarts after 3 s, 0.5 s beyond",
       Event::kRestart,
       false,
       3000,
       {{500, 3500}},
       true,
       3500},
      {"a stranger holds the call while the peer restarts after 3 s, pauses 0.25 s and "
       "sends on, then stops; the peer talks again 2 s on",
       Event::kRestart,
       true,
       3000,
       {{500, 3700, 3200, 3450}},
       true,
       -1,
       2000},
      {"a stranger mingles with live speech",
       Event::kStrangers,
       false,
       0,
       {{-700, 700}},
       false,
       700},
  };
  struct Network {
    const char* what;
    int delay_ms, jitter_ms;
  } networks[] = {{"a clean link", 0, 0}, {"200 ms of delay and 40 ms of jitter", 200, 40}};
  for (const Network& network : networks) {
    for (int codec : kEveryCodec) {
      for (const Row& row : rows) {
        SCOPED_TRACE(testing::Message() << network.what << ", codec " << codec << ", " << row.what);
        const int again_ms = row.again_after_ms > 0 ? kTalkMs + row.again_after_ms : 0;
        std::vector<int16_t> said(size_t(8 * (kTalkMs + row.pause_ms + kTalkMs + again_ms + 500)),
                                  0);
        const std::vector<int16_t> tone = testing_support::Tone(8 * kTalkMs, 1004, kMinus10dBFS);
        std::copy(tone.begin(), tone.end(), said.begin());
        std::copy(tone.begin(), tone.end(), said.begin() + 8 * (kTalkMs + row.pause_ms));
        if (row.event == Event::kStrangersThroughALoss) {
          const std::vector<int16_t> talk = testing_support::Tone(
              size_t(8 * (kTalkMs + row.pause_ms + kTalkMs)), 1004, kMinus10dBFS);
          std::copy(talk.begin(), talk.end(), said.begin());
        }
        if (again_ms > 0)
          std::copy(tone.begin(), tone.end(),
                    said.begin() + 8 * (kTalkMs + row.pause_ms + again_ms));
        const int pause_from = kTalkMs / 20;  // frames
        const int back_frame = (kTalkMs + row.pause_ms) / 20;
        // Where the peer's returning voice can first be heard: its return,
        // or the end of a stranger sending over it.
        // (A pull plays what the link delivered |delay_ms| before.)
        const int from = (row.heard_from_ms < 0 ? back_frame + again_ms / 20
                                                : pause_from + row.heard_from_ms / 20) +
                         network.delay_ms / 20;

        // The event is the restart where no stranger comes (without it the
        // peer sends its pause as silence), else the strangers.
        Impairment without;
        without.delay_ms = network.delay_ms;
        without.jitter_ms = network.jitter_ms;
        if (row.event == Event::kRestart && !row.strangers.empty()) {
          without.mute_from = pause_from;
          without.mute_to = back_frame;
        }
        if (row.event == Event::kStrangersThroughALoss) {
          for (int frame = pause_from; frame < back_frame; ++frame) without.drop.insert(frame);
        }
        Impairment with = without;
        if (row.event == Event::kRestart) {
          with.mute_from = pause_from;
          with.mute_to = back_frame;
        }
        for (const Stranger& st : row.strangers) {
          Impairment::Talker talker;
          talker.says = testing_support::Tone(said.size(), 440, kMinus1dBFS);
          talker.from = pause_from + st.from_ms / 20;
          talker.to = pause_from + st.to_ms / 20;
          if (st.gap_from_ms >= 0) {
            talker.gap_from = pause_from + st.gap_from_ms / 20;
            talker.gap_to = pause_from + st.gap_to_ms / 20;
          }
          with.talkers.push_back(std::move(talker));
        }
        const PipelineResult alone =
            std::make_unique<OfflinePipeline>(codec, row.vad)->Run(said, without);
        const int tone_alone = FirstToneAt(alone, size_t(from), 1004);
        const int sound_alone = FirstSoundAt(alone, size_t(from));
        ASSERT_GE(tone_alone, 0);
        ASSERT_GE(sound_alone, 0);
        const PipelineResult r = std::make_unique<OfflinePipeline>(codec, row.vad)->Run(said, with);
        const double stranger_heard_s = testing_support::ToneSeconds(Heard(r), 440);
        const int tone_back = FirstToneAt(r, size_t(from), 1004);
        const int onset_delay_ms = tone_back < 0 ? -1 : 20 * (tone_back - tone_alone);
        // Alone, the voice may already play at |from|: its first 100 ms as
        // heard are then those from where it comes back.
        const size_t level_from = size_t(std::max(sound_alone, tone_back < 0 ? from : tone_back));
        const double level_dbfs = LevelDbFS(r, level_from);
        const double level_alone_dbfs = LevelDbFS(alone, level_from);
        // The gate's bound, the link's jitter that may put the peer's next
        // packet behind it, the jitter target, and the pull that plays it.
        const int allowed_delay_ms = row.heard_from_ms < 0
                                         ? 0
                                         : static_cast<int>(ReceiveGate::kPauseMs) +
                                               network.jitter_ms + kJitterTargetMs + 20;
        const testing::Message figures = testing::Message()
                                         << "onset delay " << onset_delay_ms << " ms (allowed "
                                         << allowed_delay_ms << "), level in the first 100 ms "
                                         << level_dbfs << " dBFS against " << level_alone_dbfs
                                         << " dBFS without the event, stranger heard "
                                         << stranger_heard_s << " s";
        EXPECT_GE(onset_delay_ms, 0) << figures;
        EXPECT_LE(onset_delay_ms, allowed_delay_ms) << figures;
        EXPECT_NEAR(level_dbfs, level_alone_dbfs, 1.0) << figures;
        if (!row.stranger_may_be_heard) {
          EXPECT_EQ(stranger_heard_s, 0) << figures;
        }
        std::printf("[ row ] %s, codec %d, %s: %s\n", network.what, codec, row.what,
                    figures.GetString().c_str());
      }
    }
  }
}

}  // namespace
}  // namespace audio_test
