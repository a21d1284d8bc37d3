// A parsed view of one received RTP packet (it does not own the bytes), and
// the engine's error record used while parsing.
#ifndef QUORVANE_VOICE_AUDIO_RTP_PACKET_H_
#define QUORVANE_VOICE_AUDIO_RTP_PACKET_H_

#include <cstdint>
#include <memory>
#include <string>

namespace audio {

// A code and a formatted text of at most 511 characters.
class Exception {
 public:
  Exception(int32_t code, const char* format, ...) __attribute__((format(printf, 3, 4)));
  int32_t code() const { return code_; }
  const char* text() const { return text_; }

 private:
  int32_t code_;
  char text_[512];
};

class RTPPacket {
 public:
  static constexpr int kHeaderSize = 12;

  // A new packet, or null when the bytes are not an acceptable RTP packet;
  // |error| (optional) receives the failed check's code.
  static std::unique_ptr<RTPPacket> CreateRTPPacket(const uint8_t* bytes, int32_t length,
                                                    int32_t* error = nullptr);

  // A header-only copy: the fields without the bytes.
  std::unique_ptr<RTPPacket> CopyHeader() const;

  bool extension = false;
  uint8_t csrcCount = 0;
  bool marker = false;
  uint8_t payloadType = 0;
  uint16_t sequenceNumber = 0;
  uint32_t timestamp = 0;
  uint32_t ssrc = 0;
  int32_t payloadLength = 0;
  const uint8_t* payload = nullptr;
  uint8_t version = 0;
  int32_t headerLength = 0;
  const uint8_t* bytes = nullptr;
  int32_t totalLength = 0;
  uint8_t paddingCount = 0;
};

}  // namespace audio

#endif  // QUORVANE_VOICE_AUDIO_RTP_PACKET_H_
