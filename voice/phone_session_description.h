// The voice session description: the ordered list of audio codecs a peer
// offers or accepts.
#ifndef QUORVANE_VOICE_PHONE_SESSION_DESCRIPTION_H_
#define QUORVANE_VOICE_PHONE_SESSION_DESCRIPTION_H_

#include <vector>

#include "net/p2p/session_client.h"
#include "voice/codec.h"

namespace cricket {

class PhoneSessionDescription : public SessionDescription {
 public:
  PhoneSessionDescription() = default;
  explicit PhoneSessionDescription(std::vector<Codec> codecs) : codecs_(std::move(codecs)) {}

  void AddCodec(const Codec& codec) { codecs_.push_back(codec); }
  const std::vector<Codec>& codecs() const { return codecs_; }
  std::vector<Codec>& codecs() { return codecs_; }

 private:
  std::vector<Codec> codecs_;
};

}  // namespace cricket

#endif  // QUORVANE_VOICE_PHONE_SESSION_DESCRIPTION_H_
