// RTP header parsing (RFC 3550, version 2, without header extensions).
#include "voice/audio/rtp_packet.h"

#include <cstdarg>
#include <cstdio>

namespace audio {

Exception::Exception(int32_t code, const char* format, ...) : code_(code) {
  va_list args;
  va_start(args, format);
  std::vsnprintf(text_, sizeof(text_), format, args);
  va_end(args);
}

namespace {

// The checks in the order they apply; a packet passing all of them is safe
// to read up to |length| bytes.
bool Validate(const uint8_t* b, int32_t length, RTPPacket* p, int32_t* code) {
  // Only the numeric code leaves this function; the formatted text dies with the temporary
  // Exception.
  auto fail = [&](const Exception& e) {
    *code = e.code();
    return false;
  };
  // Nothing is read from a datagram shorter than a fixed header.
  if (b == nullptr || length < RTPPacket::kHeaderSize)
    return fail(Exception(-10, "invalid RTP packet : len = %d bytes", length));
  // Fields are filled in before the checks below, so after a failure the packet is half set and
  // the caller must discard it.
  p->extension = (b[0] & 0x10) != 0;
  p->csrcCount = b[0] & 0x0F;
  p->marker = (b[1] & 0x80) != 0;
  p->payloadType = b[1] & 0x7F;
  p->sequenceNumber = static_cast<uint16_t>((b[2] << 8) | b[3]);
  // Each byte is widened to unsigned before the shift: as a plain int, 0x80 or more moved up by 24
  // would reach the sign bit.
  p->timestamp = (uint32_t{b[4]} << 24) | (uint32_t{b[5]} << 16) | (uint32_t{b[6]} << 8) | b[7];
  p->ssrc = (uint32_t{b[8]} << 24) | (uint32_t{b[9]} << 16) | (uint32_t{b[10]} << 8) | b[11];
  p->version = b[0] >> 6;
  // Three fixed words plus one per contributor: 12 bytes for none, 72 for the maximum of 15.
  p->headerLength = (p->csrcCount + 3) * 4;
  p->bytes = b;
  p->totalLength = length;
  p->paddingCount = (b[0] & 0x20) ? b[length - 1] : 0;
  if (p->extension) return fail(Exception(-20, "header extension not supported"));
  if (p->version != 2) return fail(Exception(-30, "invalid RTP version %d", p->version));
  if (length < p->headerLength)
    return fail(Exception(-40, "totalLength (%d) < headerLength (%d) ! contributor count = %d",
                          length, p->headerLength, p->csrcCount));
  // Equality passes: 20 bytes with a 12-byte header and 8 of padding give an accepted packet whose
  // payloadLength is 0.
  if (length < p->headerLength + p->paddingCount)
    return fail(Exception(-50, "totalLength (%d) < headerLength (%d) + numPadding (%d)", length,
                          p->headerLength, p->paddingCount));
  p->payloadLength = length - p->headerLength - p->paddingCount;
  // Points into the caller's buffer, which must outlive every use of the payload.
  p->payload = b + p->headerLength;
  return true;
}

}  // namespace

std::unique_ptr<RTPPacket> RTPPacket::CreateRTPPacket(const uint8_t* bytes, int32_t length,
                                                      int32_t* error) {
  auto packet = std::make_unique<RTPPacket>();
  int32_t code = 0;
  if (!Validate(bytes, length, packet.get(), &code)) {
    if (error) *error = code;
    return nullptr;
  }
  if (error) *error = 0;
  return packet;
}

std::unique_ptr<RTPPacket> RTPPacket::CopyHeader() const {
  auto copy = std::make_unique<RTPPacket>(*this);
  // The member-wise copy took both pointers too; clearing them lets the copy outlive the datagram.
  // payloadLength and totalLength keep their values, so a nonzero length here doesn't mean there
  // are bytes to read.
  copy->payload = nullptr;
  copy->bytes = nullptr;
  return copy;
}

}  // namespace audio
