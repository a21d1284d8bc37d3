// Building and sending RTP packets (RFC 3550: version 2, no CSRC, no
// extension, no padding).
#include "voice/audio/rtp_audio_sink.h"

#include "platform/tick.h"

#include <cstdio>
#include <cstring>

#include "net/base/random.h"
#include "voice/audio/engine_settings.h"

namespace audio {

namespace {
using Lock = std::lock_guard<std::recursive_mutex>;

// Most significant byte first, the order RTP uses on the wire; writing byte by byte also means p
// needs no alignment.
void Put16(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v >> 8);
  p[1] = static_cast<uint8_t>(v);
}
void Put32(uint8_t* p, uint32_t v) {
  // The shifts run 24, 16, 8, 0, so 0x01020304 is stored as 01 02 03 04.
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (24 - 8 * i));
}
}  // namespace

RTPAudioSink::RTPAudioSink() : TraceUser("RTPAudioSink", "RTPAudioSink") {
  ReadTraceLevel();
}

// The thread is ended here, while the members its callbacks use still exist; by the time the base
// destructor runs they are gone.
RTPAudioSink::~RTPAudioSink() { EndSinkThread(); }

// The label is written in every case, but *pt only for a known tag, so callers must set it
// beforehand if they read it after a false return.
bool RTPAudioSink::PayloadTypeOf(uint32_t tag, uint8_t* pt, std::string* label) {
  switch (tag) {
    case kTagMuLaw: *pt = 0; *label = "G.711 ULaw"; return true;
    case kTagALaw: *pt = 8; *label = "G.711 ALaw"; return true;
    case kTagG729: *pt = 18; *label = "G.729"; return true;
    // Both G.723 rates share payload type 4; the receiver tells them apart by payload length (see
    // RTPAudioSource::FormatIndexFor).
    case kTagG723_20: *pt = 4; *label = "G.723 5.3kbps"; return true;
    case kTagG723_24: *pt = 4; *label = "G.723 6.4kbps"; return true;
    case kTagIlbc: *pt = 102; *label = "Gips ILBC"; return true;
    case kTagSpeex: *pt = 98; *label = "Speex"; return true;
    default: {
      char text[64];
      std::snprintf(text, sizeof(text), "WAVE_FORMAT %u (ERROR)", tag);
      *label = text;
      return false;
    }
  }
}

int RTPAudioSink::SetTOS(uint32_t value) {
  Lock lock(filterMutex);
  // Only the low byte is kept: 0x1B8 is stored as 0xB8.
  tos_ = static_cast<uint8_t>(value & 0xFF);
  return 0;
}

// No lock is needed, since destination_ is atomic. The sink does not own the location, which must
// stay valid while packets are rendered; null stops the sending.
void RTPAudioSink::SetDestination(NetworkInterfaceLocation* location) { destination_ = location; }

uint8_t RTPAudioSink::tos() const {
  Lock lock(filterMutex);
  return tos_;
}
uint32_t RTPAudioSink::ssrc() const {
  Lock lock(filterMutex);
  return ssrc_;
}
uint16_t RTPAudioSink::sequence_number() const {
  Lock lock(filterMutex);
  return sequence_;
}
uint32_t RTPAudioSink::timestamp() const {
  Lock lock(filterMutex);
  return timestamp_;
}

// Runs with filterMutex held by StartCommon. BuildPacket advances both counters before writing
// them, so a start sequence of 65535 makes the first packet number 0.
int RTPAudioSink::PrepareSink() {
  // Start values an off-path attacker cannot guess (RFC 3550 section 5.1).
  ssrc_ = talk_base::CreateRandomId();
  timestamp_ = talk_base::CreateRandomId();
  sequence_ = static_cast<uint16_t>(talk_base::CreateRandomId());
  // Starting in silence gives the first audio packet the marker, and keeps silence before any
  // speech from sending comfort noise.
  silence_ = true;
  // Zero means that nothing has been sent yet, so the time between two runs is not measured as a
  // send gap.
  last_send_ms_ = 0;
  first_send_ms_ = 0;
  WriteRegistryText(kEngineKey, "DestinationAddress", destination_address_);
  WriteRegistryDword(kEngineKey, "DestinationPort", destination_port_);
  return 0;
}

int RTPAudioSink::UnprepareSink() {
  WriteRegistryText(kEngineKey, "DestinationAddress", "");
  WriteRegistryDword(kEngineKey, "DestinationPort", 0);
  CloseSocket();
  return 0;
}

// The running_ check and the change to it share one lock, so of two concurrent starts only one
// prepares the sink; the other gets -10.
int RTPAudioSink::StartCommon() {
  Lock lock(filterMutex);
  if (running_) return -10;
  if (PrepareSink() != 0) return -20;
  running_ = true;
  return 0;
}

int RTPAudioSink::StopCommon(bool clear_codec) {
  Lock lock(filterMutex);
  if (!running_) return -10;
  UnprepareSink();
  running_ = false;
  if (clear_codec) {
    WriteRegistryText(kEngineKey, "RTPTransmitCodec", "");
    // No 32-bit tag equals -1, so the next AnnounceFormat writes the label again even for the same
    // codec. A thread stop keeps both the label and the tag.
    last_format_tag_ = -1;
  }
  return 0;
}

int RTPAudioSink::SinkStarted() { return StartCommon(); }
int RTPAudioSink::SinkThreadStarted() { return StartCommon() == 0 ? 0 : -10; }
int RTPAudioSink::SinkStopped() { return StopCommon(true); }
int RTPAudioSink::SinkThreadStopped() { return StopCommon(false); }

void RTPAudioSink::AnnounceFormat(uint32_t format_tag) {
  Lock lock(filterMutex);
  if (format_tag == last_format_tag_) return;
  last_format_tag_ = format_tag;
  uint8_t payload_type = 0;
  std::string label;
  // The result can be ignored: for an unknown tag the label holds the error text, and that is what
  // gets written.
  PayloadTypeOf(format_tag, &payload_type, &label);
  WriteRegistryText(kEngineKey, "RTPTransmitCodec", label);
}

// The capture thread: the packet is built under the lock and sent after it,
// and the settings are left alone (the label was written when the path
// started).
int RTPAudioSink::RenderAudioSamples(InputList& inputs) {
  if (inputs.empty() || !inputs.front().first) return 0;
  uint8_t packet[kPacketBufferSize];
  // The lock is released when BuildPacket returns, so a slow SendPacket does not block the getters
  // or a stop.
  int32_t length = BuildPacket(inputs.front().first.get(), packet);
  if (length <= 0) return 0;
  // Both pointers are loaded once into locals, so the one tested is the one used even if the
  // channel swaps its interface meanwhile.
  NetworkInterfaceLocation* location = destination_.load();
  if (location) {
    if (NetworkInterface* network = location->load()) {
      network->SendPacket(packet, static_cast<size_t>(length));
      ++packets_sent_;
      const uint64_t now = platform::MonotonicMillis();
      // Read from the packet itself, because silence_ belongs to filterMutex, which is no longer
      // held.
      const bool marked = (packet[1] & 0x80) != 0;
      if (first_send_ms_ == 0) first_send_ms_ = now;
      // A marked packet follows a deliberate silence, so its wait is not counted. Unmarked sends
      // at 1000, 1020 and 1080 ms record a gap of 60, ending 80 ms after the first.
      if (!marked && last_send_ms_ != 0 && now - last_send_ms_ > longest_send_gap_ms_.load()) {
        longest_send_gap_ms_ = now - last_send_ms_;
        longest_send_gap_at_ms_ = now - first_send_ms_;
      }
      last_send_ms_ = now;
    }
  }
  return 0;
}

int32_t RTPAudioSink::BuildPacket(const AudioSample* s, uint8_t* packet) {
  Lock lock(filterMutex);
  int32_t duration = s->DurationMs();
  // A sample whose data yields no duration, such as silence, states its length in silenceDuration.
  if (duration < 1) duration = s->silenceDuration;
  // Eight ticks per millisecond, the 8 kHz RTP clock: 20 ms adds 160. This comes before every
  // early return, so time that sends nothing still moves the timestamp.
  timestamp_ += static_cast<uint32_t>(duration) * 8;
  int32_t length = 0;
  uint8_t payload_type = 0;
  bool marker = false;
  if (s->DataSize < 1) {
    // The comfort-noise packet for this silence has already gone out.
    if (silence_) return 0;
    silence_ = true;
    payload_type = kComfortNoisePayloadType;
    packet[12] = kComfortNoiseLevel;
    packet[13] = packet[14] = packet[15] = 0;
    length = RTPPacket::kHeaderSize + 4;
  } else {
    // Must be read before silence_ is cleared: only the first packet after a silence is marked.
    marker = silence_;
    silence_ = false;
    // Bounds the copy to what kPacketBufferSize leaves after the header.
    int32_t payload = s->DataSize > AudioSample::kCapacity ? AudioSample::kCapacity : s->DataSize;
    std::memcpy(packet + RTPPacket::kHeaderSize, s->data(), static_cast<size_t>(payload));
    length = payload + RTPPacket::kHeaderSize;
    std::string label;
    // A format with no payload type of its own is not sent at all: a peer
    // could only misread it.
    if (!PayloadTypeOf(s->sampleFormat.format_tag, &payload_type, &label)) return 0;
  }
  // Numbered by the packets that leave (RFC 3550): time the sender kept
  // silent shows in the timestamp alone, so the receiver hears a pause
  // rather than a loss.
  ++sequence_;
  packet[0] = 0x80;
  // Bit 7 is the marker and the low seven bits the type: G.729 (18) goes out as 0x12, or 0x92 at
  // the start of a spurt.
  packet[1] = static_cast<uint8_t>(payload_type | (marker ? 0x80 : 0));
  Put16(packet + 2, sequence_);
  Put32(packet + 4, timestamp_);
  Put32(packet + 8, ssrc_);
  return length;
}

}  // namespace audio
