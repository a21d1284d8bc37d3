// Received RTP into samples, the optional receive sockets, and the generic
// G.711 decoder.
#include "voice/audio/rtp_audio_source.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <utility>

#include "platform/tick.h"
#include "voice/audio/engine_settings.h"

namespace audio {

namespace {
using Lock = std::lock_guard<std::recursive_mutex>;
// The length given to a comfort-noise sample, which carries no data to derive one from.
constexpr int32_t kSilenceMs = 20;
}  // namespace

RTPAudioSource::RTPAudioSource()
    : TraceUser("RTPAudioSource", "RTPAudioSource"),
      clock_([] { return platform::MonotonicMillis(); }) {
  ReadTraceLevel();
}

void RTPAudioSource::SetClockForTesting(std::function<uint64_t()> clock) {
  // GenerateDataFrom calls clock_ without this lock, so the clock has to be set before packets are
  // pushed.
  Lock lock(filterMutex);
  clock_ = std::move(clock);
}

RTPAudioSource::~RTPAudioSource() {
  // Ended before the lock is taken: a thread inside one of the methods that lock filterMutex could
  // not finish while this one held it.
  EndSourceThread();
  Lock lock(filterMutex);
  CloseSockets();
}

// The hook is not owned, and only its presence matters: PrepareSource looks at it once, so it must
// be set before the start to keep the sockets from being opened.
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
    // G.723 frames are 20 bytes at 5.3 kbps and 24 at 6.4, so 40 bytes give the first and 48 the
    // second. A length that fits both, such as 120, counts as the lower rate.
    case 4: return payload_length % 20 == 0 ? kFormatG723_20 : kFormatG723_24;
    case 18: return kFormatG729;
    case 98: return kFormatSpeex;
    case 102: return kFormatIlbc;
    // Comfort noise becomes an empty PCM sample, so no decoder is needed for it.
    case 13: return kFormatPcm;
    default: return -1;
  }
}

// Only a return of 0 makes both outputs usable; a refused payload size or type leaves *packet set
// all the same.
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
  // The sample starts out as PCM silence, which is already complete for comfort noise; the branch
  // below overrides it for audio.
  s->SetFormat(kAudioFormats[kFormatPcm]);
  s->silenceDuration = kSilenceMs;
  s->DataSize = 0;
  if (packet.payloadType != 13) {
    // Fits because Parse has refused payloads above kCapacity. The copy is needed since the
    // payload lies in the caller's buffer.
    std::memcpy(s->data(), packet.payload, static_cast<size_t>(packet.payloadLength));
    s->DataSize = packet.payloadLength;
    s->silenceDuration = 0;
    s->SetFormat(kAudioFormats[format]);
  }
  // The pushed bytes live only as long as the push: the sample keeps the
  // header fields alone.
  s->SetRTPHeader(packet.CopyHeader());
  // Counted when a sample is made, so duplicates never count and a packet held by the gate counts
  // once it is released.
  ++packets_received_;
  *out = std::move(sample);
  return 0;
}

// Returns 0 with an empty *out when the gate drops or holds the packet, so callers must test the
// sample as well as the result.
int RTPAudioSource::GenerateDataFrom(SampleRef* out, const uint8_t* bytes, int32_t length) {
  out->reset();
  std::unique_ptr<RTPPacket> packet;
  int format = -1;
  // Parsing comes first so that malformed packets never reach the gate and cannot affect which
  // stream holds the call.
  if (int r = Parse(bytes, length, &packet, &format); r != 0) return r;
  // The playing time from the byte rate: 160 bytes of G.711 at 8000 bytes per second are 20 ms.
  // Comfort noise counts as 0, and the zero test guards the division.
  const uint32_t per_second = kAudioFormats[format].avg_bytes_per_sec;
  const int32_t packet_ms =
      packet->payloadType == 13 || per_second == 0
          ? 0
          : static_cast<int32_t>(int64_t{packet->payloadLength} * 1000 / per_second);
  const ReceiveGate::Verdict verdict =
      gate_.Admit(packet->ssrc, packet->sequenceNumber, clock_(), packet_ms,
                  jitter_target_ms_.load(), bytes, static_cast<size_t>(length));
  // given_up() is a running total, so only its growth is added: 5 now against 3 already counted
  // adds 2.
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
  // A moved-from vector has unspecified contents; clearing it ensures that no packet is delivered
  // twice.
  gate_.released().clear();
  for (const ReceiveGate::Released& r : released) {
    std::unique_ptr<RTPPacket> packet;
    int format = -1;
    SampleRef waited;
    // The gate keeps raw bytes, so each packet is parsed anew. One that fails is skipped without
    // holding back those behind it.
    if (Parse(r.bytes.data(), static_cast<int32_t>(r.bytes.size()), &packet, &format) != 0 ||
        MakeSample(*packet, format, &waited) != 0)
      continue;
    // Marks a packet that is only to update decoder state; GenericRTP2PCMDecoder gives no output
    // for it.
    waited->decodeOnly = r.decode_only;
    DeliverToSinks(waited.get(), nullptr);
  }
  // Comes after the released packets, which arrived earlier. The sample is empty if this packet
  // was dropped or held.
  if (sample) DeliverToSinks(sample.get(), nullptr);
  return 0;
}

// Atomic, so any thread may call this; the value applies from the next pushed packet.
void RTPAudioSource::SetJitterTarget(int32_t ms) { jitter_target_ms_ = ms; }

int RTPAudioSource::PrepareSource() {
  Lock lock(filterMutex);
  if (running_) return -10;
  // With a hook set, packets come in through PushData alone. The lock is recursive, so
  // SetReceivePort can take it again.
  if (rtp_socket_ < 0 && rtcp_socket_ < 0 && hook_ == nullptr) {
    CreateSockets();
    SetReceivePort(receive_port_);
  }
  // A failed bind does not fail the start: CloseSockets has then set the bound port to 0, and that
  // is what is written.
  WriteRegistryDword(kEngineKey, "ReceivePort", bound_receive_port_);
  // A new run must not judge its packets by the stream that held the last call.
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
  // After a failed close the source still counts as running, but the descriptors are already -1,
  // so a second stop succeeds.
  if (UnprepareSource() != 0) return -20;
  running_ = false;
  stopped_ = true;
  return 0;
}

void RTPAudioSource::CreateSockets() {
  // Overwriting open descriptors would leak them.
  CloseSockets();
  // SOCK_CLOEXEC keeps child programs from inheriting the sockets. A failed call gives -1, the
  // same value that means no socket.
  rtp_socket_ = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  rtcp_socket_ = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
}

// Callers hold filterMutex. Calling it with nothing open is harmless and returns 0.
int RTPAudioSource::CloseSockets() {
  int result = 0;
  for (int* fd : {&rtp_socket_, &rtcp_socket_}) {
    if (*fd < 0) continue;
    shutdown(*fd, SHUT_RDWR);
    // Only the RTP socket's close decides the result, and each descriptor is forgotten either way
    // so that it is not closed twice.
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
  // A bound socket cannot be bound again, so moving from 5000 to 5002 closes the pair and opens a
  // new one. Sockets open but not yet bound, as PrepareSource leaves them, are used as they are.
  if (rtp_socket_ < 0 || rtcp_socket_ < 0 ||
      (bound_receive_port_ != 0 && bound_receive_port_ != port)) {
    CloseSockets();
  } else if (bound_receive_port_ != 0 && bound_receive_port_ == port) {
    Trace(kTraceDetail, "SetAudioReceivePort : boundReceivePort == receivePort. Bind not needed");
    already_bound = true;
  }
  if (rtp_socket_ < 0 || rtcp_socket_ < 0) CreateSockets();
  if (!already_bound) {
    // Without the RTP port nothing can be received, so both sockets go. receive_port_ keeps the
    // request, and the next start tries it again.
    if (rtp_socket_ < 0 || BindSocketToPort(rtp_socket_, port) != 0) {
      CloseSockets();
      return -10;
    }
    bound_receive_port_ = port;
    WriteRegistryDword(kEngineKey, "ReceivePort", port);
    // RTCP takes the port above RTP, 5005 for 5004; audio does not depend on it, so a failure is
    // only traced.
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
  // Matches no payload type, so the next decoded packet writes its label again.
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
    // A packet without data passes on as silence of the same length, so the playout keeps its
    // time.
    o->silenceDuration = in->silenceDuration;
    return 0;
  }
  G711Codec::Law law;
  // The law comes from each packet's header, so a sender may switch between the two in the middle
  // of a call.
  if (header->payloadType == 0) {
    law = G711Codec::kMuLaw;
  } else if (header->payloadType == 8) {
    law = G711Codec::kALaw;
  } else {
    return -10;
  }
  codec_.SetLaw(law);
  // Holds the room in the output on entry and the bytes produced on return.
  int32_t produced = AudioSample::kCapacity;
  int r = codec_.Decode(in->data(), in->DataSize, o->data(), &produced);
  o->DataSize = produced;
  // The label is written only when the type changes, which spares a settings write for every
  // packet.
  if (header->payloadType != last_payload_type_) {
    last_payload_type_ = header->payloadType;
    WriteRegistryText(kEngineKey, "RTPReceiveCodec", law == G711Codec::kMuLaw ? "G.711 ULaw" : "G.711 ALaw");
  }
  return r;
}

}  // namespace audio
