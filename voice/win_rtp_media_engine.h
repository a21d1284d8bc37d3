// The account's media engine: the fixed list of codecs it offers and
// accepts, the high-quality preference and the choice of the codec a call
// runs with. It makes no media channel until the audio engine is wired in.
#ifndef QUORVANE_VOICE_WIN_RTP_MEDIA_ENGINE_H_
#define QUORVANE_VOICE_WIN_RTP_MEDIA_ENGINE_H_

#include <optional>
#include <vector>

#include "voice/media_engine.h"

namespace cricket {

class WinRTPMediaEngine : public MediaEngine {
 public:
  // Payload types of the codecs the engine knows.
  static constexpr int kPcmuId = 0;
  static constexpr int kPcmaId = 8;
  static constexpr int kSpeexId = 98;
  // Speex's preference without and with high-quality audio: first in the
  // offer when off, below both 64 kbit/s codecs when on.
  static constexpr int kSpeexPreference = 5;
  static constexpr int kSpeexHighQualityPreference = 0;

  WinRTPMediaEngine() = default;
  ~WinRTPMediaEngine() override = default;

  bool Init() override;
  void Terminate() override;
  MediaChannel* CreateChannel() override;
  int SetAudioOptions(int) override { return 0; }
  int SetAudioParameters(int, int) override { return 0; }
  int GetInputLevel() override { return 25; }
  void SetHighQualityAudio(bool high_quality) override;
  std::vector<Codec> GetCodecs() override { return codecs_; }
  bool FindCodec(const Codec& codec) override;

  // The codec a call runs with, from a negotiated list in its preference
  // order (both ends hold the same order): the first one the engine knows;
  // PCMU when it knows none of them; nothing when the engine has no codec.
  std::optional<Codec> ChooseCodec(const std::vector<Codec>& negotiated) const;

 private:
  std::vector<Codec> codecs_;
};

}  // namespace cricket

#endif  // QUORVANE_VOICE_WIN_RTP_MEDIA_ENGINE_H_
