// The channel manager's requests to the worker thread.
#include "voice/channel_manager.h"

#include <algorithm>

#include "voice/voice_channel.h"
#include "voice/win_rtp_media_engine.h"

namespace cricket {

namespace {

// Turns calls from the signalling thread into blocking requests to the worker thread, where voice
// channels are made and destroyed and the engine is adjusted. A request fills a parameter struct
// on the caller's stack and passes it to SendToWorker; OnMessage then picks the handler by message
// id and writes any result back into that struct. The channel list is also emptied by Terminate on
// another thread, so it is touched only under mutex_. A VoiceChannel and its MediaChannel are
// deleted as a pair, before the engine goes.
enum {
  MSG_CREATEVOICECHANNEL = 1,
  MSG_DESTROYVOICECHANNEL = 2,
  MSG_SETAUDIOOPTIONS = 3,
  MSG_SETHIGHQUALITYAUDIO = 4,
};

// The channel field is the reply: it stays null unless the worker stores a new channel in it.
struct CreateChannelParams : talk_base::MessageData {
  explicit CreateChannelParams(Session* session) : session(session) {}
  Session* session;
  VoiceChannel* channel = nullptr;
};

struct DestroyChannelParams : talk_base::MessageData {
  explicit DestroyChannelParams(VoiceChannel* channel) : channel(channel) {}
  VoiceChannel* channel;
};

struct AudioOptionsParams : talk_base::MessageData {
  AudioOptionsParams(bool flag, int first, int second) : flag(flag), first(first), second(second) {}
  bool flag;
  int first;
  int second;
};

struct HighQualityParams : talk_base::MessageData {
  explicit HighQualityParams(bool on) : on(on) {}
  bool on;
};

}  // namespace

ChannelManager::ChannelManager(talk_base::Thread* worker_thread,
                               std::unique_ptr<MediaEngine> engine)
    : worker_thread_(worker_thread), media_engine_(std::move(engine)) {
  if (!media_engine_) media_engine_ = std::make_unique<WinRTPMediaEngine>();
  // The result decides whether Terminate has an engine to shut down.
  initialized_ = media_engine_->Init();
}

ChannelManager::~ChannelManager() {
  Terminate();
  media_engine_.reset();
}

// On the signalling thread while the account stops; the worker thread no
// longer touches these channels once their calls are gone.
void ChannelManager::Terminate() {
  // Clearing the flag at the end makes a second call do nothing.
  if (!initialized_) return;
  std::vector<VoiceChannel*> channels;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // The swap empties the shared list under the lock, and the deletions then run without holding
    // it.
    channels.swap(channels_);
  }
  for (VoiceChannel* channel : channels) {
    // Fetched first, because the accessor goes with the channel. The voice channel must die before
    // its media channel: its destructor still stops sending and playout and clears the interface
    // on it.
    MediaChannel* media_channel = channel->media_channel();
    delete channel;
    delete media_channel;
  }
  media_engine_->Terminate();
  initialized_ = false;
}

void ChannelManager::SendToWorker(uint32_t id, talk_base::MessageData* data) {
  // Before the worker starts nothing runs there, and a send would wait for
  // a loop that has not begun: the request runs here instead.
  if (!worker_thread_->started()) {
    talk_base::Message msg;
    msg.phandler = this;
    msg.message_id = id;
    msg.pdata = data;
    OnMessage(&msg);
    return;
  }
  worker_thread_->Send(this, id, data);
}

VoiceChannel* ChannelManager::CreateVoiceChannel(Session* session) {
  // The struct may live on this stack because the request has been handled by the time
  // SendToWorker returns.
  CreateChannelParams params(session);
  SendToWorker(MSG_CREATEVOICECHANNEL, &params);
  return params.channel;
}

void ChannelManager::DestroyVoiceChannel(VoiceChannel* channel) {
  DestroyChannelParams params(channel);
  SendToWorker(MSG_DESTROYVOICECHANNEL, &params);
}

void ChannelManager::SetHighQualityAudio(bool high_quality) {
  HighQualityParams params(high_quality);
  SendToWorker(MSG_SETHIGHQUALITYAUDIO, &params);
}

void ChannelManager::SetAudioOptions(bool flag, int first, int second) {
  AudioOptionsParams params(flag, first, second);
  SendToWorker(MSG_SETAUDIOOPTIONS, &params);
}

// The message id alone tells which struct pdata points to, so each case must cast to the type its
// sender used.
void ChannelManager::OnMessage(talk_base::Message* msg) {
  // Every request is sent: the data lives on the sender's stack.
  switch (msg->message_id) {
    case MSG_CREATEVOICECHANNEL: {
      auto* params = static_cast<CreateChannelParams*>(msg->pdata);
      params->channel = CreateVoiceChannelOnWorker(params->session);
      break;
    }
    case MSG_DESTROYVOICECHANNEL:
      DestroyVoiceChannelOnWorker(static_cast<DestroyChannelParams*>(msg->pdata)->channel);
      break;
    case MSG_SETAUDIOOPTIONS: {
      auto* params = static_cast<AudioOptionsParams*>(msg->pdata);
      SetAudioOptionsOnWorker(params->flag, params->first, params->second);
      break;
    }
    case MSG_SETHIGHQUALITYAUDIO:
      media_engine_->SetHighQualityAudio(static_cast<HighQualityParams*>(msg->pdata)->on);
      break;
    default:
      break;
  }
}

VoiceChannel* ChannelManager::CreateVoiceChannelOnWorker(Session* session) {
  std::lock_guard<std::mutex> lock(mutex_);
  MediaChannel* media_channel = media_engine_->CreateChannel();
  if (media_channel == nullptr) return nullptr;
  // The constructor runs with mutex_ held, and the mutex is not recursive, so nothing it calls may
  // come back to a method here that locks it.
  auto* channel = new VoiceChannel(this, session, media_channel);
  channels_.push_back(channel);
  return channel;
}

void ChannelManager::DestroyVoiceChannelOnWorker(VoiceChannel* channel) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = std::find(channels_.begin(), channels_.end(), channel);
  // An unknown or already destroyed pointer is only compared, not dereferenced, so a repeated
  // request ends here.
  if (it == channels_.end()) return;
  channels_.erase(it);
  MediaChannel* media_channel = channel->media_channel();
  delete channel;
  delete media_channel;
}

void ChannelManager::SetAudioOptionsOnWorker(bool flag, int first, int second) {
  media_engine_->SetAudioOptions(flag ? 2 : 0);
  // Held across both loops, so that the channels paused are exactly those unpaused. PauseMedia
  // switches sending and playout off directly, so they are off before the parameters change.
  std::lock_guard<std::mutex> lock(mutex_);
  for (VoiceChannel* channel : channels_) channel->PauseMedia();
  media_engine_->SetAudioParameters(first, second);
  for (VoiceChannel* channel : channels_) channel->UnpauseMedia();
}

}  // namespace cricket
