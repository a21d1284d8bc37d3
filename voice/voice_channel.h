// Joins one session to one media channel: RTP between the session's "rtp"
// channel and the media channel, and the decision, from four flags and the
// negotiated codecs, whether the media channel sends and plays. Lives on
// the session worker thread.
#ifndef QUORVANE_VOICE_VOICE_CHANNEL_H_
#define QUORVANE_VOICE_VOICE_CHANNEL_H_

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "net/base/message_queue.h"
#include "net/base/sigslot.h"
#include "net/p2p/session.h"
#include "voice/media_engine.h"

namespace cricket {

class ChannelManager;
class TransportChannel;

class VoiceChannel : public talk_base::MessageHandler,
                     public sigslot::has_slots,
                     public MediaChannel::NetworkInterface {
 public:
  // On the worker thread, inside the manager's create request.
  VoiceChannel(ChannelManager* manager, Session* session, MediaChannel* media_channel);
  ~VoiceChannel() override;

  // Any thread: posted to the worker thread.
  void Enable(bool enable);
  void Mute(bool mute);

  void StartMediaMonitor(int interval_ms);
  void StopMediaMonitor();
  void PauseMedia();
  void UnpauseMedia();

  // The audio engine's way out for RTP; runs on its capture thread and
  // posts a copy to the worker thread.
  int SendPacket(const void* data, size_t length) override;

  Session* session() const { return session_; }
  MediaChannel* media_channel() const { return media_channel_; }
  // Any thread: when the peer's last packet came in (talk_base::Time()),
  // or nothing before its first. Stamped where packets arrive, so that the
  // signalling thread sees the media stop without asking the audio engine.
  std::optional<uint32_t> last_received() const;

  sigslot::signal2<VoiceChannel*, const MediaInfo&> SignalMediaMonitor;
  // The media channel could not open an audio device; on the signalling
  // thread.
  sigslot::signal2<VoiceChannel*, const std::string&> SignalMediaError;
  // Declared for listeners of the channel's paths and sound levels; no
  // monitor raises them yet.
  sigslot::signal2<VoiceChannel*, const std::vector<ConnectionInfo>&> SignalConnectionMonitor;
  sigslot::signal2<VoiceChannel*, const AudioInfo&> SignalAudioMonitor;

  void OnMessage(talk_base::Message* msg) override;

 private:
  void ChangeState();
  void SetWritable(bool writable);
  void OnChannelWritableState(TransportChannel* channel);
  void OnChannelRead(TransportChannel* channel, const char* data, size_t length);
  void OnSessionState(Session* session, Session::State state);
  void OnMediaMonitor(MediaChannel* channel, const MediaInfo& info);
  void OnMediaError(MediaChannel* channel, const std::string& text);
  void SetCodecsFromSession();

  ChannelManager* manager_;
  Session* session_;
  MediaChannel* media_channel_;
  TransportChannel* transport_channel_ = nullptr;
  // Packets the capture thread handed to the worker as copies, not yet sent.
  std::atomic<int> posted_packets_{0};
  // The last packet's tick; negative before the first.
  std::atomic<int64_t> last_received_{-1};
  bool enabled_ = false;
  bool paused_ = false;
  bool writable_ = false;
  bool muted_ = false;
  // No audio flows before the session's codecs reached the media channel:
  // until then the caller's microphone would stream before anyone answered.
  bool codecs_set_ = false;
};

}  // namespace cricket

#endif  // QUORVANE_VOICE_VOICE_CHANNEL_H_
