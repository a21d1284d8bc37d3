// One audio codec of a voice session, as offered, answered and chosen.
#ifndef QUORVANE_VOICE_CODEC_H_
#define QUORVANE_VOICE_CODEC_H_

#include <string>
#include <utility>

namespace cricket {

struct Codec {
  Codec() = default;
  Codec(int id, std::string name, int clockrate, int bitrate, int channels, int preference)
      : id(id),
        name(std::move(name)),
        clockrate(clockrate),
        bitrate(bitrate),
        channels(channels),
        preference(preference) {}

  bool operator==(const Codec& other) const = default;

  // The RTP payload type.
  int id = 0;
  std::string name;
  int clockrate = 0;
  // Bits per second; -1 when not stated.
  int bitrate = 0;
  int channels = 1;
  // Higher is preferred. Only local lists carry real preferences; codecs
  // read from a peer's description carry 0.
  int preference = 0;
};

}  // namespace cricket

#endif  // QUORVANE_VOICE_CODEC_H_
