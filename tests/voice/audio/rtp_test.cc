// RTP: the packet parser's checks, the receiver's payload-type table, the
// sender's header, marker, comfort noise and status values.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "tests/support/loopback_port.h"
#include "voice/audio/engine_settings.h"
#include "voice/audio/rtp_audio_sink.h"
#include "voice/audio/rtp_audio_source.h"

namespace audio {

namespace {

// Drives the receive and send halves of the RTP audio path with hand-built data and checks what
// comes out of the far end. On the receive side, packets made byte by byte go through the parser
// alone, then through a source into a collecting sink, with a decoder between them in the last
// test. On the send side, a feeder hands samples to the sink, and a network stub keeps the bytes
// of each packet sent. Stages are connected and started before data is pushed, and results are
// read straight after each push, without waiting. Settings under kEngineKey are shared state that
// several tests read back.
std::vector<uint8_t> Packet(uint8_t pt, uint16_t seq, uint32_t ts, uint32_t ssrc, size_t payload,
                            uint8_t first = 0x80) {
  // CSRC entries and padding announced by the first byte are carved out of these payload bytes;
  // nothing is added for them. The fill also means a packet with the padding bit ends in 0x33, a
  // count of 51, unless the test overwrites its last byte.
  std::vector<uint8_t> p(12 + payload, 0x33);
  p[0] = first;
  p[1] = pt;
  p[2] = static_cast<uint8_t>(seq >> 8);
  p[3] = static_cast<uint8_t>(seq);
  // Most significant byte first: a timestamp of 800 (0x320) becomes 00 00 03 20.
  for (int i = 0; i < 4; ++i) p[4 + i] = static_cast<uint8_t>(ts >> (24 - 8 * i));
  for (int i = 0; i < 4; ++i) p[8 + i] = static_cast<uint8_t>(ssrc >> (24 - 8 * i));
  return p;
}

TEST(RTPPacketTest, ChecksInOrder) {
  std::vector<uint8_t> ok = Packet(0, 7, 160, 99, 160);
  // Each bad row breaks one rule and leaves the rest of the header valid, so the code shows which
  // check refused it.
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
    int32_t code;
  } cases[] = {
      {"11 bytes", std::vector<uint8_t>(ok.begin(), ok.begin() + 11), -10},
      {"empty", {}, -10},
      {"extension", Packet(0, 1, 1, 1, 10, 0x90), -20},
      {"version 1", Packet(0, 1, 1, 1, 10, 0x40), -30},
      {"CSRCs past the end", Packet(0, 1, 1, 1, 8, 0x83), -40},  // header 24 > 20
      {"padding past the end", [] {
         // 0xA0 is version 2 with the padding bit. Four bytes follow the header, so a count of 5
         // is the smallest that reaches back into it.
         auto p = Packet(0, 1, 1, 1, 4, 0xA0);
         p.back() = 5;
         return p;
       }(), -50},
      {"good", ok, 0},
  };
  for (const Case& c : cases) {
    // Starts at a value no row expects, so the good row passes only if the parser writes 0 on
    // success.
    int32_t code = 1;
    auto packet = RTPPacket::CreateRTPPacket(c.bytes.data(), static_cast<int32_t>(c.bytes.size()), &code);
    EXPECT_EQ(code, c.code) << c.name;
    EXPECT_EQ(packet != nullptr, c.code == 0) << c.name;
  }
  auto p = RTPPacket::CreateRTPPacket(ok.data(), static_cast<int32_t>(ok.size()));
  EXPECT_EQ(p->payloadType, 0);
  EXPECT_EQ(p->sequenceNumber, 7);
  EXPECT_EQ(p->timestamp, 160u);
  EXPECT_EQ(p->ssrc, 99u);
  EXPECT_EQ(p->payloadLength, 160);
  // The payload is not copied: it points into the caller's buffer, which must outlive the packet.
  EXPECT_EQ(p->payload, ok.data() + 12);

  auto padded = Packet(8, 1, 1, 1, 20, 0xA2);  // two CSRCs and 4 bytes of padding
  padded.back() = 4;
  auto q = RTPPacket::CreateRTPPacket(padded.data(), static_cast<int32_t>(padded.size()));
  ASSERT_TRUE(q);
  // 12 fixed bytes plus two CSRCs of 4 bytes each.
  EXPECT_EQ(q->headerLength, 20);
  EXPECT_EQ(q->payloadLength, 32 - 20 - 4);
  // A padding octet of 200 is unsigned, not negative.
  auto big_pad = Packet(8, 1, 1, 1, 4, 0xA0);
  // Read as a signed byte, 200 would be -56, which passes a simple "too large" test and would
  // lengthen the payload.
  big_pad.back() = 200;
  int32_t code = 0;
  EXPECT_FALSE(RTPPacket::CreateRTPPacket(big_pad.data(), static_cast<int32_t>(big_pad.size()), &code));
  EXPECT_EQ(code, -50);
}

class RtpCollect : public AudioSink {
 public:
  RtpCollect() : TraceUser("RtpCollect", "RtpCollect") {}
  int RenderAudioSamples(InputList& inputs) override {
    // Only the first input is looked at, and an empty list or null sample is skipped, so the size
    // of got counts real deliveries.
    if (!inputs.empty() && inputs.front().first) {
      got.push_back(inputs.front().first.Share());
    }
    return 0;
  }
  std::vector<SampleRef> got;
};

TEST(RTPAudioSourceTest, PayloadTypesBecomeFormats) {
  RTPAudioSource source;
  RtpCollect collect;
  Connect(&source, &collect);
  auto push = [&](const std::vector<uint8_t>& p) {
    return source.PushData(p.data(), static_cast<int32_t>(p.size()));
  };
  EXPECT_EQ(push(Packet(0, 1, 1, 1, 160)), -10);  // not started
  EXPECT_TRUE(collect.got.empty());
  struct StubHook : ReceiveHook {} hook;
  // With a hook set before the start, the source opens no sockets, so PushData is the only way in
  // for this test's packets.
  source.SetReceiveHook(&hook);
  ASSERT_EQ(source.StartSource(), 0);
  EXPECT_FALSE(source.has_sockets());
  // Payload type 4 appears twice because its format also depends on the length: 40 bytes and 48
  // bytes give different tags. Type 13 yields no data, only 20 ms of silence, and type 96 has no
  // format here.
  struct Case {
    uint8_t pt;
    size_t payload;
    int result;
    uint16_t tag;
    int32_t size;
    int32_t silence;
  } cases[] = {
      {0, 160, 0, kTagMuLaw, 160, 0},   {8, 160, 0, kTagALaw, 160, 0},
      {4, 40, 0, kTagG723_20, 40, 0},   {4, 48, 0, kTagG723_24, 48, 0},
      {18, 20, 0, kTagG729, 20, 0},     {98, 28, 0, kTagSpeex, 28, 0},
      {102, 50, 0, kTagIlbc, 50, 0},    {13, 4, 0, kTagPcm, 0, 20},
      {96, 10, -10, 0, 0, 0},           {0, 3200, 0, kTagMuLaw, 3200, 0},
      {0, 3201, -10, 0, 0, 0},  // larger than a sample: refused, not cut
  };
  for (const Case& c : cases) {
    collect.got.clear();
    // Each numbered anew: a packet seen before never reaches the decoder.
    const auto seq = static_cast<uint16_t>(5 + (&c - cases));
    // Sequence numbers run from 5 for the first row to 15 for the last.
    EXPECT_EQ(push(Packet(c.pt, seq, 800, 42, c.payload)), c.result)
        << int{c.pt} << "/" << c.payload;
    if (c.result != 0) {
      EXPECT_TRUE(collect.got.empty());
      continue;
    }
    ASSERT_EQ(collect.got.size(), 1u);
    AudioSample* s = collect.got[0].get();
    EXPECT_EQ(s->sampleFormat.format_tag, c.tag);
    EXPECT_EQ(s->DataSize, c.size);
    EXPECT_EQ(s->silenceDuration, c.silence);
    ASSERT_TRUE(s->rtpHeader());
    EXPECT_EQ(s->rtpHeader()->ssrc, 42u);
    EXPECT_EQ(s->rtpHeader()->bytes, nullptr);  // nothing points into the pushed bytes
  }
  collect.got.clear();
  // The first byte is a valid version 2 octet, so the length alone causes the refusal.
  std::vector<uint8_t> runt(11, 0x80);
  EXPECT_EQ(push(runt), -10);
  EXPECT_EQ(source.PushData(nullptr, 0), -10);
  EXPECT_TRUE(collect.got.empty());
  // The default of 7 tells a stored 0 from a value that was never written.
  EXPECT_EQ(ReadRegistryDword(kEngineKey, "ReceivePort", 7), 0u);
  EXPECT_EQ(source.StopSource(), 0);
}

TEST(RTPAudioSourceTest, BindsTheReceivePortPairWithoutAHook) {
  RTPAudioSource source;
  uint16_t port = static_cast<uint16_t>(testing_support::PickFreePort());
  ASSERT_EQ(source.SetReceivePort(port), 0);
  EXPECT_TRUE(source.has_sockets());
  EXPECT_EQ(source.bound_receive_port(), port);
  EXPECT_EQ(ReadRegistryDword(kEngineKey, "ReceivePort", 7), port);
  // A repeat with the same port must succeed and keep the binding.
  EXPECT_EQ(source.SetReceivePort(port), 0);  // already bound: nothing to do
  EXPECT_EQ(source.bound_receive_port(), port);
  EXPECT_EQ(source.UnprepareSource(), 0);
  EXPECT_FALSE(source.has_sockets());
  EXPECT_EQ(ReadRegistryDword(kEngineKey, "ReceivePort", 7), 0u);
}

class Network : public NetworkInterface {
 public:
  int SendPacket(const void* data, size_t length) override {
    auto p = static_cast<const uint8_t*>(data);
    // Copies the bytes, so packets can be inspected after the call has returned.
    packets.emplace_back(p, p + length);
    return static_cast<int>(length);
  }
  std::vector<std::vector<uint8_t>> packets;
};

class RtpFeeder : public AudioSource {
 public:
  RtpFeeder() : TraceUser("RtpFeeder", "RtpFeeder") {}
  // Silence is given as zero bytes with a duration, audio as bytes with no duration. The byte
  // count must fit the sample's buffer; 3200 is the largest used here.
  void Give(int format, int32_t bytes, int32_t silence_ms = 0) {
    SampleRef s = AudioSampleManager::Instance()->GetAudioSample(nullptr);
    s->SetFormat(kAudioFormats[format]);
    std::memset(s->data(), 0x55, static_cast<size_t>(bytes));
    s->DataSize = bytes;
    s->silenceDuration = silence_ms;
    DeliverToSinks(s.get(), nullptr);
  }
};

uint16_t Seq(const std::vector<uint8_t>& p) { return static_cast<uint16_t>((p[2] << 8) | p[3]); }
uint32_t Ts(const std::vector<uint8_t>& p) {
  // Each byte is widened before the shift, because a top byte of 0x80 or more shifted by 24 would
  // not fit a signed int.
  return (uint32_t{p[4]} << 24) | (uint32_t{p[5]} << 16) | (uint32_t{p[6]} << 8) | p[7];
}

TEST(RTPAudioSinkTest, MarkerComfortNoiseAndCounters) {
  Network network;
  NetworkInterfaceLocation location{&network};
  RTPAudioSink sink;
  RtpFeeder feeder;
  Connect(&feeder, &sink);
  sink.SetDestination(&location);
  ASSERT_EQ(sink.StartSink(), 0);
  EXPECT_EQ(sink.StartSink(), -10);
  EXPECT_EQ(ReadRegistryText(kEngineKey, "DestinationAddress", "x"), "127.0.0.1");
  // Later checks are relative to these values, so they must be read before the first sample is
  // fed. The casts to uint16_t let the numbering wrap: from 65535 the next is 0.
  uint16_t seq0 = sink.sequence_number();
  uint32_t ts0 = sink.timestamp();
  uint32_t ssrc = sink.ssrc();

  feeder.Give(kFormatPcm, 0, 20);  // silence at the start sends nothing
  EXPECT_TRUE(network.packets.empty());
  feeder.Give(kFormatMuLaw, 160);
  ASSERT_EQ(network.packets.size(), 1u);
  // A reference into a vector that grows with every packet: use it before the next one is sent, as
  // reallocation would leave it dangling. The same goes for cn and alaw below.
  const auto& first = network.packets[0];
  EXPECT_EQ(first.size(), 172u);
  EXPECT_EQ(first[0], 0x80);
  EXPECT_EQ(first[1], 0x80 | 0);  // marker: first audio after silence
  EXPECT_EQ(Seq(first), static_cast<uint16_t>(seq0 + 1));  // the silence was not sent
  // The clock runs through unsent silence: 20 ms at 8 samples a millisecond is 160, and the frame
  // adds its own 160 before it is stamped.
  EXPECT_EQ(Ts(first), ts0 + 160 + 160);
  // Sending writes no setting: the label is announced when the path starts.
  EXPECT_EQ(ReadRegistryText(kEngineKey, "RTPTransmitCodec", ""), "");
  sink.AnnounceFormat(kTagMuLaw);
  EXPECT_EQ(ReadRegistryText(kEngineKey, "RTPTransmitCodec", ""), "G.711 ULaw");

  feeder.Give(kFormatMuLaw, 160);
  EXPECT_EQ(network.packets[1][1], 0);  // no marker
  feeder.Give(kFormatPcm, 0, 20);
  feeder.Give(kFormatPcm, 0, 20);
  // Two silent frames add one packet: only the first of a run sends comfort noise.
  ASSERT_EQ(network.packets.size(), 3u);
  const auto& cn = network.packets[2];
  EXPECT_EQ(cn.size(), 16u);
  EXPECT_EQ(cn[1], 13);
  EXPECT_EQ(cn[12], 100);
  EXPECT_EQ(cn[13] | cn[14] | cn[15], 0);
  feeder.Give(kFormatALaw, 240);
  ASSERT_EQ(network.packets.size(), 4u);
  const auto& alaw = network.packets[3];
  EXPECT_EQ(alaw[1], 0x80 | 8);
  // Two mu-law packets and one comfort noise packet took numbers 1 to 3; the unsent silences took
  // none.
  EXPECT_EQ(Seq(alaw), static_cast<uint16_t>(seq0 + 4));
  // Five 20 ms steps came before, three silent and two of audio, making 800; this frame's 240
  // samples bring the offset to 1040.
  EXPECT_EQ(Ts(alaw), ts0 + 160 * 5 + 240);
  sink.AnnounceFormat(kTagALaw);
  EXPECT_EQ(ReadRegistryText(kEngineKey, "RTPTransmitCodec", ""), "G.711 ALaw");
  for (const auto& p : network.packets) EXPECT_EQ(p[8] << 24 | p[9] << 16 | p[10] << 8 | p[11], static_cast<int>(ssrc));

  // A whole sample's payload fits the packet buffer.
  feeder.Give(kFormatMuLaw, 3200);
  EXPECT_EQ(network.packets.back().size(), 3212u);
  // A format without a payload type is not sent.
  size_t sent = network.packets.size();
  feeder.Give(kFormatPcm, 320);
  EXPECT_EQ(network.packets.size(), sent);
  sink.AnnounceFormat(kAudioFormats[kFormatPcm].format_tag);
  EXPECT_EQ(ReadRegistryText(kEngineKey, "RTPTransmitCodec", ""), "WAVE_FORMAT 1 (ERROR)");

  // The sink stays started while the interface is taken away through the shared location.
  location.store(nullptr);  // no interface: dropped quietly
  feeder.Give(kFormatMuLaw, 160);
  EXPECT_EQ(network.packets.size(), sent);
  EXPECT_EQ(sink.StopSink(), 0);
  EXPECT_EQ(ReadRegistryText(kEngineKey, "RTPTransmitCodec", "x"), "");
  EXPECT_EQ(ReadRegistryText(kEngineKey, "DestinationAddress", "x"), "");
}

TEST(RTPAudioSinkTest, EveryStartBeginsANewStream) {
  RTPAudioSink sink;
  std::vector<uint32_t> ssrcs;
  for (int i = 0; i < 4; ++i) {
    ASSERT_EQ(sink.StartSink(), 0);
    ssrcs.push_back(sink.ssrc());
    sink.StopSink();
  }
  // Sorting puts equal values side by side, which std::unique needs to find a repeat between any
  // two starts.
  std::sort(ssrcs.begin(), ssrcs.end());
  EXPECT_EQ(std::unique(ssrcs.begin(), ssrcs.end()), ssrcs.end());
}

TEST(GenericRTP2PCMDecoderTest, DecodesByPayloadType) {
  RTPAudioSource source;
  GenericRTP2PCMDecoder decoder;
  RtpCollect collect;
  Connect(&source, &decoder);
  Connect(&decoder, &collect);
  ASSERT_EQ(source.StartSource(), 0);
  // The four packets share one ssrc, with sequence numbers 1 to 4 and timestamps 160 apart, so
  // they form one unbroken stream.
  auto mu = Packet(0, 1, 160, 5, 160);
  std::memset(mu.data() + 12, 0xFF, 160);  // mu-law 0xFF is 0
  source.PushData(mu.data(), static_cast<int32_t>(mu.size()));
  ASSERT_EQ(collect.got.size(), 1u);
  // Each G.711 byte becomes a 16-bit sample, so 160 bytes give 320.
  EXPECT_EQ(collect.got[0]->DataSize, 320);
  EXPECT_EQ(collect.got[0]->data()[0] | collect.got[0]->data()[1], 0);
  EXPECT_EQ(ReadRegistryText(kEngineKey, "RTPReceiveCodec", ""), "G.711 ULaw");
  auto al = Packet(8, 2, 320, 5, 160);
  std::memset(al.data() + 12, 0xD5, 160);  // A-law 0xD5 is +8
  source.PushData(al.data(), static_cast<int32_t>(al.size()));
  ASSERT_EQ(collect.got.size(), 2u);
  int16_t v;
  // Copied out because the data is a byte buffer, which should not be read through an int16_t
  // pointer.
  std::memcpy(&v, collect.got[1]->data(), 2);
  EXPECT_EQ(v, 8);
  EXPECT_EQ(ReadRegistryText(kEngineKey, "RTPReceiveCodec", ""), "G.711 ALaw");
  auto cn = Packet(13, 3, 480, 5, 4);
  source.PushData(cn.data(), static_cast<int32_t>(cn.size()));
  ASSERT_EQ(collect.got.size(), 3u);
  // Comfort noise passes through the decoder as an empty sample that carries only its duration.
  EXPECT_EQ(collect.got[2]->DataSize, 0);
  EXPECT_EQ(collect.got[2]->silenceDuration, 20);
  auto speex = Packet(98, 4, 640, 5, 28);
  source.PushData(speex.data(), static_cast<int32_t>(speex.size()));
  EXPECT_EQ(collect.got.size(), 3u);  // not G.711: the decoder offers nothing
  decoder.StopTransform();
  EXPECT_EQ(ReadRegistryText(kEngineKey, "RTPReceiveCodec", "x"), "");
  source.StopSource();
}

}  // namespace
}  // namespace audio
