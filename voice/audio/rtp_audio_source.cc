// Received RTP into samples, the optional receive sockets, and the generic
// G.711 decoder.
#include "voice/audio/rtp_audio_source.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <iterator>

#include "platform/tick.h"
#include "voice/audio/engine_settings.h"

namespace audio {

namespace {
using Lock = std::lock_guard<std::recursive_mutex>;
constexpr int32_t kSilenceMs = 20;
}  // namespace

ReceiveGate::Verdict ReceiveGate::Admit(uint32_t ssrc, uint16_t sequence, uint64_t now_ms,
                                        int32_t packet_ms, int32_t target_ms, const uint8_t* bytes,
                                        size_t length) {
  released_.clear();
  if (!holding_) {
    Hold(ssrc, sequence, now_ms);
    return Verdict::kPass;
  }
  ForgetOldFormers(now_ms);
  if (ssrc == ssrc_) {
    last_ms_ = now_ms;
    return IsRepeat(sequence) ? Verdict::kDuplicate : Verdict::kPass;
  }
  for (size_t i = 0; i < formers_.size(); ++i) {
    if (formers_[i].ssrc != ssrc) continue;
    // A straggler of the old stream is not its return.
    if (static_cast<int16_t>(static_cast<uint16_t>(sequence - formers_[i].highest)) <= 0)
      return Verdict::kForeign;
    // The former holder only paused: the call is its own again, and each
    // stream that took it since is a stranger from now on. Should they be
    // more than the strangers remembered, the holder, sending over it now,
    // is refused last, so that it is one of those kept.
    for (size_t j = i + 1; j < formers_.size(); ++j) Refuse(formers_[j].ssrc, now_ms);
    Refuse(ssrc_, now_ms);
    formers_.resize(i);
    Forget(ssrc);
    Hold(ssrc, sequence, now_ms);
    return Verdict::kPass;
  }
  Stranger& s = Remember(ssrc, now_ms);
  if (!MayTakeOver(s)) {
    if (!s.refused) {
      GiveUp(s);
      return Verdict::kForeign;
    }
    // Should it take the call again, its decoder is brought up to date with
    // its latest packets, as a waiting stream's is.
    SetAside(s, s.waiting.size());
    s.priming.push_back(Waiting{
        sequence, now_ms, packet_ms,
        bytes ? std::vector<uint8_t>(bytes, bytes + length) : std::vector<uint8_t>(), true});
    SetAside(s, 0);  // within its bound
    return Verdict::kForeign;
  }
  // Only packets since the holder's last count, and only those of the
  // stream's latest run.
  if (!s.waiting.empty() && s.waiting.back().ms + kWaitingPauseMs < now_ms)
    SetAside(s, s.waiting.size());
  size_t stale = 0;
  while (stale < s.waiting.size() && s.waiting[stale].ms <= last_ms_) ++stale;
  SetAside(s, stale);
  for (const Waiting& w : s.waiting) {
    if (w.sequence == sequence) return Verdict::kDuplicate;
  }
  if (s.waiting.size() >= kMaxWaiting) SetAside(s, 1);
  s.waiting.push_back(
      Waiting{sequence, now_ms, packet_ms,
              bytes ? std::vector<uint8_t>(bytes, bytes + length) : std::vector<uint8_t>()});
  int32_t held_ms = 0;
  for (const Waiting& w : s.waiting) held_ms += w.packet_ms;
  if (held_ms < target_ms && s.waiting.size() < kMaxWaiting) return Verdict::kWaiting;
  if (formers_.size() >= kMaxFormers) return Verdict::kWaiting;

  formers_.push_back(Former{ssrc_, highest_, last_ms_, now_ms});
  std::vector<Waiting> waiting = std::move(s.waiting);
  std::vector<Waiting> priming = std::move(s.priming);
  Forget(ssrc);
  Hold(ssrc, waiting.front().sequence, now_ms);
  for (size_t i = 1; i < waiting.size(); ++i) IsRepeat(waiting[i].sequence);
  for (Waiting& w : priming) released_.push_back(Released{std::move(w.bytes), true});
  for (Waiting& w : waiting) released_.push_back(Released{std::move(w.bytes), false});
  return Verdict::kTakesCall;
}

void ReceiveGate::ForgetOldFormers(uint64_t now_ms) {
  // They lost the call in this order.
  const auto young = std::find_if(formers_.begin(), formers_.end(), [now_ms](const Former& f) {
    return f.lost_ms + kFormerMemoryMs > now_ms;
  });
  formers_.erase(formers_.begin(), young);
}

bool ReceiveGate::MayPlayAgain(uint32_t ssrc) const {
  if (!holding_) return false;
  return ssrc == ssrc_ || std::any_of(formers_.begin(), formers_.end(),
                                      [ssrc](const Former& f) { return f.ssrc == ssrc; });
}

bool ReceiveGate::MayTakeOver(const Stranger& s) const {
  // A refused stream sending on over the holder mingles with it; the
  // streams the holder took the call from are nothing to it.
  if (s.refused) return s.run_ms + kOverlapGraceMs >= last_ms_;
  if (s.first_ms + kOverlapGraceMs >= last_ms_) return true;
  return !formers_.empty() && s.first_ms + kOverlapGraceMs >= formers_.back().last_ms;
}

void ReceiveGate::SetAside(Stranger& stranger, size_t count) {
  count = std::min(count, stranger.waiting.size());
  const auto end = stranger.waiting.begin() + static_cast<std::ptrdiff_t>(count);
  std::move(stranger.waiting.begin(), end, std::back_inserter(stranger.priming));
  stranger.waiting.erase(stranger.waiting.begin(), end);
  if (stranger.priming.size() > kMaxPriming) {
    const auto excess = stranger.priming.begin() +
                        static_cast<std::ptrdiff_t>(stranger.priming.size() - kMaxPriming);
    given_up_ += Uncounted(stranger.priming.begin(), excess);
    stranger.priming.erase(stranger.priming.begin(), excess);
  }
}

size_t ReceiveGate::Uncounted(std::vector<Waiting>::const_iterator from,
                              std::vector<Waiting>::const_iterator to) {
  return static_cast<size_t>(std::count_if(from, to, [](const Waiting& w) { return !w.refused; }));
}

void ReceiveGate::GiveUp(Stranger& stranger) {
  given_up_ +=
      stranger.waiting.size() + Uncounted(stranger.priming.begin(), stranger.priming.end());
  stranger.waiting.clear();
  stranger.priming.clear();
}

void ReceiveGate::Reset() {
  holding_ = false;
  formers_.clear();
  strangers_.clear();
  released_.clear();
}

void ReceiveGate::Hold(uint32_t ssrc, uint16_t sequence, uint64_t now_ms) {
  holding_ = true;
  ssrc_ = ssrc;
  last_ms_ = now_ms;
  highest_ = sequence;
  seen_ = 1;
}

ReceiveGate::Stranger& ReceiveGate::Remember(uint32_t ssrc, uint64_t now_ms) {
  for (Stranger& s : strangers_) {
    if (s.ssrc != ssrc) continue;
    if (now_ms - s.last_ms >= kWaitingPauseMs) s.run_ms = now_ms;
    s.last_ms = now_ms;
    return s;
  }
  if (strangers_.size() >= kMaxStrangers) {
    auto oldest = std::min_element(
        strangers_.begin(), strangers_.end(),
        [](const Stranger& a, const Stranger& b) { return a.last_ms < b.last_ms; });
    GiveUp(*oldest);
    strangers_.erase(oldest);
  }
  strangers_.push_back(Stranger{ssrc, now_ms, now_ms, now_ms, false, {}, {}});
  return strangers_.back();
}

void ReceiveGate::Refuse(uint32_t ssrc, uint64_t now_ms) {
  Stranger& s = Remember(ssrc, now_ms);
  s.refused = true;
  s.run_ms = 0;  // its run so far began before the holder's return
}

void ReceiveGate::Forget(uint32_t ssrc) {
  strangers_.erase(std::remove_if(strangers_.begin(), strangers_.end(),
                                  [ssrc](const Stranger& s) { return s.ssrc == ssrc; }),
                   strangers_.end());
}

bool ReceiveGate::IsRepeat(uint16_t sequence) {
  const int ahead = static_cast<int16_t>(static_cast<uint16_t>(sequence - highest_));
  if (ahead > 0) {
    seen_ = ahead >= 64 ? 0 : seen_ << ahead;
    seen_ |= 1;
    highest_ = sequence;
    return false;
  }
  const int back = -ahead;
  if (back >= 64) return false;
  const uint64_t bit = uint64_t{1} << back;
  if (seen_ & bit) return true;
  seen_ |= bit;
  return false;
}

RTPAudioSource::RTPAudioSource()
    : TraceUser("RTPAudioSource", "RTPAudioSource"),
      clock_([] { return platform::MonotonicMillis(); }) {
  ReadTraceLevel();
}

void RTPAudioSource::SetClockForTesting(std::function<uint64_t()> clock) {
  Lock lock(filterMutex);
  clock_ = std::move(clock);
}

RTPAudioSource::~RTPAudioSource() {
  EndSourceThread();
  Lock lock(filterMutex);
  CloseSockets();
}

void RTPAudioSource::SetReceiveHook(ReceiveHook* hook) {
  Lock lock(filterMutex);
  hook_ = hook;
}

uint16_t RTPAudioSource::bound_receive_port() const {
  Lock lock(filterMutex);
  return bound_receive_port_;
}

bool RTPAudioSource::has_sockets() const {
  Lock lock(filterMutex);
  return rtp_socket_ >= 0 || rtcp_socket_ >= 0;
}

int RTPAudioSource::FormatIndexFor(uint8_t payload_type, int32_t payload_length) {
  switch (payload_type) {
    case 0: return kFormatMuLaw;
    case 8: return kFormatALaw;
    case 4: return payload_length % 20 == 0 ? kFormatG723_20 : kFormatG723_24;
    case 18: return kFormatG729;
    case 98: return kFormatSpeex;
    case 102: return kFormatIlbc;
    case 13: return kFormatPcm;
    default: return -1;
  }
}

int RTPAudioSource::Parse(const uint8_t* bytes, int32_t length, std::unique_ptr<RTPPacket>* packet,
                          int* format) {
  if (length < 1) {
    Trace(kTraceError, "GenerateData : socket error or socket closed ! recv returned value %d <= 0",
          length);
    return -10;
  }
  *packet = RTPPacket::CreateRTPPacket(bytes, length);
  if (!*packet) {
    Trace(kTraceError, "GenerateData : invalid RTP Packet");
    return -5;
  }
  // No codec the engine plays sends more than a sample holds; larger
  // payloads are refused rather than cut.
  if ((*packet)->payloadLength > AudioSample::kCapacity) {
    Trace(kTraceError, "GenerateData : invalid RTP Packet");
    return -5;
  }
  *format = FormatIndexFor((*packet)->payloadType, (*packet)->payloadLength);
  if (*format < 0) {
    Trace(kTraceError, "GenerateData : rtpPacket has invalid PAYLOAD_TYPE %d",
          (*packet)->payloadType);
    return -10;
  }
  return 0;
}

int RTPAudioSource::MakeSample(const RTPPacket& packet, int format, SampleRef* out) {
  SampleRef sample = AudioSampleManager::Instance()->GetAudioSample(this);
  AudioSample* s = sample.get();
  if (!s) {
    Trace(kTraceError, "GenerateData : could not get audioSample. Returning error %d", -20);
    return -20;
  }
  s->SetFormat(kAudioFormats[kFormatPcm]);
  s->silenceDuration = kSilenceMs;
  s->DataSize = 0;
  if (packet.payloadType != 13) {
    std::memcpy(s->data(), packet.payload, static_cast<size_t>(packet.payloadLength));
    s->DataSize = packet.payloadLength;
    s->silenceDuration = 0;
    s->SetFormat(kAudioFormats[format]);
  }
  // The pushed bytes live only as long as the push: the sample keeps the
  // header fields alone.
  s->SetRTPHeader(packet.CopyHeader());
  ++packets_received_;
  *out = std::move(sample);
  return 0;
}

int RTPAudioSource::GenerateDataFrom(SampleRef* out, const uint8_t* bytes, int32_t length) {
  out->reset();
  std::unique_ptr<RTPPacket> packet;
  int format = -1;
  if (int r = Parse(bytes, length, &packet, &format); r != 0) return r;
  const uint32_t per_second = kAudioFormats[format].avg_bytes_per_sec;
  const int32_t packet_ms =
      packet->payloadType == 13 || per_second == 0
          ? 0
          : static_cast<int32_t>(int64_t{packet->payloadLength} * 1000 / per_second);
  const ReceiveGate::Verdict verdict =
      gate_.Admit(packet->ssrc, packet->sequenceNumber, clock_(), packet_ms,
                  jitter_target_ms_.load(), bytes, static_cast<size_t>(length));
  foreign_dropped_ += gate_.given_up() - given_up_counted_;
  given_up_counted_ = gate_.given_up();
  switch (verdict) {
    case ReceiveGate::Verdict::kPass:
      break;
    case ReceiveGate::Verdict::kDuplicate:
      ++duplicates_dropped_;
      return 0;
    case ReceiveGate::Verdict::kForeign:
      ++foreign_dropped_;
      return 0;
    case ReceiveGate::Verdict::kWaiting:
    case ReceiveGate::Verdict::kTakesCall:  // in released(), this packet last
      return 0;
  }
  return MakeSample(*packet, format, out);
}

// A stream that took the call hands on the packets that waited for it,
// in the order they came.
int RTPAudioSource::PushData(const uint8_t* bytes, int32_t length) {
  if (!source_running()) return -10;
  SampleRef sample;
  if (GenerateDataFrom(&sample, bytes, length) < 0) return -10;
  std::vector<ReceiveGate::Released> released = std::move(gate_.released());
  gate_.released().clear();
  for (const ReceiveGate::Released& r : released) {
    std::unique_ptr<RTPPacket> packet;
    int format = -1;
    SampleRef waited;
    if (Parse(r.bytes.data(), static_cast<int32_t>(r.bytes.size()), &packet, &format) != 0 ||
        MakeSample(*packet, format, &waited) != 0)
      continue;
    waited->decodeOnly = r.decode_only;
    DeliverToSinks(waited.get(), nullptr);
  }
  if (sample) DeliverToSinks(sample.get(), nullptr);
  return 0;
}

void RTPAudioSource::SetJitterTarget(int32_t ms) { jitter_target_ms_ = ms; }

int RTPAudioSource::PrepareSource() {
  Lock lock(filterMutex);
  if (running_) return -10;
  if (rtp_socket_ < 0 && rtcp_socket_ < 0 && hook_ == nullptr) {
    CreateSockets();
    SetReceivePort(receive_port_);
  }
  WriteRegistryDword(kEngineKey, "ReceivePort", bound_receive_port_);
  gate_.Reset();
  running_ = true;
  return 0;
}

int RTPAudioSource::SourceStarted() { return PrepareSource(); }

int RTPAudioSource::UnprepareSource() {
  Lock lock(filterMutex);
  int r = CloseSockets() != 0 ? -10 : 0;
  WriteRegistryDword(kEngineKey, "ReceivePort", 0);
  return r;
}

int RTPAudioSource::SourceStopped() {
  Lock lock(filterMutex);
  if (!running_) return -10;
  if (UnprepareSource() != 0) return -20;
  running_ = false;
  stopped_ = true;
  return 0;
}

void RTPAudioSource::CreateSockets() {
  CloseSockets();
  rtp_socket_ = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  rtcp_socket_ = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
}

int RTPAudioSource::CloseSockets() {
  int result = 0;
  for (int* fd : {&rtp_socket_, &rtcp_socket_}) {
    if (*fd < 0) continue;
    shutdown(*fd, SHUT_RDWR);
    if (close(*fd) != 0 && fd == &rtp_socket_) result = -20;
    *fd = -1;
  }
  bound_receive_port_ = 0;
  return result;
}

int RTPAudioSource::BindSocketToPort(int fd, uint16_t port) {
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_ANY);
  addr.sin_port = htons(port);
  return bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) == 0 ? 0 : -20;
}

int RTPAudioSource::SetReceivePort(uint16_t port) {
  Lock lock(filterMutex);
  receive_port_ = port;
  bool already_bound = false;
  if (rtp_socket_ < 0 || rtcp_socket_ < 0 ||
      (bound_receive_port_ != 0 && bound_receive_port_ != port)) {
    CloseSockets();
  } else if (bound_receive_port_ != 0 && bound_receive_port_ == port) {
    Trace(kTraceDetail, "SetAudioReceivePort : boundReceivePort == receivePort. Bind not needed");
    already_bound = true;
  }
  if (rtp_socket_ < 0 || rtcp_socket_ < 0) CreateSockets();
  if (!already_bound) {
    if (rtp_socket_ < 0 || BindSocketToPort(rtp_socket_, port) != 0) {
      CloseSockets();
      return -10;
    }
    bound_receive_port_ = port;
    WriteRegistryDword(kEngineKey, "ReceivePort", port);
    if (rtcp_socket_ < 0 || BindSocketToPort(rtcp_socket_, static_cast<uint16_t>(port + 1)) != 0)
      Trace(kTraceError, "SetReceivePort : error binding RCTP port ! ignoring");
  }
  return 0;
}

// ---- GenericRTP2PCMDecoder ----

GenericRTP2PCMDecoder::GenericRTP2PCMDecoder()
    : TraceUser("GenericRTP2PCMDecoder", "GenericRTP2PCMDecoder") {
  ReadTraceLevel();
  WriteRegistryText(kEngineKey, "RTPReceiveCodec", "");
}

GenericRTP2PCMDecoder::~GenericRTP2PCMDecoder() = default;

int GenericRTP2PCMDecoder::TransformStopped() {
  WriteRegistryText(kEngineKey, "RTPReceiveCodec", "");
  last_payload_type_ = -1;
  return 0;
}

int GenericRTP2PCMDecoder::TransformAudioSamples(InputList& inputs, SampleRef* out) {
  out->reset();
  if (inputs.empty() || !inputs.front().first) return 0;
  AudioSample* in = inputs.front().first.get();
  *out = NewSample(kAudioFormats[kFormatPcm]);
  AudioSample* o = out->get();
  if (!o) return -30;
  const RTPPacket* header = in->rtpHeader();
  if (!header) return -20;
  o->SetRTPHeader(header->CopyHeader());
  if (in->decodeOnly) {  // no state to bring up to date
    out->reset();
    return 0;
  }
  if (in->DataSize < 1) {
    o->silenceDuration = in->silenceDuration;
    return 0;
  }
  G711Codec::Law law;
  if (header->payloadType == 0) {
    law = G711Codec::kMuLaw;
  } else if (header->payloadType == 8) {
    law = G711Codec::kALaw;
  } else {
    return -10;
  }
  codec_.SetLaw(law);
  int32_t produced = AudioSample::kCapacity;
  int r = codec_.Decode(in->data(), in->DataSize, o->data(), &produced);
  o->DataSize = produced;
  if (header->payloadType != last_payload_type_) {
    last_payload_type_ = header->payloadType;
    WriteRegistryText(kEngineKey, "RTPReceiveCodec", law == G711Codec::kMuLaw ? "G.711 ULaw" : "G.711 ALaw");
  }
  return r;
}

}  // namespace audio
