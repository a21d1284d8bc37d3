// Codecs and codec stages: G.711 against sox over every input, Speex frame
// sizes, the iLBC length rules, and silence through every stage.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <vector>

#include "net/base/logging.h"
#include "tests/support/run_program.h"
#include "tests/support/scratch_folder.h"
#include "tests/support/wav_file.h"
#include "voice/audio/audio_codec.h"
#include "voice/audio/codec_stages.h"

namespace audio {
namespace {

using testing_support::RunProgram;

// Dumps bare bytes with no header, which is why Sox has to state rate, channels and encoding on
// its command line. The stream is closed by its destructor on return, so the file is complete
// before sox opens the returned path.
std::string WriteRaw(const std::string& path, const void* data, size_t bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(static_cast<const char*>(data), static_cast<std::streamsize>(bytes));
  return path;
}

// sox without dither: the reference coder.
std::string Sox(const std::vector<std::string>& in_format, const std::string& in_path,
                const std::vector<std::string>& out_format) {
  // sox applies format options to the file named after them, so the order counts: in_format has to
  // stand before in_path, and the second "-t raw" with out_format before the closing "-", which
  // sends the result to standard output for RunProgram to collect.
  std::vector<std::string> argv = {"sox", "-D", "-t", "raw", "-r", "8000", "-c", "1"};
  argv.insert(argv.end(), in_format.begin(), in_format.end());
  argv.push_back(in_path);
  argv.insert(argv.end(), {"-t", "raw"});
  argv.insert(argv.end(), out_format.begin(), out_format.end());
  argv.push_back("-");
  auto result = RunProgram(argv);
  // Non-fatal, because an ASSERT cannot be used in a function that returns a value. A run that
  // yields too little output is stopped by the size assertion in the caller.
  EXPECT_EQ(result.exit_code, 0) << "sox must be installed (scripts/setup)";
  return result.output;
}

TEST(G711CodecTest, EveryInputMatchesSoxForBothLaws) {
  testing_support::ScratchFolder folder;
  std::vector<int16_t> all(65536);
  // Index i holds the sample i - 32768: all[0] is -32768, all[32768] is 0 and all[65535] is 32767.
  // The same index finds the input of a wrong code further down.
  for (int i = 0; i < 65536; ++i) all[static_cast<size_t>(i)] = static_cast<int16_t>(i - 32768);
  std::string pcm = WriteRaw(folder.path() + "all.raw", all.data(), all.size() * 2);
  std::vector<uint8_t> codes(256);
  for (int i = 0; i < 256; ++i) codes[static_cast<size_t>(i)] = static_cast<uint8_t>(i);
  std::string code_file = WriteRaw(folder.path() + "codes.raw", codes.data(), codes.size());

  struct Law {
    G711Codec::Law law;
    const char* sox_encoding;
  } laws[] = {{G711Codec::kMuLaw, "u-law"}, {G711Codec::kALaw, "a-law"}};
  for (const Law& law : laws) {
    SCOPED_TRACE(law.sox_encoding);
    G711Codec codec;
    codec.SetLaw(law.law);
    // One 16-bit sample becomes one byte, so expected[i] is the reference code for all[i].
    std::string expected = Sox({"-e", "signed", "-b", "16"}, pcm, {"-e", law.sox_encoding, "-b", "8"});
    ASSERT_EQ(expected.size(), 65536u);
    std::vector<uint8_t> encoded(65536);
    // The codec gets pieces of 1600 samples instead of one huge buffer: forty full pieces cover
    // 64000 samples and the last one holds the remaining 1536. One code per sample means the same
    // offset serves input and output.
    for (size_t off = 0; off < 65536; off += 1600) {
      int32_t n = std::min<int32_t>(1600, static_cast<int32_t>(65536 - off));
      int32_t out_len = 3200;
      ASSERT_EQ(codec.Encode(reinterpret_cast<const uint8_t*>(all.data() + off), n * 2, encoded.data() + off, &out_len), 0);
      ASSERT_EQ(out_len, n);
    }
    int mismatches = 0;
    for (size_t i = 0; i < 65536; ++i) {
      // The counter goes up only on a difference, and only the first five are printed, so a broken
      // table gives a short report while the total is still right for the check below.
      if (encoded[i] != static_cast<uint8_t>(expected[i]) && ++mismatches <= 5)
        ADD_FAILURE() << "input " << all[i] << " gives " << int{encoded[i]} << ", sox "
                      << int{static_cast<uint8_t>(expected[i])};
    }
    EXPECT_EQ(mismatches, 0);

    // The other direction needs only the 256 possible codes; each expands to two bytes, hence 512.
    std::string decoded_ref = Sox({"-e", law.sox_encoding, "-b", "8"}, code_file, {"-e", "signed", "-b", "16"});
    ASSERT_EQ(decoded_ref.size(), 512u);
    std::vector<uint8_t> decoded(512);
    int32_t out_len = 512;
    ASSERT_EQ(codec.Decode(codes.data(), 256, decoded.data(), &out_len), 0);
    ASSERT_EQ(out_len, 512);
    // A comparison of raw bytes, so the decoder has to agree with sox in byte order as well as in
    // value.
    EXPECT_EQ(std::memcmp(decoded.data(), decoded_ref.data(), 512), 0);
  }
}

TEST(G711CodecTest, SizesAndCapacity) {
  G711Codec codec;
  std::vector<uint8_t> pcm(320, 0x11), out(3200);
  // The length argument works both ways: it goes in as the room in the output and comes back as
  // the bytes written, so it has to be set again before the next call.
  int32_t len = 3200;
  EXPECT_EQ(codec.Encode(pcm.data(), 320, out.data(), &len), 0);
  EXPECT_EQ(len, 160);
  len = 3200;
  // Decodes out of and into the same vector. The 160 codes lie at its start and the result begins
  // at byte 1000, so the two ranges do not overlap.
  EXPECT_EQ(codec.Decode(out.data(), 160, out.data() + 1000, &len), 0);
  EXPECT_EQ(len, 320);
  // 320 bytes of PCM need 160 bytes of output. With room for 100 the call reports -10 and sets the
  // length to 0, so a caller that looks only at the length finds no output.
  len = 100;
  EXPECT_EQ(codec.Encode(pcm.data(), 320, out.data(), &len), -10);
  EXPECT_EQ(len, 0);
  // One byte short of the 320 that 160 codes expand to, the tightest case that must be refused.
  len = 319;
  EXPECT_EQ(codec.Decode(pcm.data(), 160, out.data(), &len), -10);
  EXPECT_EQ(len, 0);
}

TEST(G711CodecTest, LawsDifferAndEachRoundTripsWithItsOwn) {
  std::vector<int16_t> tone = testing_support::Tone(160, 440, 0.5);
  std::vector<uint8_t> mu(160), a(160);
  // No law is set before the first Encode: its codes are later decoded as mu-law, so the test also
  // relies on that being the law of a new codec.
  G711Codec codec;
  int32_t len = 160;
  codec.Encode(reinterpret_cast<uint8_t*>(tone.data()), 320, mu.data(), &len);
  codec.SetLaw(G711Codec::kALaw);
  len = 160;
  codec.Encode(reinterpret_cast<uint8_t*>(tone.data()), 320, a.data(), &len);
  EXPECT_NE(mu, a);
  for (auto [law, codes] : {std::pair{G711Codec::kMuLaw, mu}, std::pair{G711Codec::kALaw, a}}) {
    codec.SetLaw(law);
    std::vector<int16_t> back(160);
    len = 320;
    codec.Decode(codes.data(), 160, reinterpret_cast<uint8_t*>(back.data()), &len);
    // The allowed error grows with the sample, as the steps of G.711 do: a sample of 1600 may be
    // off by 1600 / 16 + 16 = 116, a sample of 0 by 16.
    for (size_t i = 0; i < 160; ++i) EXPECT_NEAR(back[i], tone[i], std::abs(tone[i]) / 16 + 16);
  }
}

TEST(SpeexCodecTest, FramesHaveTheirFixedSizes) {
  SpeexCodec codec;
  EXPECT_EQ(codec.frame_size(), 160);
  std::vector<int16_t> tone = testing_support::Tone(1600, 300, 0.3);
  std::vector<uint8_t> packet(3200), pcm(3200);
  for (int frame = 0; frame < 10; ++frame) {
    int32_t len = 3200;
    // The encoder takes 160 samples as 320 bytes, so the ten passes use up the 1600 samples of the
    // tone exactly.
    ASSERT_EQ(codec.Encode(reinterpret_cast<uint8_t*>(tone.data() + frame * 160), 320, packet.data(), &len), 0);
    EXPECT_EQ(len, 28);  // 11 kbit/s: 220 bits and the terminator
    int32_t out = 3200;
    ASSERT_EQ(codec.Decode(packet.data(), len, pcm.data(), &out), 0);
    EXPECT_EQ(out, 320);
  }
  // Whatever arrives decodes to one 20 ms frame.
  for (int32_t length : {0, 1, 5, 28, 100, 1999}) {
    // The vector has at least one byte even for length 0, so data() points at real storage while
    // the codec is still told that nothing arrived.
    std::vector<uint8_t> junk(static_cast<size_t>(std::max(length, 1)), 0x5A);
    int32_t out = 3200;
    EXPECT_EQ(codec.Decode(junk.data(), length, pcm.data(), &out), 0);
    EXPECT_EQ(out, 320) << length;
  }
}

// The tone's share of a window against what is left: a least-squares fit of
// a sinusoid of the known frequency (and an offset), so no alignment is
// needed across the codec's delay.
double ToneSnrDb(const int16_t* x, int n, double hz) {
  // Sets up the normal equations for x = c0 cos + c1 sin + c2: a sums the products of the three
  // basis functions, b their products with the samples. w is the angle per sample at 8000 Hz,
  // about 0.789 for 1004 Hz.
  double w = 2 * M_PI * hz / 8000, a[3][3] = {}, b[3] = {};
  for (int i = 0; i < n; ++i) {
    double f[3] = {std::cos(w * i), std::sin(w * i), 1};
    for (int r = 0; r < 3; ++r) {
      b[r] += f[r] * x[i];
      for (int c = 0; c < 3; ++c) a[r][c] += f[r] * f[c];
    }
  }
  for (int p = 0; p < 3; ++p) {  // Gauss-Jordan on the 3x3 normal equations
    for (int r = 0; r < 3; ++r) {
      if (r == p) continue;
      // Pivots come straight from the diagonal, with no row exchange. That holds for the windows
      // used here: 160 samples of 1004 Hz give diagonal sums near 80, 80 and 160, with small sums
      // beside them. A frequency of 0 would make the sine row all zero and divide by zero.
      double k = a[r][p] / a[p][p];
      for (int c = 0; c < 3; ++c) a[r][c] -= k * a[p][c];
      b[r] -= k * b[p];
    }
  }
  // Only the diagonal is left after the elimination, so each coefficient is a single division.
  double coef[3] = {b[0] / a[0][0], b[1] / a[1][1], b[2] / a[2][2]};
  double signal = 0, noise = 0;
  for (int i = 0; i < n; ++i) {
    double tone = coef[0] * std::cos(w * i) + coef[1] * std::sin(w * i);
    signal += tone * tone;
    // The fitted offset is taken out here and is not part of the tone either, so a constant shift
    // counts neither as signal nor as noise.
    double rest = x[i] - tone - coef[2];
    noise += rest * rest;
  }
  // The floor keeps a perfect fit from dividing by zero. An all-zero window has no signal at all
  // and gives minus infinity, which the caller counts as poor.
  return 10 * std::log10(signal / std::max(noise, 1e-9));
}

// Encodes and decodes frame by frame with the caller's codec, whose state carries over from frame
// to frame and stays behind afterwards. The refused-payload test uses that to give a decoder some
// history. Samples beyond the last whole frame stay 0 in the result.
std::vector<int16_t> SpeexRoundTrip(SpeexCodec& codec, const std::vector<int16_t>& in) {
  std::vector<int16_t> out(in.size());
  std::vector<uint8_t> packet(3200);
  for (size_t f = 0; f + 160 <= in.size(); f += 160) {
    int32_t len = 3200;
    codec.Encode(reinterpret_cast<const uint8_t*>(in.data() + f), 320, packet.data(), &len);
    int32_t pcm = 320;
    codec.Decode(packet.data(), len, reinterpret_cast<uint8_t*>(out.data() + f), &pcm);
  }
  return out;
}

TEST(SpeexCodecTest, ASteadyToneKeepsItsQualityInEveryFrame) {
  SpeexCodec codec;
  // 1004 Hz at -10 dBFS for three seconds.
  std::vector<int16_t> tone(24000);
  // 10362 is 32768 times 10^(-10/20), rounded.
  for (size_t i = 0; i < tone.size(); ++i)
    tone[i] = static_cast<int16_t>(std::lround(10362 * std::sin(2 * M_PI * 1004 * static_cast<double>(i) / 8000)));
  std::vector<int16_t> out = SpeexRoundTrip(codec, tone);
  int poor = 0;
  double worst = 100;
  // The first ten frames, 200 ms, are left out so that the codec's start-up does not count. The
  // other 140 of the 150 frames are judged one at a time, so a single bad frame cannot hide in an
  // average.
  for (size_t f = 10 * 160; f + 160 <= out.size(); f += 160) {
    double snr = ToneSnrDb(out.data() + f, 160, 1004);
    worst = std::min(worst, snr);
    poor += snr < 20;
  }
  EXPECT_EQ(poor, 0) << "worst window " << worst << " dB";
}

TEST(SpeexCodecTest, ARefusedPayloadPlaysAsALostFrameWithoutWritingToStderr) {
  std::vector<int16_t> tone = testing_support::Tone(1600, 300, 0.3);
  // In a Speex frame the top bit marks a wideband layer and the next four bits give the mode: 0x48
  // starts with 0 1001, mode 9, and 0x20 with 0 0100, mode 4. Mode 4 is the 220-bit frame of the
  // size test above, so three bytes cut it short.
  struct Case {
    const char* what;
    std::vector<uint8_t> payload;
  } cases[] = {
      {"empty", {}},
      {"terminator", {0x7F}},
      {"mode 9", {0x48, 0x00, 0x00, 0x00}},
      {"in-band request", {0x68, 0x00}},
      {"wideband layer", {0x80, 0x00, 0x00, 0x00}},
      {"mode 4 with three bytes", {0x20, 0x12, 0x34}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SpeexCodec codec;
    // Ten frames of tone first, so that the decoder has something to conceal from.
    SpeexRoundTrip(codec, tone);
    // The counter is static and shared by all codecs in the process, so only its increase can be
    // checked.
    uint64_t refused = SpeexCodec::refused_total();
    // 0x5A5A is 23130, above the peak limit checked below, so a Decode that reported success but
    // left the buffer untouched would fail.
    std::vector<int16_t> pcm(160, 0x5A5A);
    int32_t out = 320;
    testing::internal::CaptureStderr();
    EXPECT_EQ(codec.Decode(c.payload.data(), static_cast<int32_t>(c.payload.size()),
                           reinterpret_cast<uint8_t*>(pcm.data()), &out),
              0);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(out, 320);
    EXPECT_EQ(SpeexCodec::refused_total(), refused + 1);
    // Concealed from the tone it heard: nowhere near full scale.
    int peak = 0;
    for (int16_t v : pcm) peak = std::max(peak, std::abs(int{v}));
    EXPECT_LT(peak, 16000);
  }
  // Through the trace, one line now and then however many arrive.
  testing_support::ScratchFolder folder;
  std::string trace = folder.path() + "trace.log";
  // From here trace lines go to a file of their own, and the level is opened to info so that the
  // count below sees such lines too.
  ASSERT_TRUE(talk_base::SetTraceFile(trace));
  talk_base::SetTraceLevel(talk_base::TraceLevel::kInfo);
  SpeexCodec codec;
  std::vector<uint8_t> pcm(320);
  for (int i = 0; i < 500; ++i) {
    uint8_t terminator = 0x7F;
    int32_t out = 320;
    codec.Decode(&terminator, 1, pcm.data(), &out);
  }
  // Tracing is put back before the file is read, so that later tests do not go on writing to this
  // one.
  talk_base::ResetTraceFromEnvironment();
  std::ifstream lines(trace);
  int traced = 0;
  for (std::string line; std::getline(lines, line);) traced += line.find("SpeexCodec") != std::string::npos;
  // An upper bound only: five hundred refusals may leave one line or none.
  EXPECT_LE(traced, 1);
}

TEST(ILBCCodecTest, LengthTable) {
  ILBCCodec codec;
  std::vector<uint8_t> in(480), out(3200);
  // 320 and 480 bytes are 20 and 30 ms of PCM, 38 and 50 bytes the matching iLBC payloads. Those
  // lengths are recognized, so the mode is set although the codec itself is unavailable; any other
  // length listed gives -1 and leaves the mode at 0.
  struct Case {
    bool encode;
    int32_t length;
    int result;
    int32_t mode;
  } cases[] = {{true, 320, ILBCCodec::kCodecUnavailable, 20}, {true, 480, ILBCCodec::kCodecUnavailable, 30},
               {true, 160, -1, 0},   {true, 0, -1, 0},  {true, 481, -1, 0},
               {false, 38, ILBCCodec::kCodecUnavailable, 20}, {false, 50, ILBCCodec::kCodecUnavailable, 30},
               {false, 40, -1, 0},  {false, 0, -1, 0}, {false, 49, -1, 0}};
  for (const Case& c : cases) {
    // A new codec for each row, so that a mode of 0 cannot be hidden by one an earlier row set.
    ILBCCodec fresh;
    int32_t len = 3200;
    int r = c.encode ? fresh.Encode(in.data(), c.length, out.data(), &len)
                     : fresh.Decode(in.data(), c.length, out.data(), &len);
    EXPECT_EQ(r, c.result) << (c.encode ? "encode " : "decode ") << c.length;
    // Both kinds of failure clear the output length, although 3200 went in.
    EXPECT_EQ(len, 0);
    EXPECT_EQ(c.encode ? fresh.encoder_mode() : fresh.decoder_mode(), c.mode);
  }
}

// Pushes one sample through a stage and returns what came out.
class Capture : public AudioSink {
 public:
  // TraceUser is a virtual base, so the most derived class has to initialize it.
  Capture() : TraceUser("Capture", "Capture") {}
  // Drops the previous sample first, so an empty list or a null entry leaves got empty and a test
  // can tell "nothing came" from an old result. Share gives a reference of its own, which keeps
  // the sample after the call.
  int RenderAudioSamples(InputList& inputs) override {
    got.reset();
    if (!inputs.empty() && inputs.front().first) {
      got = inputs.front().first.Share();
    }
    return 0;
  }
  SampleRef got;
};

class Feeder : public AudioSource {
 public:
  Feeder() : TraceUser("Feeder", "Feeder") {}
  // Delivery has to be finished when this returns: the tests read what was captured on the very
  // next line.
  void Give(AudioSample* s) { DeliverToSinks(s, nullptr); }
};

// Silence is a sample with no data and a duration in milliseconds. The two iLBC stages are
// included on purpose: their codec is unavailable, yet silence has no payload to code and has to
// get through.
TEST(CodecStageTest, SilencePassesEveryStageAsSilence) {
  PCM2G711Transformer g711e;
  G7112PCMTransformer g711d;
  PCM2SpeexTransformer spxe;
  Speex2PCMTransformer spxd;
  PCM2ILBCTransformer ilbce;
  ILBC2PCMTransformer ilbcd;
  AudioTransformer* stages[] = {&g711e, &g711d, &spxe, &spxd, &ilbce, &ilbcd};
  for (AudioTransformer* stage : stages) {
    Feeder feeder;
    Capture capture;
    Connect(&feeder, stage);
    Connect(stage, &capture);
    SampleRef s = AudioSampleManager::Instance()->GetAudioSample(nullptr);
    s->SetFormat(kAudioFormats[kFormatPcm]);
    s->silenceDuration = 60;
    feeder.Give(s.get());
    ASSERT_TRUE(capture.got) << stage->instance_name();
    EXPECT_EQ(capture.got->DataSize, 0);
    EXPECT_EQ(capture.got->silenceDuration, 60);
    // The stages outlive the feeder and the capture of each pass, so the links are cut before
    // those two are destroyed; otherwise a stage would keep pointing at them.
    capture.got.reset();
    Disconnect(stage, &capture);
    Disconnect(&feeder, stage);
  }
}

TEST(CodecStageTest, EncodersStampTheirFormatAndDecodersKeepTheHeader) {
  PCM2G711Transformer enc;
  G7112PCMTransformer dec;
  Feeder feeder;
  Capture encoded, decoded;
  Connect(&feeder, &enc);
  Connect(&enc, &encoded);
  // The format stamped on the output follows the law chosen here, which is why the tag is checked
  // against A-law and not the default.
  enc.SetLaw(G711Codec::kALaw);
  SampleRef s = AudioSampleManager::Instance()->GetAudioSample(nullptr);
  s->SetFormat(kAudioFormats[kFormatPcm]);
  std::vector<int16_t> tone = testing_support::Tone(160, 1000, 0.3);
  std::memcpy(s->data(), tone.data(), 320);
  s->DataSize = 320;
  feeder.Give(s.get());
  ASSERT_TRUE(encoded.got);
  EXPECT_EQ(encoded.got->sampleFormat.format_tag, kTagALaw);
  EXPECT_EQ(encoded.got->DataSize, 160);

  // A second feeder, because the first is still connected to the encoder and would send the A-law
  // bytes there.
  Feeder feeder2;
  Connect(&feeder2, &dec);
  Connect(&dec, &decoded);
  dec.SetLaw(G711Codec::kALaw);
  // The header is attached to the encoded sample, and the decoder has to carry it over to the new
  // sample it makes: stream and timestamp survive, while the pointer to packet bytes is null.
  auto header = std::make_unique<RTPPacket>();
  header->ssrc = 77;
  header->timestamp = 1234;
  encoded.got->SetRTPHeader(std::move(header));
  feeder2.Give(encoded.got.get());
  ASSERT_TRUE(decoded.got);
  EXPECT_EQ(decoded.got->DataSize, 320);
  ASSERT_NE(decoded.got->rtpHeader(), nullptr);
  EXPECT_EQ(decoded.got->rtpHeader()->ssrc, 77u);
  EXPECT_EQ(decoded.got->rtpHeader()->timestamp, 1234u);
  EXPECT_EQ(decoded.got->rtpHeader()->bytes, nullptr);
  encoded.got.reset();
  decoded.got.reset();
}

TEST(CodecStageTest, FailingDecodeOffersNothingDownstream) {
  ILBC2PCMTransformer dec;
  Feeder feeder;
  Capture capture;
  Connect(&feeder, &dec);
  Connect(&dec, &capture);
  // The two ways to fail: 38 is a proper length for which no codec is available, 40 is no iLBC
  // length at all. Neither may hand a sample on.
  for (int32_t length : {38, 40}) {
    SampleRef s = AudioSampleManager::Instance()->GetAudioSample(nullptr);
    s->SetFormat(kAudioFormats[kFormatIlbc]);
    s->DataSize = length;
    feeder.Give(s.get());
    EXPECT_FALSE(capture.got) << length;
  }
}

// Every sample a stage hands on, in order.
class Collect : public AudioSink {
 public:
  Collect() : TraceUser("Collect", "Collect") {}
  // Unlike Capture this adds to what it has, so a whole run can be compared frame by frame. Null
  // entries are skipped.
  int RenderAudioSamples(InputList& inputs) override {
    for (auto& entry : inputs)
      if (entry.first) got.push_back(entry.first.Share());
    return 0;
  }
  std::vector<SampleRef> got;
};

// Each stream's Speex decoder state is its own. The peer (SSRC 7) talks, a
// stranger (9, louder, another tone) sends in between, and the peer goes
// on: its frames after the stranger decode exactly as they do without the
// stranger (its own decoder goes on), and the stranger's exactly as a
// decoder just made decodes them (they never pass through the peer's).
TEST(CodecStageTest, EachStreamKeepsItsOwnSpeexDecoder) {
  struct Packet {
    uint32_t ssrc;
    uint16_t sequence;
    std::vector<uint8_t> payload;
  };
  auto talk = [](uint32_t ssrc, double hz, double amplitude, int frames) {
    // One encoder for the whole run, so the packets form a continuous stream with the state a real
    // talker would have.
    SpeexCodec encoder;
    const std::vector<int16_t> pcm = testing_support::Tone(size_t(160 * frames), hz, amplitude);
    std::vector<Packet> packets;
    for (int k = 0; k < frames; ++k) {
      std::vector<uint8_t> payload(200);
      int32_t length = int32_t(payload.size());
      EXPECT_EQ(encoder.Encode(reinterpret_cast<const uint8_t*>(pcm.data() + 160 * k), 320,
                               payload.data(), &length),
                0);
      // The buffer starts with room for 200 bytes and is cut to what was written, since the size
      // of the payload is later taken as the packet length.
      payload.resize(size_t(length));
      // Both streams number their packets from 100, so their sequence numbers overlap and only the
      // SSRC tells them apart.
      packets.push_back(Packet{ssrc, uint16_t(100 + k), payload});
    }
    return packets;
  };
  // What the stage plays of |packets|, frame by frame.
  auto play = [](const std::vector<Packet>& packets) {
    // A new stage for each run, so no decoder state leaks from one run into the next.
    Speex2PCMTransformer decoder;
    Feeder feeder;
    Collect played;
    Connect(&feeder, &decoder);
    Connect(&decoder, &played);
    decoder.StartTransform();
    for (const Packet& p : packets) {
      SampleRef s = AudioSampleManager::Instance()->GetAudioSample(nullptr);
      s->SetFormat(kAudioFormats[kFormatSpeex]);
      std::memcpy(s->data(), p.payload.data(), p.payload.size());
      s->DataSize = int32_t(p.payload.size());
      auto header = std::make_unique<RTPPacket>();
      header->ssrc = p.ssrc;
      header->sequenceNumber = p.sequence;
      header->timestamp = uint32_t(p.sequence) * 160;
      header->payloadType = 98;
      s->SetRTPHeader(std::move(header));
      feeder.Give(s.get());
    }
    // The PCM is copied out of the samples, two bytes to a value, so the result does not depend on
    // the samples once the run is over.
    std::vector<std::vector<int16_t>> frames;
    for (const SampleRef& s : played.got) {
      const int16_t* pcm = reinterpret_cast<const int16_t*>(s->data());
      frames.emplace_back(pcm, pcm + s->DataSize / 2);
    }
    decoder.StopTransform();
    Disconnect(&decoder, &played);
    Disconnect(&feeder, &decoder);
    return frames;
  };
  const std::vector<Packet> peer = talk(7, 1004, 0.3, 40);
  const std::vector<Packet> stranger = talk(9, 440, 0.9, 10);
  // The mix is 30 peer frames, 10 from the stranger, then the last 10 of the peer. In heard, the
  // stranger is therefore at 30 to 39 and the returning peer at 40 to 49, which match frames 30 to
  // 39 of the peer alone.
  std::vector<Packet> mixed(peer.begin(), peer.begin() + 30);
  mixed.insert(mixed.end(), stranger.begin(), stranger.end());
  mixed.insert(mixed.end(), peer.begin() + 30, peer.end());

  const auto heard = play(mixed);
  const auto peer_alone = play(peer);
  const auto stranger_alone = play(stranger);
  ASSERT_EQ(heard.size(), 50u);
  ASSERT_EQ(peer_alone.size(), 40u);
  // The level of five frames (100 ms), for the message.
  auto level_db = [](const std::vector<std::vector<int16_t>>& frames, size_t from) {
    double power = 0;
    for (size_t i = from; i < from + 5; ++i)
      for (int16_t x : frames[i]) power += double(x) * x;
    // Five frames are 800 samples. The floor of 1e-3 keeps the logarithm finite: pure silence
    // reads about -120 dBFS.
    return 10 * std::log10(std::max(power / 800, 1e-3) / (32768.0 * 32768.0));
  };
  SCOPED_TRACE(testing::Message() << "the peer's first 100 ms after the stranger: "
                                  << level_db(heard, 40) << " dBFS, without the stranger "
                                  << level_db(peer_alone, 30) << " dBFS");
  for (int k = 0; k < 10; ++k) {
    // Exact equality is fair here because both runs decode the very same packet bytes; any
    // difference can only come from decoder state.
    EXPECT_EQ(heard[size_t(30 + k)], stranger_alone[size_t(k)]) << "the stranger's frame " << k;
    EXPECT_EQ(heard[size_t(40 + k)], peer_alone[size_t(30 + k)])
        << "the peer's frame " << 30 + k << " after the stranger";
  }
}

}  // namespace
}  // namespace audio
