// The media engine's audio engine, codec list and preferences.
#include "voice/win_rtp_media_engine.h"

#include "voice/win_rtp_media_channel.h"

namespace cricket {

WinRTPMediaEngine::WinRTPMediaEngine() = default;

WinRTPMediaEngine::~WinRTPMediaEngine() = default;

bool WinRTPMediaEngine::Init() {
  codecs_.clear();
  if (!audio_engine_) audio_engine_ = std::make_unique<audio::CDEDAzodeZaza>();
  // Without a working audio engine the account offers and accepts nothing.
  if (audio_engine_->Initialize() != 0) return false;
  // The engine's own order; offers sort by preference, keeping this order
  // among equals. High-quality audio starts off.
  codecs_.emplace_back(kPcmuId, "PCMU", 8000, 64000, 1, 2);
  codecs_.emplace_back(kPcmaId, "PCMA", 8000, 64000, 1, 1);
  codecs_.emplace_back(kSpeexId, "speex", 8000, 11000, 1, kSpeexPreference);
  return true;
}

void WinRTPMediaEngine::Terminate() {
  if (!audio_engine_) return;
  audio_engine_->UnInitialize();
  audio_engine_.reset();
}

MediaChannel* WinRTPMediaEngine::CreateChannel() {
  if (!audio_engine_) return nullptr;
  return new WinRTPMediaChannel(audio_engine_.get(), this);
}

void WinRTPMediaEngine::SetHighQualityAudio(bool high_quality) {
  for (Codec& codec : codecs_) {
    if (codec.name == "speex") {
      codec.preference = high_quality ? kSpeexHighQualityPreference : kSpeexPreference;
    }
  }
}

bool WinRTPMediaEngine::FindCodec(const Codec& codec) {
  for (const Codec& own : codecs_) {
    if (own.id == codec.id) return true;
  }
  return false;
}

std::optional<Codec> WinRTPMediaEngine::ChooseCodec(const std::vector<Codec>& negotiated) const {
  for (auto codec = negotiated.rbegin(); codec != negotiated.rend(); ++codec) {
    for (const Codec& own : codecs_) {
      if (own.id == codec->id) return own;
    }
  }
  for (const Codec& own : codecs_) {
    if (own.name == "PCMU") return own;
  }
  return std::nullopt;
}

}  // namespace cricket
