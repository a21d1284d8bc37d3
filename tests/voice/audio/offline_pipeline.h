// The engine's two paths without devices: encoder, RTP sender, a seeded
// network impairment, RTP receiver, decoder and jitter buffer, the buffer
// pulled on a simulated 20 ms clock. Shared by the tests and the benchmark.
#ifndef QUORVANE_TESTS_VOICE_AUDIO_OFFLINE_PIPELINE_H_
#define QUORVANE_TESTS_VOICE_AUDIO_OFFLINE_PIPELINE_H_

#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <vector>

#include "platform/tick.h"
#include "voice/audio/codec_stages.h"
#include "voice/audio/dedazode_zaza.h"
#include "voice/audio/engine_settings.h"
#include "voice/audio/rtp_audio_sink.h"
#include "voice/audio/rtp_audio_source.h"
#include "voice/audio/rtp_jitter_buffer.h"
#include "voice/audio/voice_activity_detector.h"

namespace audio_test {

using namespace audio;

struct Impairment {
  double loss = 0;        // probability a packet is lost
  int jitter_ms = 0;      // extra delay, uniform in [0, jitter_ms]
  int delay_ms = 0;       // the link's delay, for every sender's packets
  uint32_t seed = 1;
  std::set<int> drop;     // frames lost on purpose
  double duplicate = 0;   // probability a packet arrives twice (the copy up to 40 ms later)
  // Strangers sending packets of their own SSRCs at the call's rate,
  // each a copy of the call's packet with its payload scrambled, from
  // |foreign_from| (a frame index) to the call's end.
  int foreign_streams = 0;
  int foreign_from = 10;
  int comfort_noise_every = 0;  // every Nth frame's packet sent as comfort noise instead
  // Every Nth frame's packet (frames 1, 1 + N, ...) arrives |late_ms| later
  // than it would: 21 ms puts it just behind its successor.
  int late_every = 0;
  int late_ms = 0;
  // A stranger in the call's own address and port: a sender of its own
  // (SSRC, numbering, encoder) saying |stranger_says| frame by frame from
  // |foreign_from| on, as fast as the call.
  std::vector<int16_t> stranger_says;
  // More strangers in the call's address and port, each a sender of its
  // own saying |says| frame by frame in frames [from, to), but for frames
  // [gap_from, gap_to), through which it sends nothing and its stream goes
  // on.
  struct Talker {
    std::vector<int16_t> says;
    int from = 0, to = 0;
    int gap_from = -1, gap_to = -1;
  };
  std::vector<Talker> talkers;
  // The sender is muted for frames [mute_from, mute_to): its path stops,
  // and starts again afresh (a new SSRC, numbering and clock).
  int mute_from = -1, mute_to = -1;
};

// An RTP packet as another sender's: its SSRC, numbering and timestamps,
// and a payload of noise.
inline std::vector<uint8_t> AsForeign(std::vector<uint8_t> packet, uint32_t ssrc,
                                      std::mt19937& random) {
  for (int i = 0; i < 4; ++i) packet[size_t(8 + i)] = static_cast<uint8_t>(ssrc >> (24 - 8 * i));
  packet[2] ^= static_cast<uint8_t>(ssrc);
  packet[5] ^= static_cast<uint8_t>(ssrc >> 8);
  for (size_t i = RTPPacket::kHeaderSize; i < packet.size(); ++i)
    packet[i] = static_cast<uint8_t>(random());
  return packet;
}

// The packet marked as comfort noise (payload type 13, one level byte) in
// place of its audio.
inline std::vector<uint8_t> AsComfortNoise(std::vector<uint8_t> packet) {
  packet[1] = static_cast<uint8_t>((packet[1] & 0x80) | 13);
  packet.resize(RTPPacket::kHeaderSize + 1);
  packet.back() = 40;
  return packet;
}

// What one pull of the jitter buffer gave.
struct Pull {
  bool audio = false;
  bool comfort_noise = false;  // silence in place of a comfort-noise frame
  int frame = -1;  // the sender's frame index the audio came from
  std::vector<int16_t> pcm;
};

struct PipelineResult {
  std::vector<Pull> pulls;
  std::set<int> lost;
  std::set<int> comfort_noise;  // frames sent as comfort noise
  int duplicated = 0;
  JitterCounters counters;
  int frames = 0;
  int packets_sent = 0;
  uint64_t gate_duplicates = 0, foreign = 0;  // kept from the decoder by the receiver
};

// Feeds PCM frames into the transmit chain.
class PcmFeeder : public AudioSource {
 public:
  PcmFeeder() : TraceUser("PcmFeeder", "PcmFeeder") {}
  void Give(const int16_t* pcm, int samples) {
    SampleRef s = AudioSampleManager::Instance()->GetAudioSample(this);
    s->SetFormat(kAudioFormats[kFormatPcm]);
    std::memcpy(s->data(), pcm, static_cast<size_t>(samples) * 2);
    s->DataSize = samples * 2;
    DeliverToSinks(s.get(), nullptr);
  }
};

class PacketLog : public NetworkInterface {
 public:
  int SendPacket(const void* data, size_t length) override {
    auto p = static_cast<const uint8_t*>(data);
    packets.emplace_back(p, p + length);
    return static_cast<int>(length);
  }
  std::vector<std::vector<uint8_t>> packets;
};

struct NoHook : ReceiveHook {};

inline std::unique_ptr<AudioTransformer> MakeEncoder(int codec) {
  if (codec == kCodecSpeex) return std::make_unique<PCM2SpeexTransformer>();
  auto e = std::make_unique<PCM2G711Transformer>();
  e->SetLaw(codec == kCodecALaw ? G711Codec::kALaw : G711Codec::kMuLaw);
  return e;
}

inline std::unique_ptr<DecoderStage> MakeDecoder(int codec) {
  if (codec == kCodecSpeex) return std::make_unique<Speex2PCMTransformer>();
  auto d = std::make_unique<G7112PCMTransformer>();
  d->SetLaw(codec == kCodecALaw ? G711Codec::kALaw : G711Codec::kMuLaw);
  return d;
}

// A sender's transmit path: PCM frames through the voice-activity detector
// (when asked for) and the encoder into an RTP sender whose packets are
// kept in order.
class TransmitPath {
 public:
  TransmitPath(int codec, bool vad) : encoder_(MakeEncoder(codec)) {
    if (vad) {
      vad_ = std::make_unique<VoiceActivityDetector>();
      Connect(&feeder_, vad_.get());
      Connect(vad_.get(), encoder_.get());
    } else {
      Connect(&feeder_, encoder_.get());
    }
    Connect(encoder_.get(), &sender_);
    sender_.SetDestination(&location_);
  }
  ~TransmitPath() {
    Disconnect(encoder_.get(), &sender_);
    if (vad_) {
      Disconnect(vad_.get(), encoder_.get());
      Disconnect(&feeder_, vad_.get());
    } else {
      Disconnect(&feeder_, encoder_.get());
    }
  }
  void Start() {
    sender_.StartSink();
    if (vad_) vad_->StartTransform();
    encoder_->StartTransform();
  }
  void Stop() { sender_.StopSink(); }
  void SendFrame(const int16_t* pcm) { feeder_.Give(pcm, 160); }
  std::vector<std::vector<uint8_t>>& sent() { return log_.packets; }

 private:
  PcmFeeder feeder_;
  std::unique_ptr<VoiceActivityDetector> vad_;
  std::unique_ptr<AudioTransformer> encoder_;
  RTPAudioSink sender_;
  PacketLog log_;
  NetworkInterfaceLocation location_{&log_};
};

class OfflinePipeline {
 public:
  // |codec|: kCodecMuLaw, kCodecALaw or kCodecSpeex; |vad|: the sender
  // keeps what its detector hears as silence to itself.
  explicit OfflinePipeline(int codec, bool vad = false)
      : codec_(codec), transmit_(codec, vad), decoder_(MakeDecoder(codec)) {
    // As the facade leaves it before the streams read it.
    WriteRegistryText(kEngineKey, "UseDynamicJitterBuffer", "false");
    source_.SetReceiveHook(&hook_);
    decoder_->KeepDecodersOf([this](uint32_t ssrc) { return source_.MayPlayAgain(ssrc); });
    Connect(&source_, decoder_.get());
    Connect(decoder_.get(), &jitter_);
  }

  ~OfflinePipeline() {
    Disconnect(decoder_.get(), &jitter_);
    Disconnect(&source_, decoder_.get());
  }

  // Stage by stage, for the benchmark's timing.
  void SendFrame(const int16_t* pcm) { transmit_.SendFrame(pcm); }
  int Receive(const std::vector<uint8_t>& packet) {
    return source_.PushData(packet.data(), static_cast<int32_t>(packet.size()));
  }
  SampleRef PullOne() {
    SampleRef s;
    jitter_.GiveNextAudioSample(&s, nullptr);
    return s;
  }
  std::vector<std::vector<uint8_t>>& sent() { return transmit_.sent(); }
  RTPJitterBuffer& jitter() { return jitter_; }
  RTPAudioSource& source() { return source_; }
  void Start() {
    transmit_.Start();
    source_.StartSource();
    jitter_.StartTransform();
    decoder_->StartTransform();
  }
  void Stop() {
    source_.StopSource();
    jitter_.StopTransform();
    transmit_.Stop();
  }

  PipelineResult Run(const std::vector<int16_t>& input, const Impairment& impairment) {
    PipelineResult result;
    Start();
    result.frames = static_cast<int>(input.size() / 160);
    // Frame k is complete, encoded and sent at 20 (k + 1) ms.
    std::mt19937 random(impairment.seed);
    std::uniform_real_distribution<double> chance(0, 1);
    std::uniform_int_distribution<int> delay(0, impairment.jitter_ms);
    std::multimap<int, std::vector<uint8_t>> in_flight;  // delivery time -> packet
    std::unique_ptr<TransmitPath> stranger;
    if (!impairment.stranger_says.empty()) {
      stranger = std::make_unique<TransmitPath>(codec_, false);
      stranger->Start();
    }
    std::vector<std::unique_ptr<TransmitPath>> talkers;
    for (size_t n = 0; n < impairment.talkers.size(); ++n) {
      talkers.push_back(std::make_unique<TransmitPath>(codec_, false));
      talkers.back()->Start();
    }
    for (int k = 0; k < result.frames; ++k) {
      if (k == impairment.mute_from) transmit_.Stop();
      if (k == impairment.mute_to) transmit_.Start();
      const bool muted = k >= impairment.mute_from && k < impairment.mute_to;
      size_t before = sent().size();
      if (!muted) SendFrame(input.data() + k * 160);
      for (size_t i = before; i < sent().size(); ++i) {
        ++result.packets_sent;
        bool lose = impairment.drop.count(k) > 0 || chance(random) < impairment.loss;
        int d = delay(random);
        if (lose) {
          result.lost.insert(k);
          continue;
        }
        const bool late = impairment.late_every > 0 && k % impairment.late_every == 1;
        const int at = 20 * (k + 1) + impairment.delay_ms + d + (late ? impairment.late_ms : 0);
        const bool comfort_noise =
            impairment.comfort_noise_every > 0 && k % impairment.comfort_noise_every == 0;
        if (comfort_noise) result.comfort_noise.insert(k);
        const std::vector<uint8_t> packet = comfort_noise ? AsComfortNoise(sent()[i]) : sent()[i];
        // The call's media channel keeps the sender's own comfort noise
        // (its detector's silence) from the engine.
        if ((packet[1] & 0x7F) == RTPAudioSink::kComfortNoisePayloadType && !comfort_noise)
          continue;
        in_flight.emplace(at, packet);
        if (chance(random) < impairment.duplicate) {
          ++result.duplicated;
          in_flight.emplace(at + static_cast<int>(chance(random) * 40), packet);
        }
        for (int n = 0; n < impairment.foreign_streams && k >= impairment.foreign_from; ++n)
          in_flight.emplace(at + n % 3,
                            AsForeign(sent()[i], 0xF0000000u + static_cast<uint32_t>(n), random));
      }
      const size_t said = static_cast<size_t>(k + 1) * 160;
      if (stranger && k >= impairment.foreign_from && impairment.stranger_says.size() >= said) {
        size_t first = stranger->sent().size();
        stranger->SendFrame(impairment.stranger_says.data() + said - 160);
        for (size_t i = first; i < stranger->sent().size(); ++i)
          in_flight.emplace(20 * (k + 1) + impairment.delay_ms + 1, stranger->sent()[i]);
      }
      for (size_t n = 0; n < talkers.size(); ++n) {
        const Impairment::Talker& talker = impairment.talkers[n];
        if (k < talker.from || k >= talker.to || talker.says.size() < said) continue;
        if (k >= talker.gap_from && k < talker.gap_to) continue;
        size_t first = talkers[n]->sent().size();
        talkers[n]->SendFrame(talker.says.data() + said - 160);
        for (size_t i = first; i < talkers[n]->sent().size(); ++i)
          in_flight.emplace(20 * (k + 1) + impairment.delay_ms + 1, talkers[n]->sent()[i]);
      }
    }
    if (stranger) stranger->Stop();
    for (auto& talker : talkers) talker->Stop();
    int first_ts = -1;
    int end = 20 * (result.frames + 1) + impairment.delay_ms + impairment.jitter_ms +
              impairment.late_ms + 400;
    int now = 0;
    source_.SetClockForTesting([&now] { return static_cast<uint64_t>(now); });
    for (int t = 0; t <= end; ++t) {
      now = t;
      for (auto it = in_flight.begin(); it != in_flight.end() && it->first == t;) {
        Receive(it->second);
        it = in_flight.erase(it);
      }
      if (t % 20 != 0) continue;
      SampleRef s = PullOne();
      Pull pull;
      pull.comfort_noise =
          s && s->DataSize == 0 && s->rtpHeader() && s->rtpHeader()->payloadType == 13;
      if (s && s->DataSize > 0 && s->rtpHeader()) {
        pull.audio = true;
        uint32_t ts = s->rtpHeader()->timestamp;
        if (first_ts < 0) first_ts = static_cast<int>(FirstTimestamp());
        pull.frame = static_cast<int>((ts - static_cast<uint32_t>(first_ts)) / 160);
        pull.pcm.resize(static_cast<size_t>(s->DataSize / 2));
        std::memcpy(pull.pcm.data(), s->data(), static_cast<size_t>(s->DataSize));
      }
      result.pulls.push_back(std::move(pull));
    }
    result.counters = jitter_.counters();
    result.gate_duplicates = source_.duplicates_dropped();
    result.foreign = source_.foreign_dropped();
    Stop();
    source_.SetClockForTesting([] { return platform::MonotonicMillis(); });
    return result;
  }

 private:
  // The timestamp of frame 0, read back from the first packet sent.
  uint32_t FirstTimestamp() {
    const auto& p = transmit_.sent().front();
    return (uint32_t{p[4]} << 24) | (uint32_t{p[5]} << 16) | (uint32_t{p[6]} << 8) | p[7];
  }

  int codec_;
  TransmitPath transmit_;
  std::unique_ptr<DecoderStage> decoder_;
  NoHook hook_;
  RTPAudioSource source_;
  RTPJitterBuffer jitter_;
};

}  // namespace audio_test

#endif  // QUORVANE_TESTS_VOICE_AUDIO_OFFLINE_PIPELINE_H_
