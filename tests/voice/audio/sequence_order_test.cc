// The order in which a decoder with state takes one sender's packets: in
// sequence, a missing one waited for while the stream moves on by half the
// jitter target, then concealed in its place; never a packet decoded after
// one that followed it.
#include "voice/audio/sequence_order.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace audio {
namespace {

struct Arrival {
  int seq;
  uint32_t ts;  // on the sender's clock, 160 a frame
  uint32_t ssrc = 1;
  bool marker = false;
};

SampleRef Packet(const Arrival& a) {
  SampleRef s = AudioSampleManager::Instance()->GetAudioSample(nullptr);
  s->SetFormat(kAudioFormats[kFormatSpeex]);
  s->DataSize = 28;
  auto h = std::make_unique<RTPPacket>();
  h->ssrc = a.ssrc;
  h->sequenceNumber = static_cast<uint16_t>(a.seq);
  h->timestamp = a.ts;
  h->payloadType = 98;
  h->marker = a.marker;
  s->SetRTPHeader(std::move(h));
  return s;
}

// What the decoder does, step by step: "d7" decodes packet 7 and plays it,
// "c7" conceals lost packet 7 and plays that; capitals for a step taken for
// the decoder's state alone, too late to play.
std::string StepsFor(const std::vector<Arrival>& arrivals) {
  SequenceOrder order;
  order.SetJitterTarget(100);  // a packet waits while the stream moves on 50 ms
  std::string out;
  std::vector<SequenceOrder::Step> steps;
  for (const Arrival& a : arrivals) {
    SampleRef packet = Packet(a);
    order.Add(packet.get(), &steps);
    for (const SequenceOrder::Step& step : steps) {
      if (step.packet) {
        EXPECT_EQ(step.packet->rtpHeader()->sequenceNumber, step.sequence);
      }
      out += step.packet ? (step.play ? "d" : "D") : (step.play ? "c" : "C");
      out += std::to_string(step.sequence) + " ";
    }
    steps.clear();
  }
  return out;
}

TEST(SequenceOrderTest, DecodesInSequenceAndConcealsWhatCameTooLate) {
  constexpr uint32_t kPause = 16000;  // two seconds of the sender's silence
  struct Case {
    const char* what;
    std::vector<Arrival> arrivals;
    const char* steps;
  } cases[] = {
      {"in order", {{0, 0}, {1, 160}, {2, 320}}, "d0 d1 d2 "},
      {"one behind its successor", {{0, 0}, {2, 320}, {1, 160}, {3, 480}}, "d0 d1 d2 d3 "},
      {"one 50 ms late",
       {{0, 0}, {1, 160}, {3, 480}, {4, 640}, {2, 320}, {5, 800}},
       "d0 d1 d2 d3 d4 d5 "},
      // 5 is 60 ms past 2's place: 2 is lost, and dropped when it comes.
      {"one too late",
       {{0, 0}, {1, 160}, {3, 480}, {4, 640}, {5, 800}, {2, 320}, {6, 960}},
       "d0 d1 c2 d3 d4 d5 d6 "},
      {"two lost in a row",
       {{0, 0}, {1, 160}, {4, 640}, {5, 800}, {6, 960}},
       "d0 d1 c2 c3 d4 d5 d6 "},
      // More than the decoder conceals: it goes on from the next packet.
      {"a long gap", {{0, 0}, {1, 160}, {8, 1280}, {9, 1440}}, "d0 d1 d8 d9 "},
      // The sender paused where the packet went missing: its place is not
      // known, so nothing is made up for it.
      {"lost before a pause",
       {{0, 0}, {1, 160}, {3, 480 + kPause, 1, true}, {4, 640 + kPause}, {5, 800 + kPause}},
       "d0 d1 d3 d4 d5 "},
      // The last packets of a talk spurt waited; the next spurt ends the
      // wait, and they are decoded but never played.
      {"stuck at the end of a spurt",
       {{0, 0}, {1, 160}, {3, 480}, {4, 640 + kPause, 1, true}, {5, 800 + kPause}},
       "d0 d1 C2 D3 d4 d5 "},
      {"the peer restarted its stream",
       {{0, 0}, {1, 160}, {3, 480}, {900, 77, 2, true}, {901, 237, 2}},
       "d0 d1 C2 D3 d900 d901 "},
      {"a repeat while waiting", {{0, 0}, {2, 320}, {2, 320}, {1, 160}}, "d0 d1 d2 "},
      {"across the wrap", {{65534, 0}, {0, 320}, {65535, 160}, {1, 480}}, "d65534 d65535 d0 d1 "},
      {"a new numbering", {{0, 0}, {1, 160}, {30000, 320}, {30001, 480}}, "d0 d1 d30000 d30001 "},
  };
  for (const Case& c : cases) EXPECT_EQ(StepsFor(c.arrivals), c.steps) << c.what;
}

}  // namespace
}  // namespace audio
