// Owns the account's media engine and every voice channel, which live on
// the session worker thread; the signalling thread reaches them only
// through synchronous requests.
#ifndef QUORVANE_VOICE_CHANNEL_MANAGER_H_
#define QUORVANE_VOICE_CHANNEL_MANAGER_H_

#include <memory>
#include <mutex>
#include <vector>

#include "net/base/message_queue.h"
#include "net/base/thread.h"
#include "voice/media_engine.h"

namespace cricket {

class Session;
class VoiceChannel;

class ChannelManager : public talk_base::MessageHandler {
 public:
  // Initialises |engine| (by default the account's WinRTPMediaEngine) at
  // once on the calling (signalling) thread.
  explicit ChannelManager(talk_base::Thread* worker_thread,
                          std::unique_ptr<MediaEngine> engine = nullptr);
  ~ChannelManager() override;

  // Synchronous on the worker thread (here, before the worker has
  // started). Null when the engine makes no media channel.
  // Called on |session|'s signalling thread only: the channel connects, on
  // the worker, to the session's signals, which that thread raises; it can
  // raise none while it waits here. Destruction disconnects the same way.
  VoiceChannel* CreateVoiceChannel(Session* session);
  void DestroyVoiceChannel(VoiceChannel* channel);
  void SetHighQualityAudio(bool high_quality);
  // Pauses every channel while the engine takes new options; nothing sends
  // it yet.
  void SetAudioOptions(bool flag, int first, int second);

  // Read on the signalling thread; changed only on the worker thread while
  // the signalling thread waits in SetHighQualityAudio.
  MediaEngine* media_engine() const { return media_engine_.get(); }
  talk_base::Thread* worker_thread() const { return worker_thread_; }
  bool initialized() const { return initialized_; }

  void OnMessage(talk_base::Message* msg) override;

 private:
  void Terminate();
  void SendToWorker(uint32_t id, talk_base::MessageData* data);
  VoiceChannel* CreateVoiceChannelOnWorker(Session* session);
  void DestroyVoiceChannelOnWorker(VoiceChannel* channel);
  void SetAudioOptionsOnWorker(bool flag, int first, int second);

  talk_base::Thread* worker_thread_;
  std::unique_ptr<MediaEngine> media_engine_;
  bool initialized_ = false;
  std::mutex mutex_;
  std::vector<VoiceChannel*> channels_;
};

}  // namespace cricket

#endif  // QUORVANE_VOICE_CHANNEL_MANAGER_H_
