// The account's media engine: the audio engine it creates and frees, the
// fixed list of codecs it offers and accepts, the high-quality preference,
// the choice of the codec a call runs with, and the media channels.
#ifndef QUORVANE_VOICE_WIN_RTP_MEDIA_ENGINE_H_
#define QUORVANE_VOICE_WIN_RTP_MEDIA_ENGINE_H_

#include <memory>
#include <optional>
#include <vector>

#include "voice/audio/dedazode_zaza.h"
#include "voice/media_engine.h"

namespace cricket {

class WinRTPMediaEngine : public MediaEngine {
 public:
  // Payload types of the codecs the engine knows.
  static constexpr int kPcmuId = 0;
  static constexpr int kPcmaId = 8;
  static constexpr int kSpeexId = 98;
  // Known by name and number, never offered or accepted.
  static constexpr int kIlbcId = 102;
  // Speex's preference without and with high-quality audio. Both ends of
  // a call run with the last codec of the negotiated list that they know,
  // and peers rely on that rule, so the preferred codec goes last: with
  // high quality the 64 kbit/s codecs follow speex, without it speex
  // follows them and they are the fallback.
  static constexpr int kSpeexPreference = 1;
  static constexpr int kSpeexHighQualityPreference = 5;

  WinRTPMediaEngine();
  ~WinRTPMediaEngine() override;

  bool Init() override;
  void Terminate() override;
  MediaChannel* CreateChannel() override;
  int SetAudioOptions(int) override { return 0; }
  int SetAudioParameters(int, int) override { return 0; }
  int GetInputLevel() override { return 25; }
  void SetHighQualityAudio(bool high_quality) override;
  std::vector<Codec> GetCodecs() override { return codecs_; }
  bool FindCodec(const Codec& codec) override;
  virtual double GetCurrentQuality() { return 1.0; }

  // The audio engine, from Init to Terminate; null otherwise.
  audio::CDEDAzodeZaza* audio_engine() const { return audio_engine_.get(); }

  // The codec a call runs with, from a negotiated list (both ends hold it
  // in the same order): the last one the engine knows; PCMU when it knows
  // none of them; nothing when the engine has no codec.
  std::optional<Codec> ChooseCodec(const std::vector<Codec>& negotiated) const;

 private:
  std::vector<Codec> codecs_;
  std::unique_ptr<audio::CDEDAzodeZaza> audio_engine_;
};

}  // namespace cricket

#endif  // QUORVANE_VOICE_WIN_RTP_MEDIA_ENGINE_H_
