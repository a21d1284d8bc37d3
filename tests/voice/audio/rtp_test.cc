// RTP: the packet parser's checks, the receiver's payload-type table, the
// sender's header, marker, comfort noise and status values.
#include <gtest/gtest.h>

#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include "tests/support/loopback_port.h"
#include "voice/audio/engine_settings.h"
#include "voice/audio/rtp_audio_sink.h"
#include "voice/audio/rtp_audio_source.h"

namespace audio {

// A failing verdict reads as its name.
void PrintTo(ReceiveGate::Verdict verdict, std::ostream* os) {
  switch (verdict) {
    case ReceiveGate::Verdict::kPass:
      *os << "kPass";
      return;
    case ReceiveGate::Verdict::kDuplicate:
      *os << "kDuplicate";
      return;
    case ReceiveGate::Verdict::kForeign:
      *os << "kForeign";
      return;
    case ReceiveGate::Verdict::kWaiting:
      *os << "kWaiting";
      return;
    case ReceiveGate::Verdict::kTakesCall:
      *os << "kTakesCall";
      return;
  }
  *os << "unknown verdict (" << static_cast<int>(verdict) << ")";
}

namespace {

std::vector<uint8_t> Packet(uint8_t pt, uint16_t seq, uint32_t ts, uint32_t ssrc, size_t payload,
                            uint8_t first = 0x80) {
  std::vector<uint8_t> p(12 + payload, 0x33);
  p[0] = first;
  p[1] = pt;
  p[2] = static_cast<uint8_t>(seq >> 8);
  p[3] = static_cast<uint8_t>(seq);
  for (int i = 0; i < 4; ++i) p[4 + i] = static_cast<uint8_t>(ts >> (24 - 8 * i));
  for (int i = 0; i < 4; ++i) p[8 + i] = static_cast<uint8_t>(ssrc >> (24 - 8 * i));
  return p;
}

TEST(RTPPacketTest, ChecksInOrder) {
  std::vector<uint8_t> ok = Packet(0, 7, 160, 99, 160);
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
         auto p = Packet(0, 1, 1, 1, 4, 0xA0);
         p.back() = 5;
         return p;
       }(), -50},
      {"good", ok, 0},
  };
  for (const Case& c : cases) {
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
  EXPECT_EQ(p->payload, ok.data() + 12);

  auto padded = Packet(8, 1, 1, 1, 20, 0xA2);  // two CSRCs and 4 bytes of padding
  padded.back() = 4;
  auto q = RTPPacket::CreateRTPPacket(padded.data(), static_cast<int32_t>(padded.size()));
  ASSERT_TRUE(q);
  EXPECT_EQ(q->headerLength, 20);
  EXPECT_EQ(q->payloadLength, 32 - 20 - 4);
  // A padding octet of 200 is unsigned, not negative.
  auto big_pad = Packet(8, 1, 1, 1, 4, 0xA0);
  big_pad.back() = 200;
  int32_t code = 0;
  EXPECT_FALSE(RTPPacket::CreateRTPPacket(big_pad.data(), static_cast<int32_t>(big_pad.size()), &code));
  EXPECT_EQ(code, -50);
}

class Collect : public AudioSink {
 public:
  Collect() : TraceUser("Collect", "Collect") {}
  int RenderAudioSamples(InputList& inputs) override {
    if (!inputs.empty() && inputs.front().first) {
      got.push_back(inputs.front().first.Share());
    }
    return 0;
  }
  std::vector<SampleRef> got;
};

TEST(RTPAudioSourceTest, PayloadTypesBecomeFormats) {
  RTPAudioSource source;
  Collect collect;
  Connect(&source, &collect);
  auto push = [&](const std::vector<uint8_t>& p) {
    return source.PushData(p.data(), static_cast<int32_t>(p.size()));
  };
  EXPECT_EQ(push(Packet(0, 1, 1, 1, 160)), -10);  // not started
  EXPECT_TRUE(collect.got.empty());
  struct StubHook : ReceiveHook {} hook;
  source.SetReceiveHook(&hook);
  ASSERT_EQ(source.StartSource(), 0);
  EXPECT_FALSE(source.has_sockets());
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
  std::vector<uint8_t> runt(11, 0x80);
  EXPECT_EQ(push(runt), -10);
  EXPECT_EQ(source.PushData(nullptr, 0), -10);
  EXPECT_TRUE(collect.got.empty());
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
    packets.emplace_back(p, p + length);
    return static_cast<int>(length);
  }
  std::vector<std::vector<uint8_t>> packets;
};

class Feeder : public AudioSource {
 public:
  Feeder() : TraceUser("Feeder", "Feeder") {}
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
  return (uint32_t{p[4]} << 24) | (uint32_t{p[5]} << 16) | (uint32_t{p[6]} << 8) | p[7];
}

TEST(RTPAudioSinkTest, MarkerComfortNoiseAndCounters) {
  Network network;
  NetworkInterfaceLocation location{&network};
  RTPAudioSink sink;
  Feeder feeder;
  Connect(&feeder, &sink);
  sink.SetDestination(&location);
  ASSERT_EQ(sink.StartSink(), 0);
  EXPECT_EQ(sink.StartSink(), -10);
  EXPECT_EQ(ReadRegistryText(kEngineKey, "DestinationAddress", "x"), "127.0.0.1");
  uint16_t seq0 = sink.sequence_number();
  uint32_t ts0 = sink.timestamp();
  uint32_t ssrc = sink.ssrc();

  feeder.Give(kFormatPcm, 0, 20);  // silence at the start sends nothing
  EXPECT_TRUE(network.packets.empty());
  feeder.Give(kFormatMuLaw, 160);
  ASSERT_EQ(network.packets.size(), 1u);
  const auto& first = network.packets[0];
  EXPECT_EQ(first.size(), 172u);
  EXPECT_EQ(first[0], 0x80);
  EXPECT_EQ(first[1], 0x80 | 0);  // marker: first audio after silence
  EXPECT_EQ(Seq(first), static_cast<uint16_t>(seq0 + 1));  // the silence was not sent
  EXPECT_EQ(Ts(first), ts0 + 160 + 160);
  // Sending writes no setting: the label is announced when the path starts.
  EXPECT_EQ(ReadRegistryText(kEngineKey, "RTPTransmitCodec", ""), "");
  sink.AnnounceFormat(kTagMuLaw);
  EXPECT_EQ(ReadRegistryText(kEngineKey, "RTPTransmitCodec", ""), "G.711 ULaw");

  feeder.Give(kFormatMuLaw, 160);
  EXPECT_EQ(network.packets[1][1], 0);  // no marker
  feeder.Give(kFormatPcm, 0, 20);
  feeder.Give(kFormatPcm, 0, 20);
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
  EXPECT_EQ(Seq(alaw), static_cast<uint16_t>(seq0 + 4));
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
  std::sort(ssrcs.begin(), ssrcs.end());
  EXPECT_EQ(std::unique(ssrcs.begin(), ssrcs.end()), ssrcs.end());
}

TEST(GenericRTP2PCMDecoderTest, DecodesByPayloadType) {
  RTPAudioSource source;
  GenericRTP2PCMDecoder decoder;
  Collect collect;
  Connect(&source, &decoder);
  Connect(&decoder, &collect);
  ASSERT_EQ(source.StartSource(), 0);
  auto mu = Packet(0, 1, 160, 5, 160);
  std::memset(mu.data() + 12, 0xFF, 160);  // mu-law 0xFF is 0
  source.PushData(mu.data(), static_cast<int32_t>(mu.size()));
  ASSERT_EQ(collect.got.size(), 1u);
  EXPECT_EQ(collect.got[0]->DataSize, 320);
  EXPECT_EQ(collect.got[0]->data()[0] | collect.got[0]->data()[1], 0);
  EXPECT_EQ(ReadRegistryText(kEngineKey, "RTPReceiveCodec", ""), "G.711 ULaw");
  auto al = Packet(8, 2, 320, 5, 160);
  std::memset(al.data() + 12, 0xD5, 160);  // A-law 0xD5 is +8
  source.PushData(al.data(), static_cast<int32_t>(al.size()));
  ASSERT_EQ(collect.got.size(), 2u);
  int16_t v;
  std::memcpy(&v, collect.got[1]->data(), 2);
  EXPECT_EQ(v, 8);
  EXPECT_EQ(ReadRegistryText(kEngineKey, "RTPReceiveCodec", ""), "G.711 ALaw");
  auto cn = Packet(13, 3, 480, 5, 4);
  source.PushData(cn.data(), static_cast<int32_t>(cn.size()));
  ASSERT_EQ(collect.got.size(), 3u);
  EXPECT_EQ(collect.got[2]->DataSize, 0);
  EXPECT_EQ(collect.got[2]->silenceDuration, 20);
  auto speex = Packet(98, 4, 640, 5, 28);
  source.PushData(speex.data(), static_cast<int32_t>(speex.size()));
  EXPECT_EQ(collect.got.size(), 3u);  // not G.711: the decoder offers nothing
  decoder.StopTransform();
  EXPECT_EQ(ReadRegistryText(kEngineKey, "RTPReceiveCodec", "x"), "");
  source.StopSource();
}

// One sender's stream at a time reaches the decoder, each packet once. A
// sender heard while the holder talks never takes the call; a stream that
// begins after the holder's last packet is its restart, and takes the call
// once it holds the jitter target (its packets wait until then), however
// short the pause; a former holder that sends on takes the call back at
// once.
TEST(ReceiveGateTest, DuplicatesAndStrangersAreKeptOut) {
  using V = ReceiveGate::Verdict;
  struct Step {
    uint32_t ssrc;
    uint16_t seq;
    uint64_t ms;
    V verdict;
  } steps[] = {
      {7, 100, 0, V::kPass},         // the first sender holds the call
      {7, 101, 20, V::kPass},        //
      {7, 101, 25, V::kDuplicate},   // again
      {9, 500, 30, V::kWaiting},     // a new stream, begun after the holder's last...
      {7, 103, 40, V::kPass},        // 102 is missing...
      {7, 102, 45, V::kPass},        // ... and comes late: not a duplicate
      {7, 102, 50, V::kDuplicate},   //
      {7, 104, 100, V::kPass},       //
      {9, 501, 110, V::kForeign},    // ... but the holder sent on: 9 mingles
      {7, 30, 115, V::kPass},        // beyond the window: the jitter buffer's to judge
      {7, 105, 120, V::kPass},       //
      {11, 40, 400, V::kWaiting},    // begun after the holder's last: its restart
      {11, 41, 420, V::kWaiting},    //
      {9, 502, 425, V::kForeign},    // heard while the holder talked: never
      {11, 41, 430, V::kDuplicate},  // the same packet again while it waits
      {11, 42, 440, V::kWaiting},    //
      {11, 43, 460, V::kWaiting},    //
      {11, 44, 480, V::kTakesCall},  // 100 ms: 11 holds the call
      {11, 45, 500, V::kPass},       //
      {7, 90, 510, V::kForeign},     // a straggler of 7's old stream
      {7, 106, 520, V::kPass},       // 7 sends on: it only paused
      {11, 46, 540, V::kForeign},    // 11 is a stranger while it sends over 7
      {7, 107, 560, V::kPass},       //
      {11, 47, 570, V::kForeign},    //
      {9, 503, 60000, V::kForeign},  // however long 7 is silent
      {13, 1, 60000, V::kWaiting},   // a stream begun after 7's last: a restart
      {11, 48, 60000, V::kWaiting},  // and so is 11's run begun after it
  };
  ReceiveGate gate;
  for (const Step& step : steps) {
    const uint8_t packet[] = {uint8_t(step.seq >> 8), uint8_t(step.seq)};
    EXPECT_EQ(gate.Admit(step.ssrc, step.seq, step.ms, 20, 100, packet, 2), step.verdict)
        << "ssrc " << step.ssrc << " seq " << step.seq << " at " << step.ms;
    if (step.verdict == V::kTakesCall) {
      // What waited, in order, this packet last.
      std::vector<int> released;
      for (const auto& p : gate.released())
        released.push_back(p.decode_only ? -p.bytes[1] : p.bytes[1]);
      EXPECT_EQ(released, (std::vector<int>{40, 41, 42, 43, 44}));
    }
  }
  EXPECT_EQ(gate.given_up(), 1u);  // 9's packet that waited
  // A new start: the first sender holds again, its numbers across the wrap.
  const uint64_t t = 100000;
  gate.Reset();
  EXPECT_EQ(gate.Admit(7, 65534, t), V::kPass);
  EXPECT_EQ(gate.Admit(7, 0, t + 20), V::kPass);
  EXPECT_EQ(gate.Admit(7, 65535, t + 25), V::kPass);
  EXPECT_EQ(gate.Admit(7, 65534, t + 30), V::kDuplicate);
  EXPECT_EQ(gate.Admit(9, 503, t + 140), V::kWaiting);
  EXPECT_EQ(gate.Admit(7, 1, t + 220), V::kPass);
  EXPECT_EQ(gate.Admit(9, 504, t + 240), V::kForeign);
}

struct GateStep {
  uint32_t ssrc;
  uint16_t first_seq;
  uint64_t from_ms, to_ms;            // a packet every 20 ms
  ReceiveGate::Verdict last_verdict;  // that of the packet at |to_ms|
  // Another sender's packets in between, 10 ms after each.
  uint32_t with_ssrc = 0;
  uint16_t with_first_seq = 0;
  ReceiveGate::Verdict with_last_verdict = ReceiveGate::Verdict::kForeign;
};

// Each step's packets in turn, and its verdicts as expected.
void AdmitSteps(ReceiveGate& gate, const std::vector<GateStep>& steps) {
  for (const GateStep& step : steps) {
    uint16_t seq = step.first_seq;
    uint16_t with_seq = step.with_first_seq;
    ReceiveGate::Verdict verdict = ReceiveGate::Verdict::kForeign;
    ReceiveGate::Verdict with_verdict = ReceiveGate::Verdict::kForeign;
    for (uint64_t ms = step.from_ms; ms <= step.to_ms; ms += 20) {
      verdict = gate.Admit(step.ssrc, seq++, ms);
      if (step.with_ssrc) with_verdict = gate.Admit(step.with_ssrc, with_seq++, ms + 10);
    }
    EXPECT_EQ(verdict, step.last_verdict) << "ssrc " << step.ssrc << " at " << step.to_ms;
    if (step.with_ssrc) {
      EXPECT_EQ(with_verdict, step.with_last_verdict)
          << "ssrc " << step.with_ssrc << " at " << step.to_ms + 10;
    }
  }
}

// |count| strangers (20, 21, ...) take the call one after another from
// |start| on, each heard |heard_ms|, in a pause of the peer (|peer|, its
// next packet numbered |peer_next|); the peer sends on where it stopped
// while the last one sends, and has the call again at its first packet.
void StrangersOneAfterAnother(std::vector<GateStep>& steps, uint32_t count, uint64_t start,
                              uint64_t heard_ms, uint32_t peer, uint16_t peer_next) {
  using V = ReceiveGate::Verdict;
  for (uint32_t k = 0; k < count; ++k, start += heard_ms + 500) {
    const uint32_t ssrc = 20 + k;
    steps.push_back({ssrc, 1, start, start + 60, V::kWaiting});
    steps.push_back({ssrc, 5, start + 80, start + 80, V::kTakesCall});
    if (k + 1 < count) {
      steps.push_back({ssrc, 6, start + 100, start + heard_ms, V::kPass});
      continue;
    }
    steps.push_back({ssrc, 6, start + 100, start + 380, V::kPass});
    steps.push_back({ssrc, 21, start + 400, start + 600, V::kForeign, peer, peer_next, V::kPass});
    steps.push_back(
        {peer, static_cast<uint16_t>(peer_next + 11), start + 620, start + 700, V::kPass});
  }
}

// The peer (7) talks |peer_ms| and pauses; |count| strangers take the call
// one after another in its pause, each heard |heard_ms|.
std::vector<GateStep> StrangersInOnePause(uint32_t count, uint64_t peer_ms = 2000,
                                          uint64_t heard_ms = 500) {
  std::vector<GateStep> steps = {{7, 1, 0, peer_ms, ReceiveGate::Verdict::kPass}};
  StrangersOneAfterAnother(steps, count, peer_ms + 1000, heard_ms, 7,
                           static_cast<uint16_t>(peer_ms / 20 + 2));
  return steps;
}

// The peer (7) talks a second; its stream restarts as 8, |gap_ms| after 7's
// last packet and numbered from |first_seq| on, and says one short word;
// four strangers of 0.8 s take the call one after another in its pause.
std::vector<GateStep> RestartThenStrangers(uint64_t gap_ms, uint16_t first_seq) {
  using V = ReceiveGate::Verdict;
  const uint64_t word = 1000 + gap_ms;
  std::vector<GateStep> steps = {
      {7, 1, 0, 1000, V::kPass},
      {8, first_seq, word, word + 60, V::kWaiting},
      {8, static_cast<uint16_t>(first_seq + 4), word + 80, word + 80, V::kTakesCall},
      {8, static_cast<uint16_t>(first_seq + 5), word + 100, word + 200, V::kPass}};
  StrangersOneAfterAnother(steps, 4, word + 1000, 800, 8, static_cast<uint16_t>(first_seq + 11));
  return steps;
}

// |steps| with the peer's stream restarted before them: the peer talked a
// second on an SSRC of its own (5), and the stream the steps begin with is
// its restart.
std::vector<GateStep> PeerRestartedFirst(const std::vector<GateStep>& steps) {
  std::vector<GateStep> copy = {{5, 1, 0, 1000, ReceiveGate::Verdict::kPass}};
  for (GateStep step : steps) {
    step.from_ms += 1500;
    step.to_ms += 1500;
    copy.push_back(step);
  }
  return copy;
}

// No sequence of other senders keeps the peer (7) out: it takes the call
// back from the last of two strangers, and of any number that took it one
// after another in one of its pauses, however long each was heard; its
// restarted stream (8), begun while a stranger (20) held the call, takes
// it once the stranger stops, and when the stranger took it back, with the
// peer's next words; a restarted stream that said one word before strangers
// came takes the call back as the peer's first stream does. A stranger
// that lost the call stays out while it sends over the peer. Each sequence
// holds as well when the peer's stream restarted before it.
TEST(ReceiveGateTest, NoSequenceOfStrangersShutsThePeerOut) {
  using V = ReceiveGate::Verdict;
  using Step = GateStep;
  std::vector<std::pair<std::string, std::vector<Step>>> sequences = {
      {"one stranger in the peer's pause", StrangersInOnePause(1)},
      {"five strangers one after another in one pause", StrangersInOnePause(5)},
      {"six strangers one after another in one pause", StrangersInOnePause(6)},
      {"the peer heard 1 s, then five strangers heard 1.5 s each",
       StrangersInOnePause(5, 1000, 1500)},
      {"the peer heard 1 s, then twelve strangers heard 1.5 s each",
       StrangersInOnePause(12, 1000, 1500)},
      // A restart on the wire: the channel writable again, another codec.
      {"the peer's stream restarts, says one short word, then four strangers of 0.8 s",
       RestartThenStrangers(40, 900)},
      // The sender's own unmute starts its path afresh: a new SSRC and
      // numbering from a random start, which may lie just below the wrap.
      {"the peer unmutes after 2 s, says one short word, then four strangers of 0.8 s",
       RestartThenStrangers(2000, 65530)},
      {"two strangers in one pause",
       {{7, 1, 0, 200, V::kPass},
        {20, 1, 1000, 1060, V::kWaiting},
        {20, 5, 1080, 1080, V::kTakesCall},
        {20, 6, 1100, 1500, V::kPass},
        {21, 1, 2000, 2080, V::kTakesCall},
        {21, 6, 2100, 2500, V::kPass},
        {7, 12, 2520, 2520, V::kPass},  // the peer sends on: its call again at once
        {21, 27, 2540, 2540, V::kForeign},
        {20, 27, 2560, 2560, V::kForeign},
        {7, 13, 2580, 2600, V::kPass}}},
      {"the peer restarts while a stranger holds the call",
       {{7, 1, 0, 200, V::kPass},
        {20, 1, 1000, 1080, V::kTakesCall},
        {8, 1, 1110, 1110, V::kWaiting},  // the peer's new stream, while 20 sends
        {20, 7, 1120, 1400, V::kPass},
        {8, 2, 1130, 1390, V::kWaiting},  // never while 20 sends
        // 20 stopped: 8 holds the target with its packets since 20's last
        {8, 16, 1410, 1470, V::kWaiting},
        {8, 20, 1490, 1490, V::kTakesCall},
        {8, 21, 1510, 1560, V::kPass}}},
      {"the stranger sends on after the peer's restarted stream took the call",
       {{7, 1, 0, 200, V::kPass},
        {20, 1, 1000, 1080, V::kTakesCall},
        {20, 6, 1100, 1380, V::kPass, 8, 1, V::kWaiting},  // the peer's new stream
        {8, 16, 1410, 1470, V::kTakesCall},                // 20 paused
        {8, 20, 1490, 1490, V::kPass},
        {20, 21, 1500, 1500, V::kPass},  // 20 sends on: its call again
        {8, 21, 1510, 1510, V::kForeign},
        {20, 22, 1520, 1600, V::kPass, 8, 22, V::kForeign},  // 20's last at 1600
        // 8 went on over 20, as a stranger sending over the peer would.
        {8, 27, 1630, 1790, V::kForeign},
        // The peer's next words, begun after 20's last: heard as a restart.
        {8, 36, 2400, 2460, V::kWaiting},
        {8, 40, 2480, 2480, V::kTakesCall},
        {8, 41, 2500, 2560, V::kPass}}},
      {"a stranger that took the call in the peer's pause, sending on over it",
       {{7, 1, 0, 200, V::kPass},
        {8, 1, 400, 480, V::kTakesCall},  // the peer restarted
        {8, 6, 500, 680, V::kPass, 30, 1, V::kWaiting},
        {30, 11, 710, 770, V::kTakesCall},  // in 8's pause
        {8, 16, 790, 790, V::kPass},        // 8 talks again
        {8, 17, 800, 1000, V::kPass, 30, 15, V::kForeign},
        {30, 26, 1030, 2030, V::kForeign},  // through 8's pause
        // 30's next run, begun while 8 talks, and 8's pause after it.
        {8, 28, 2500, 2600, V::kPass, 30, 77, V::kForeign},
        {30, 83, 2630, 3000, V::kForeign}}},
  };
  for (size_t i = 0, rows = sequences.size(); i < rows; ++i)
    sequences.emplace_back(sequences[i].first + ", the peer's stream restarted first",
                           PeerRestartedFirst(sequences[i].second));
  for (const auto& [what, steps] : sequences) {
    SCOPED_TRACE(what);
    ReceiveGate gate;
    AdmitSteps(gate, steps);
  }
}

// A former holder is remembered for kFormerMemoryMs after it lost the
// call, and no more; however fast streams take the call one after
// another, no more than kMaxFormers are remembered, and the peer still
// takes the call back.
TEST(ReceiveGateTest, FormerHoldersAreRememberedForTheirAgeAndAFloodOfStreamsFillsNoMore) {
  using V = ReceiveGate::Verdict;
  const uint64_t lost = 1080;  // the peer (7) loses the call to a stranger (20)
  const uint64_t forgotten = lost + ReceiveGate::kFormerMemoryMs;
  const std::vector<std::pair<std::string, std::vector<GateStep>>> ages = {
      {"the peer back just before it is forgotten",
       {{7, 1, 0, 200, V::kPass},
        {20, 1, 1000, 1060, V::kWaiting},
        {20, 5, lost, lost, V::kTakesCall},
        {20, 6, lost + 20, forgotten - 40, V::kPass},
        {20, 1504, forgotten - 20, forgotten - 20, V::kPass, 7, 12, V::kPass},
        {20, 1505, forgotten, forgotten + 100, V::kForeign}}},
      {"the peer back when it is forgotten: out while the stranger sends",
       {{7, 1, 0, 200, V::kPass},
        {20, 1, 1000, 1060, V::kWaiting},
        {20, 5, lost, lost, V::kTakesCall},
        {20, 6, lost + 20, forgotten - 20, V::kPass},
        {20, 1505, forgotten, forgotten + 100, V::kPass, 7, 12, V::kForeign}}},
  };
  for (const auto& [what, steps] : ages) {
    SCOPED_TRACE(what);
    ReceiveGate gate;
    AdmitSteps(gate, steps);
  }

  // Streams 90 ms apart, each with just the jitter target's packets:
  // faster than anyone talks.
  ReceiveGate gate;
  AdmitSteps(gate, {{7, 1, 0, 200, V::kPass}});
  uint64_t start = 1000;
  for (uint32_t k = 0; k <= ReceiveGate::kMaxFormers; ++k, start += 90) {
    const V expected = k < ReceiveGate::kMaxFormers ? V::kTakesCall : V::kWaiting;
    V verdict = V::kForeign;
    for (uint16_t seq = 1; seq <= 5; ++seq)
      verdict = gate.Admit(100 + k, seq, start + 20 * (seq - 1));
    ASSERT_EQ(verdict, expected) << "stream " << k << " of a flood at " << start;
  }
  EXPECT_EQ(gate.Admit(7, 12, start), V::kPass) << "the peer after a flood";
}

}  // namespace
}  // namespace audio
