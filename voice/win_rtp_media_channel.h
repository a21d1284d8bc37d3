// One voice channel's media channel over the account's audio engine: the
// codec a call runs with, received RTP into the engine, and the send and
// playout switches that start and stop the engine's two paths. Lives on the
// session worker thread; outgoing RTP leaves on the engine's capture thread.
#ifndef QUORVANE_VOICE_WIN_RTP_MEDIA_CHANNEL_H_
#define QUORVANE_VOICE_WIN_RTP_MEDIA_CHANNEL_H_

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "voice/audio/dedazode_zaza.h"
#include "voice/media_engine.h"

namespace cricket {

class WinRTPMediaEngine;
class WinRTPMediaChannel;

// Tells the engine that received packets are pushed to it, so that it opens
// no receive socket of its own. Nothing fetches through it.
class NetworkInterfaceRecvActual : public audio::ReceiveHook {
 public:
  explicit NetworkInterfaceRecvActual(WinRTPMediaChannel* channel) : channel_(channel) {}
  int Fetch(char* buffer);

 private:
  WinRTPMediaChannel* channel_;
};

class WinRTPMediaChannel : public MediaChannel {
 public:
  // Engine codec numbers and the frame lengths they run with.
  static constexpr int kFrameMs = 30;
  static constexpr int kSpeexFrameMs = 20;
  static constexpr int kRtpHeaderSize = 12;
  static constexpr int kComfortNoisePayloadType = 13;

  WinRTPMediaChannel(audio::CDEDAzodeZaza* audio_engine, WinRTPMediaEngine* media_engine);
  ~WinRTPMediaChannel() override;

  void SetCodecs(const std::vector<Codec>& codecs) override;
  void OnPacketReceived(const void* data, int length) override;
  void SetPlayout(bool playout) override;
  void SetSend(bool send) override;
  int GetOutputLevel() override { return 25; }
  void StartMediaMonitor(VoiceChannel*, int) override {}
  void StopMediaMonitor() override {}
  // Returns once no packet is on its way to the previous interface.
  void SetInterface(NetworkInterface* network_interface) override;

  virtual void SetCodecByName(const Codec& codec);
  virtual int FetchReceivedPacket(char* /*buffer*/) { return 0; }
  virtual double GetCurrentQuality() { return 1.0; }

  int payload_type() const { return payload_type_; }
  int engine_codec() const { return engine_codec_; }
  bool sending() const { return sending_; }
  bool playing() const { return playing_; }
  int frame_ms() const { return engine_codec_ == audio::kCodecSpeex ? kSpeexFrameMs : kFrameMs; }

 private:
  // A negative engine |status| from starting |side| ("capture", "playout"):
  // traced, and told once through SignalMediaError.
  void ReportDeviceFailure(const char* side, int status);

  // What the engine's RTP sender sends through (on the capture thread):
  // forwards to the voice channel while one is set. Its lock is held only
  // around the hand-over, which posts a copy and never blocks.
  class Outlet : public audio::NetworkInterface {
   public:
    int SendPacket(const void* data, size_t length) override;
    void SetTarget(MediaChannel::NetworkInterface* target);

   private:
    std::mutex mutex_;
    MediaChannel::NetworkInterface* target_ = nullptr;
  };

  audio::CDEDAzodeZaza* audio_engine_;
  WinRTPMediaEngine* media_engine_;
  int payload_type_ = -1;
  // Until a codec is chosen the engine would run mu-law; the voice channel
  // starts nothing before the codecs are agreed.
  int engine_codec_ = audio::kCodecMuLaw;
  bool sending_ = false;
  bool playing_ = false;
  bool device_failure_reported_ = false;
  std::unique_ptr<NetworkInterfaceRecvActual> receive_hook_;
  Outlet outlet_;
  audio::NetworkInterfaceLocation outlet_location_{&outlet_};
};

}  // namespace cricket

#endif  // QUORVANE_VOICE_WIN_RTP_MEDIA_CHANNEL_H_
