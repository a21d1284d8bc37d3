// Codec choice, received packets and the two switches of a media channel.
#include "voice/win_rtp_media_channel.h"

#include <cstdint>
#include <string>

#include "net/base/logging.h"
#include "voice/win_rtp_media_engine.h"

namespace cricket {

namespace {

// The engine's codec number for an RTP payload type.
int EngineCodecFor(int payload_type) {
  switch (payload_type) {
    case WinRTPMediaEngine::kPcmaId: return audio::kCodecALaw;
    case WinRTPMediaEngine::kSpeexId: return audio::kCodecSpeex;
    case WinRTPMediaEngine::kIlbcId: return audio::kCodecIlbc;
    default: return audio::kCodecMuLaw;
  }
}

// The codec name a received payload type switches to, or null for a type
// that switches nothing.
const char* CodecNameFor(int payload_type) {
  switch (payload_type) {
    case WinRTPMediaEngine::kPcmuId: return "PCMU";
    case WinRTPMediaEngine::kPcmaId: return "PCMA";
    case WinRTPMediaEngine::kIlbcId: return "iLBC";
    case WinRTPMediaEngine::kSpeexId: return "speex";
    default: return nullptr;
  }
}

}  // namespace

int NetworkInterfaceRecvActual::Fetch(char* buffer) { return channel_->FetchReceivedPacket(buffer); }

int WinRTPMediaChannel::Outlet::SendPacket(const void* data, size_t length) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (target_ == nullptr) return -1;
  return target_->SendPacket(data, length);
}

void WinRTPMediaChannel::Outlet::SetTarget(MediaChannel::NetworkInterface* target) {
  std::lock_guard<std::mutex> lock(mutex_);
  target_ = target;
}

WinRTPMediaChannel::WinRTPMediaChannel(audio::CDEDAzodeZaza* audio_engine, WinRTPMediaEngine* media_engine)
    : audio_engine_(audio_engine),
      media_engine_(media_engine),
      receive_hook_(std::make_unique<NetworkInterfaceRecvActual>(this)) {}

WinRTPMediaChannel::~WinRTPMediaChannel() {
  // From here on the engine sends nothing for this channel.
  SetInterface(nullptr);
  SetSend(false);
  SetPlayout(false);
  // The engine keeps no pointer into a channel that is gone.
  audio_engine_->SetAudioReceiveGoogle(nullptr);
}

void WinRTPMediaChannel::SetInterface(NetworkInterface* network_interface) {
  network_interface_ = network_interface;
  outlet_.SetTarget(network_interface);
}

void WinRTPMediaChannel::SetCodecs(const std::vector<Codec>& codecs) {
  // Both ends apply the same rule to the same list: the last codec the
  // engine knows, mu-law when it knows none, nothing without codecs.
  if (std::optional<Codec> chosen = media_engine_->ChooseCodec(codecs)) SetCodecByName(*chosen);
}

void WinRTPMediaChannel::SetCodecByName(const Codec& codec) {
  int payload_type = WinRTPMediaEngine::kPcmuId;
  bool known = false;
  for (int id : {WinRTPMediaEngine::kIlbcId, WinRTPMediaEngine::kPcmuId, WinRTPMediaEngine::kPcmaId,
                 WinRTPMediaEngine::kSpeexId}) {
    if (codec.name == CodecNameFor(id)) {
      payload_type = id;
      known = true;
    }
  }
  if (known && payload_type == payload_type_) return;
  payload_type_ = payload_type;
  bool was_playing = playing_;
  bool was_sending = sending_;
  if (was_playing) SetPlayout(false);
  if (was_sending) SetSend(false);
  engine_codec_ = EngineCodecFor(payload_type_);
  if (was_sending) SetSend(true);
  if (was_playing) SetPlayout(true);
}

void WinRTPMediaChannel::OnPacketReceived(const void* data, int length) {
  // Nothing of a packet is read before it holds a whole RTP header.
  if (data == nullptr || length < kRtpHeaderSize) return;
  const auto* bytes = static_cast<const uint8_t*>(data);
  // The marker bit is not part of the payload type: a marked packet (the
  // first of a talk spurt) must switch and be dropped like any other.
  int payload_type = bytes[1] & 0x7F;
  if (payload_type != payload_type_) {
    if (const char* name = CodecNameFor(payload_type)) {
      std::optional<Codec> codec;
      for (const Codec& own : media_engine_->GetCodecs()) {
        if (own.name == name) {
          codec = own;
          break;
        }
      }
      if (!codec) return;
      SetCodecByName(*codec);
    }
  }
  if (!playing_) return;
  if (payload_type == kComfortNoisePayloadType) return;
  audio_engine_->PushReceivedPacket(bytes, length);
}

void WinRTPMediaChannel::SetPlayout(bool playout) {
  if (playout == playing_) return;
  playing_ = playout;
  if (playout) {
    audio_engine_->SetAudioReceiveGoogle(receive_hook_.get());
    audio_engine_->SetAudioCodecRX(engine_codec_, frame_ms(), 0, 0);
    ReportDeviceFailure("playout", audio_engine_->StartRX(-1));
  } else {
    audio_engine_->StopRX();
  }
}

void WinRTPMediaChannel::SetSend(bool send) {
  if (send == sending_) return;
  sending_ = send;
  if (send) {
    audio_engine_->SetAudioDestinationGoogle(&outlet_location_);
    audio_engine_->SetAudioCodecTX(engine_codec_, frame_ms(), 0, 0, 0, 0);
    ReportDeviceFailure("capture", audio_engine_->StartTX(-1));
    audio_engine_->SetMicrophoneVolume(-1, 50);
  } else {
    audio_engine_->StopTX();
  }
}

void WinRTPMediaChannel::ReportDeviceFailure(const char* side, int status) {
  if (status >= 0) return;
  talk_base::Trace(talk_base::TraceLevel::kInfo,
                   std::string("voice: the ") + side +
                       " side of the call did not start (engine status " + std::to_string(status) +
                       "): no sound that way");
  // The user hears of it once; the call stays up for the user to end.
  if (device_failure_reported_) return;
  device_failure_reported_ = true;
  SignalMediaError(this, "No audio device: the call has no sound");
}

}  // namespace cricket
