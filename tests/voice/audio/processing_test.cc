// Signal processing: voice activity, the FIR tables, the limiter, the
// maximiser and the mixer.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <numeric>

#include "tests/support/wav_file.h"
#include "voice/audio/processing_stages.h"
#include "voice/audio/voice_activity_detector.h"
#include "tests/voice/audio/input_list.h"

namespace audio {
namespace {

// These tests push 16-bit PCM frames through the audio stages and compare the samples, sizes and
// result codes that come out with figures worked out by hand. Input vectors become samples through
// Pcm, pass through a stage by way of Transform, and are read back with Samples. The mixer is
// called directly because it takes several inputs. Stages keep state between calls, so within a
// test the order of the frames matters: the detector's hangover, the filter's history and the
// limiter's gain all build up from earlier frames.
SampleRef Pcm(const std::vector<int16_t>& pcm) {
  SampleRef s = AudioSampleManager::Instance()->GetAudioSample(nullptr);
  s->SetFormat(kAudioFormats[kFormatPcm]);
  std::memcpy(s->data(), pcm.data(), pcm.size() * 2);
  s->DataSize = static_cast<int32_t>(pcm.size() * 2);
  return s;
}

// DataSize counts bytes, so a 320-byte sample gives 160 values and an odd last byte is dropped.
std::vector<int16_t> Samples(const AudioSample* s) {
  std::vector<int16_t> out(static_cast<size_t>(s->DataSize / 2));
  std::memcpy(out.data(), s->data(), out.size() * 2);
  return out;
}

// Wraps one sample as the input list and returns the stage's output, which stays null if the stage
// sets none. A caller may pass the get() of a temporary, since that temporary lives until the end
// of the caller's full expression.
SampleRef Transform(AudioTransformer& stage, AudioSample* in, int* result = nullptr) {
  InputList list = InputsOf({in});
  SampleRef out;
  int r = stage.TransformAudioSamples(list, &out);
  if (result) *result = r;
  return out;
}

TEST(VoiceActivityTest, QuietBecomesSilenceAfterTheHangover) {
  VoiceActivityDetector vad;
  vad.TransformStarted();
  std::vector<int16_t> speech = testing_support::Tone(160, 700, 0.5);
  std::vector<int16_t> quiet(160, 0);
  for (int i = 0; i < 10; ++i) {
    SampleRef s = Pcm(speech);
    SampleRef out = Transform(vad, s.get());
    EXPECT_EQ(out.get(), s.get());
    EXPECT_EQ(out->DataSize, 320);
  }
  // 500 ms (4000 samples) of quiet stay speech.
  for (int i = 0; i < 25; ++i) {
    SampleRef out = Transform(vad, Pcm(quiet).get());
    EXPECT_EQ(out->DataSize, 320) << "frame " << i;
  }
  // Once the envelope has decayed and the hangover has run out, digital
  // silence becomes silence samples for good.
  int frames = 25;
  while (Transform(vad, Pcm(quiet).get())->DataSize != 0) ASSERT_LT(++frames, 100);
  SampleRef out = Transform(vad, Pcm(quiet).get());
  EXPECT_EQ(out->DataSize, 0);
  // The dropped audio is kept as a duration: 160 samples at 8 kHz are 20 ms.
  EXPECT_EQ(out->silenceDuration, 20);
  EXPECT_EQ(vad.detector().state, VAD::kSilence);
  // One transition over the whole run means the state did not flicker while the envelope decayed.
  EXPECT_EQ(vad.detector().transitions, 1);
}

TEST(VoiceActivityTest, DisabledStagePassesEverything) {
  VoiceActivityDetector vad;
  vad.SetEnabled(false);
  // 40 frames are 800 ms of zeros, longer than the 500 ms that the enabled detector holds on to
  // speech.
  for (int i = 0; i < 40; ++i) EXPECT_EQ(Transform(vad, Pcm(std::vector<int16_t>(160, 0)).get())->DataSize, 320);
}

TEST(FirTableTest, TablesAreSymmetricWithTheirGivenTaps) {
  struct Case {
    const FirTable* table;
    double taps[4];
    double centre;
    bool blocks_dc;
  } cases[] = {{&kTxFirDefault, {0.001554, -0.004377, -0.017541, -0.009891}, 0.853968, true},
               {&kTxFir2, {-0.033925, -0.012966, 0.002133, -0.00738}, 1.16688, false},
               {&kRxFirDefault, {0.012562, -0.008807, -0.026119, -0.012092}, 0.941143, true},
               {&kRxFir2, {-0.008976, -0.056441, -0.024475, -0.019666}, 1.04901, false}};
  for (const Case& c : cases) {
    const FirTable& t = *c.table;
    for (int i = 0; i < 4; ++i) EXPECT_EQ(t[static_cast<size_t>(i)], c.taps[i]);
    EXPECT_EQ(t[14], c.centre);
    // The 29 taps mirror around index 14, so t[0] equals t[28]. Exact comparison works because
    // both halves should hold the same constants.
    for (size_t i = 0; i < 29; ++i) EXPECT_EQ(t[i], t[28 - i]);
    // The sum of the taps is the filter's gain for a constant input, so a sum near zero means DC
    // is blocked.
    double sum = std::accumulate(t.begin(), t.end(), 0.0);
    if (c.blocks_dc) {
      EXPECT_NEAR(sum, 0.0, 1e-5);
    }
  }
}

TEST(FirTransformerTest, FiltersIntoANewSampleAndBlocksDc) {
  FIRTransformer fir;
  fir.SetCoefficients(kTxFirDefault);
  // An impulse comes out as the table itself.
  std::vector<int16_t> impulse(160, 0);
  impulse[0] = 10000;
  SampleRef in = Pcm(impulse);
  SampleRef out = Transform(fir, in.get());
  ASSERT_NE(out.get(), in.get());
  std::vector<int16_t> y = Samples(out.get());
  // The cast cuts towards zero: the first tap gives 15.54 and so 15, the centre tap 8539.68 and so
  // 8539.
  for (size_t i = 0; i < 29; ++i) EXPECT_EQ(y[i], static_cast<int16_t>(10000 * kTxFirDefault[i])) << i;
  // Steady DC is blocked once the history is full.
  SampleRef dc = Transform(fir, Pcm(std::vector<int16_t>(160, 8000)).get());
  std::vector<int16_t> z = Samples(dc.get());
  // The first 28 outputs still reach back into the previous frame; starting at 40 leaves some
  // margin.
  for (size_t i = 40; i < z.size(); ++i) EXPECT_LE(std::abs(z[i]), 1);
  // Silence passes unchanged.
  SampleRef silent = AudioSampleManager::Instance()->GetAudioSample(nullptr);
  silent->silenceDuration = 20;
  EXPECT_EQ(Transform(fir, silent.get()).get(), silent.get());
}

TEST(LimiterTest, QuietSamplesPassAndLoudOnesAreReduced) {
  Limiter limiter;
  std::vector<int16_t> quiet = testing_support::Tone(800, 440, 0.1);  // -20 dBFS
  SampleRef q = Pcm(quiet);
  Transform(limiter, q.get());
  // The limiter works in place, so the input sample itself is read back and the returned reference
  // is ignored.
  EXPECT_EQ(Samples(q.get()), quiet);
  EXPECT_EQ(limiter.limiter().gain_reduction(), 1e-20);
  std::vector<int16_t> loud = testing_support::Tone(1600, 400, 0.99);  // 200 ms per sample
  std::vector<int16_t> y;
  // Five samples make one second of loud tone, time for the gain to settle; y is overwritten each
  // time, so only the last one is judged.
  for (int i = 0; i < 5; ++i) {
    SampleRef l = Pcm(loud);
    Transform(limiter, l.get());
    y = Samples(l.get());
  }
  int peak = 0;
  for (int16_t v : y) peak = std::max(peak, std::abs(int{v}));
  // The threshold is about 0.4 of full scale, so 0.6 leaves room for overshoot while staying well
  // below the input's 0.99.
  EXPECT_LT(peak, 0.6 * 32767);  // held down towards the -8 dB threshold
  EXPECT_GT(limiter.limiter().gain_reduction(), 1.0);
}

TEST(MaximizerTest, GainFromThePercentileBin) {
  struct Case {
    uint32_t max_amplification;
    double gain;
  } cases[] = {{800, 256.0 / 33}, {500, 5.0}};
  for (const Case& c : cases) {
    PCMVolumeMaximizer maximizer;
    maximizer.SetPercentile(95);
    maximizer.SetMaximumAmplification(c.max_amplification);
    std::vector<int16_t> eighth(160);
    for (size_t i = 0; i < eighth.size(); ++i) eighth[i] = i % 2 ? 4096 : -4096;
    SampleRef s = Pcm(eighth);
    int r = 1;
    SampleRef out = Transform(maximizer, s.get(), &r);
    EXPECT_EQ(r, 0);
    // With 256 bins over 32768 each is 128 wide; 4096 / 128 is 32, and counting from one makes it
    // 33.
    EXPECT_EQ(maximizer.last_percentile_bin(), 33);
    EXPECT_DOUBLE_EQ(maximizer.last_gain(), c.gain);
    EXPECT_EQ(Samples(out.get())[1], static_cast<int16_t>(4096 * c.gain));
  }
}

TEST(MaximizerTest, EdgesNeverDivideByZeroOrLeaveTheHistogram) {
  PCMVolumeMaximizer maximizer;
  maximizer.SetMaximumAmplification(800);
  maximizer.SetPercentile(0);  // the walk never stops: full amplification, no division by zero
  SampleRef a = Pcm(std::vector<int16_t>(160, 100));
  int r = 1;
  Transform(maximizer, a.get(), &r);
  EXPECT_EQ(r, 0);
  EXPECT_EQ(maximizer.last_percentile_bin(), 0);
  EXPECT_DOUBLE_EQ(maximizer.last_gain(), 8.0);
  maximizer.SetPercentile(95);
  SampleRef full = Pcm(std::vector<int16_t>(160, -32768));  // |x| beyond full scale
  Transform(maximizer, full.get(), &r);
  EXPECT_EQ(r, 0);
  // A magnitude of 32768 has to stay in the top bin, 256, rather than index past it.
  EXPECT_EQ(maximizer.last_percentile_bin(), 256);
  // One byte of 16-bit audio holds no sample.
  SampleRef tiny = Pcm(std::vector<int16_t>(1, 5));
  tiny->DataSize = 1;
  Transform(maximizer, tiny.get(), &r);
  EXPECT_EQ(r, 0);
  SampleRef silent = AudioSampleManager::Instance()->GetAudioSample(nullptr);
  // A sample without data gives no output and the result -20, unlike the one-byte sample above,
  // which succeeds.
  EXPECT_FALSE(Transform(maximizer, silent.get(), &r));
  EXPECT_EQ(r, -20);
  // A maximum of 100 percent caps the gain at 1, so even quiet input keeps its values.
  maximizer.SetMaximumAmplification(100);
  SampleRef kept = Pcm(std::vector<int16_t>(160, 100));
  SampleRef out = Transform(maximizer, kept.get(), &r);
  EXPECT_EQ(r, 0);
  EXPECT_EQ(Samples(out.get())[0], 100);
}

TEST(MixerTest, SumsAndLimits) {
  PCMMixer mixer;
  SampleRef a = Pcm(std::vector<int16_t>(160, 20000));
  SampleRef b = Pcm(std::vector<int16_t>(80, 20000));
  InputList list = InputsOf({a.get(), b.get()});
  SampleRef out;
  EXPECT_EQ(mixer.TransformAudioSamples(list, &out), 0);
  std::vector<int16_t> y = Samples(out.get());
  ASSERT_EQ(y.size(), 160u);
  // 20000 + 20000 is 40000, which is held at 32767 instead of wrapping to a negative value.
  EXPECT_EQ(y[0], 32767);
  // The shorter input ends at 80 samples; from there on the mix is the longer one alone, and the
  // output has the longer one's length.
  EXPECT_EQ(y[100], 20000);
  InputList one = InputsOf({a.get()});
  EXPECT_EQ(mixer.TransformAudioSamples(one, &out), 0);
  // A single input is handed back as the same object, without a mixing pass into a new sample.
  EXPECT_EQ(out.get(), a.get());
}

}  // namespace
}  // namespace audio
