// Codecs and codec stages: G.711 against sox over every input, Speex frame
// sizes, the iLBC length rules, and silence through every stage.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <vector>

#include "tests/support/run_program.h"
#include "tests/support/scratch_folder.h"
#include "tests/support/wav_file.h"
#include "voice/audio/audio_codec.h"
#include "voice/audio/codec_stages.h"

namespace audio {
namespace {

using testing_support::RunProgram;

std::string WriteRaw(const std::string& path, const void* data, size_t bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(static_cast<const char*>(data), static_cast<std::streamsize>(bytes));
  return path;
}

// sox without dither: the reference coder.
std::string Sox(const std::vector<std::string>& in_format, const std::string& in_path,
                const std::vector<std::string>& out_format) {
  std::vector<std::string> argv = {"sox", "-D", "-t", "raw", "-r", "8000", "-c", "1"};
  argv.insert(argv.end(), in_format.begin(), in_format.end());
  argv.push_back(in_path);
  argv.insert(argv.end(), {"-t", "raw"});
  argv.insert(argv.end(), out_format.begin(), out_format.end());
  argv.push_back("-");
  auto result = RunProgram(argv);
  EXPECT_EQ(result.exit_code, 0) << "sox must be installed (scripts/setup)";
  return result.output;
}

TEST(G711CodecTest, EveryInputMatchesSoxForBothLaws) {
  testing_support::ScratchFolder folder;
  std::vector<int16_t> all(65536);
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
    std::string expected = Sox({"-e", "signed", "-b", "16"}, pcm, {"-e", law.sox_encoding, "-b", "8"});
    ASSERT_EQ(expected.size(), 65536u);
    std::vector<uint8_t> encoded(65536);
    for (size_t off = 0; off < 65536; off += 1600) {
      int32_t n = std::min<int32_t>(1600, static_cast<int32_t>(65536 - off));
      int32_t out_len = 3200;
      ASSERT_EQ(codec.Encode(reinterpret_cast<const uint8_t*>(all.data() + off), n * 2, encoded.data() + off, &out_len), 0);
      ASSERT_EQ(out_len, n);
    }
    int mismatches = 0;
    for (size_t i = 0; i < 65536; ++i) {
      if (encoded[i] != static_cast<uint8_t>(expected[i]) && ++mismatches <= 5)
        ADD_FAILURE() << "input " << all[i] << " gives " << int{encoded[i]} << ", sox "
                      << int{static_cast<uint8_t>(expected[i])};
    }
    EXPECT_EQ(mismatches, 0);

    std::string decoded_ref = Sox({"-e", law.sox_encoding, "-b", "8"}, code_file, {"-e", "signed", "-b", "16"});
    ASSERT_EQ(decoded_ref.size(), 512u);
    std::vector<uint8_t> decoded(512);
    int32_t out_len = 512;
    ASSERT_EQ(codec.Decode(codes.data(), 256, decoded.data(), &out_len), 0);
    ASSERT_EQ(out_len, 512);
    EXPECT_EQ(std::memcmp(decoded.data(), decoded_ref.data(), 512), 0);
  }
}

TEST(G711CodecTest, SizesAndCapacity) {
  G711Codec codec;
  std::vector<uint8_t> pcm(320, 0x11), out(3200);
  int32_t len = 3200;
  EXPECT_EQ(codec.Encode(pcm.data(), 320, out.data(), &len), 0);
  EXPECT_EQ(len, 160);
  len = 3200;
  EXPECT_EQ(codec.Decode(out.data(), 160, out.data() + 1000, &len), 0);
  EXPECT_EQ(len, 320);
  len = 100;
  EXPECT_EQ(codec.Encode(pcm.data(), 320, out.data(), &len), -10);
  EXPECT_EQ(len, 0);
  len = 319;
  EXPECT_EQ(codec.Decode(pcm.data(), 160, out.data(), &len), -10);
  EXPECT_EQ(len, 0);
}

TEST(G711CodecTest, LawsDifferAndEachRoundTripsWithItsOwn) {
  std::vector<int16_t> tone = testing_support::Tone(160, 440, 0.5);
  std::vector<uint8_t> mu(160), a(160);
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
    ASSERT_EQ(codec.Encode(reinterpret_cast<uint8_t*>(tone.data() + frame * 160), 320, packet.data(), &len), 0);
    EXPECT_EQ(len, 28);  // 11 kbit/s: 220 bits and the terminator
    int32_t out = 3200;
    ASSERT_EQ(codec.Decode(packet.data(), len, pcm.data(), &out), 0);
    EXPECT_EQ(out, 320);
  }
  // Whatever arrives decodes to one 20 ms frame.
  for (int32_t length : {0, 1, 5, 28, 100, 1999}) {
    std::vector<uint8_t> junk(static_cast<size_t>(std::max(length, 1)), 0x5A);
    int32_t out = 3200;
    EXPECT_EQ(codec.Decode(junk.data(), length, pcm.data(), &out), 0);
    EXPECT_EQ(out, 320) << length;
  }
}

TEST(ILBCCodecTest, LengthTable) {
  ILBCCodec codec;
  std::vector<uint8_t> in(480), out(3200);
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
    ILBCCodec fresh;
    int32_t len = 3200;
    int r = c.encode ? fresh.Encode(in.data(), c.length, out.data(), &len)
                     : fresh.Decode(in.data(), c.length, out.data(), &len);
    EXPECT_EQ(r, c.result) << (c.encode ? "encode " : "decode ") << c.length;
    EXPECT_EQ(len, 0);
    EXPECT_EQ(c.encode ? fresh.encoder_mode() : fresh.decoder_mode(), c.mode);
  }
}

// Pushes one sample through a stage and returns what came out.
class Capture : public AudioSink {
 public:
  Capture() : TraceUser("Capture", "Capture") {}
  int RenderAudioSamples(InputList& inputs) override {
    got.reset();
    if (!inputs.empty() && inputs.front().first) {
      inputs.front().first->AddRef(this);
      got.reset(inputs.front().first);
    }
    return 0;
  }
  SampleRef got;
};

class Feeder : public AudioSource {
 public:
  Feeder() : TraceUser("Feeder", "Feeder") {}
  void Give(AudioSample* s) { DeliverToSinks(s, nullptr); }
};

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
    AudioSample* s = nullptr;
    AudioSampleManager::Instance()->GetAudioSample(&s, nullptr);
    s->SetFormat(kAudioFormats[kFormatPcm]);
    s->silenceDuration = 60;
    feeder.Give(s);
    s->Release(nullptr);
    ASSERT_TRUE(capture.got) << stage->instance_name();
    EXPECT_EQ(capture.got->DataSize, 0);
    EXPECT_EQ(capture.got->silenceDuration, 60);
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
  enc.SetLaw(G711Codec::kALaw);
  AudioSample* s = nullptr;
  AudioSampleManager::Instance()->GetAudioSample(&s, nullptr);
  s->SetFormat(kAudioFormats[kFormatPcm]);
  std::vector<int16_t> tone = testing_support::Tone(160, 1000, 0.3);
  std::memcpy(s->data(), tone.data(), 320);
  s->DataSize = 320;
  feeder.Give(s);
  s->Release(nullptr);
  ASSERT_TRUE(encoded.got);
  EXPECT_EQ(encoded.got->sampleFormat.format_tag, kTagALaw);
  EXPECT_EQ(encoded.got->DataSize, 160);

  Feeder feeder2;
  Connect(&feeder2, &dec);
  Connect(&dec, &decoded);
  dec.SetLaw(G711Codec::kALaw);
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
  for (int32_t length : {38, 40}) {
    AudioSample* s = nullptr;
    AudioSampleManager::Instance()->GetAudioSample(&s, nullptr);
    s->SetFormat(kAudioFormats[kFormatIlbc]);
    s->DataSize = length;
    feeder.Give(s);
    s->Release(nullptr);
    EXPECT_FALSE(capture.got) << length;
  }
}

}  // namespace
}  // namespace audio
