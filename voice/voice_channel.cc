// A voice channel's flags, packets and codec hand-over.
#include "voice/voice_channel.h"

#include <string>
#include <vector>

#include "net/base/time.h"
#include "net/p2p/session_manager.h"
#include "net/p2p/transport_channel.h"
#include "voice/channel_manager.h"
#include "voice/phone_session_description.h"

namespace cricket {

namespace {

enum {
  MSG_ENABLE = 1,
  MSG_DISABLE = 2,
  MSG_MUTE = 3,
  MSG_UNMUTE = 4,
  MSG_SETCODECS = 5,
  MSG_SENDPACKET = 6,
  MSG_MEDIAERROR = 7,
};

const char kRtpChannelName[] = "rtp";

}  // namespace

VoiceChannel::VoiceChannel(ChannelManager* manager, Session* session, MediaChannel* media_channel)
    : manager_(manager), session_(session), media_channel_(media_channel) {
  // On the worker, while the signalling thread waits for this in
  // ChannelManager::CreateVoiceChannel: the transport channel's signals are
  // raised here, and the session's are not raised while that thread waits.
  transport_channel_ = session_->CreateChannel(kRtpChannelName);
  transport_channel_->SignalWritableState.connect(this, &VoiceChannel::OnChannelWritableState);
  transport_channel_->SignalReadPacket.connect(this, &VoiceChannel::OnChannelRead);
  media_channel_->SetInterface(this);
  media_channel_->SignalMediaError.connect(this, &VoiceChannel::OnMediaError);
  session_->SignalState.connect(this, &VoiceChannel::OnSessionState);
  OnSessionState(session_, session_->state());
}

VoiceChannel::~VoiceChannel() {
  enabled_ = false;
  ChangeState();
  // Waits for a packet the capture thread is handing over; the copies
  // already posted go with the channel's other messages.
  media_channel_->SetInterface(nullptr);
  manager_->worker_thread()->Clear(this);
  if (transport_channel_ != nullptr) session_->DestroyChannel(transport_channel_);
}

void VoiceChannel::Enable(bool enable) {
  manager_->worker_thread()->Post(this, enable ? MSG_ENABLE : MSG_DISABLE);
}

void VoiceChannel::Mute(bool mute) {
  manager_->worker_thread()->Post(this, mute ? MSG_MUTE : MSG_UNMUTE);
}

void VoiceChannel::StartMediaMonitor(int interval_ms) {
  media_channel_->SignalMediaMonitor.connect(this, &VoiceChannel::OnMediaMonitor);
  media_channel_->StartMediaMonitor(this, interval_ms);
}

void VoiceChannel::StopMediaMonitor() {
  media_channel_->SignalMediaMonitor.disconnect(this);
  media_channel_->StopMediaMonitor();
}

void VoiceChannel::PauseMedia() {
  paused_ = true;
  ChangeState();
}

void VoiceChannel::UnpauseMedia() {
  paused_ = false;
  ChangeState();
}

// The engine's capture thread: the transport channel belongs to the worker.
// Mostly the worker is parked waiting for the network, and the packet goes
// out at once on this thread, as the worker; else it goes there as a copy
// (a wake-up of the worker per frame), and the capture thread never waits
// on the worker's work. While a copy waits there, the next packets follow
// it the same way, so that none overtakes another.
int VoiceChannel::SendPacket(const void* data, size_t length) {
  struct Packet {
    TransportChannel* channel;
    const void* data;
    size_t length;
  } packet{transport_channel_, data, length};
  auto send = [](void* arg) {
    auto* p = static_cast<Packet*>(arg);
    p->channel->SendPacket(static_cast<const char*>(p->data), p->length);
  };
  if (transport_channel_ != nullptr && posted_packets_.load(std::memory_order_acquire) == 0 &&
      manager_->worker_thread()->TryRunWhileIdle(send, &packet)) {
    return static_cast<int>(length);
  }
  posted_packets_.fetch_add(1, std::memory_order_acq_rel);
  auto* copy = new talk_base::TypedMessageData<std::string>(std::string(static_cast<const char*>(data), length));
  manager_->worker_thread()->Post(this, MSG_SENDPACKET, copy);
  return static_cast<int>(length);
}

void VoiceChannel::OnMessage(talk_base::Message* msg) {
  switch (msg->message_id) {
    case MSG_ENABLE:
      if (!enabled_) {
        enabled_ = true;
        ChangeState();
      }
      break;
    case MSG_DISABLE:
      if (enabled_) {
        enabled_ = false;
        ChangeState();
      }
      break;
    case MSG_MUTE:
      if (!muted_) {
        muted_ = true;
        ChangeState();
      }
      break;
    case MSG_UNMUTE:
      if (muted_) {
        muted_ = false;
        ChangeState();
      }
      break;
    case MSG_SENDPACKET: {
      auto* data = static_cast<talk_base::TypedMessageData<std::string>*>(msg->pdata);
      const std::string& packet = data->data();
      transport_channel_->SendPacket(packet.data(), packet.size());
      delete data;
      posted_packets_.fetch_sub(1, std::memory_order_acq_rel);
      break;
    }
    case MSG_SETCODECS: {
      auto* data = static_cast<talk_base::TypedMessageData<std::vector<Codec>>*>(msg->pdata);
      media_channel_->SetCodecs(data->data());
      delete data;
      codecs_set_ = true;
      ChangeState();
      break;
    }
    case MSG_MEDIAERROR: {
      auto* data = static_cast<talk_base::TypedMessageData<std::string>*>(msg->pdata);
      SignalMediaError(this, data->data());
      delete data;
      break;
    }
    default:
      break;
  }
}

// The worker: the call that listens lives on the signalling thread.
void VoiceChannel::OnMediaError(MediaChannel*, const std::string& text) {
  session_->session_manager()->signaling_thread()->Post(
      this, MSG_MEDIAERROR, new talk_base::TypedMessageData<std::string>(text));
}

void VoiceChannel::ChangeState() {
  if (enabled_ && !paused_ && writable_ && codecs_set_) {
    media_channel_->SetSend(!muted_);
    media_channel_->SetPlayout(true);
  } else {
    media_channel_->SetPlayout(false);
    media_channel_->SetSend(false);
  }
}

void VoiceChannel::SetWritable(bool writable) {
  if (writable == writable_) return;
  writable_ = writable;
  ChangeState();
}

void VoiceChannel::OnChannelWritableState(TransportChannel* channel) {
  SetWritable(channel->writable());
}

void VoiceChannel::OnChannelRead(TransportChannel*, const char* data, size_t length) {
  last_received_.store(talk_base::Time(), std::memory_order_relaxed);
  media_channel_->OnPacketReceived(data, static_cast<int>(length));
}

std::optional<uint32_t> VoiceChannel::last_received() const {
  const int64_t at = last_received_.load(std::memory_order_relaxed);
  if (at < 0) return std::nullopt;
  return static_cast<uint32_t>(at);
}

// Signalling thread (or the worker, once, during construction while the
// signalling thread waits). The codecs are copied here, where the session
// lives, so the worker never reads the session's description.
void VoiceChannel::OnSessionState(Session* session, Session::State state) {
  if (state != Session::STATE_RECEIVEDINITIATE && state != Session::STATE_RECEIVEDACCEPT) return;
  const auto* description =
      dynamic_cast<const PhoneSessionDescription*>(session->remote_description());
  std::vector<Codec> codecs;
  if (description != nullptr) codecs = description->codecs();
  manager_->worker_thread()->Post(this, MSG_SETCODECS,
                                  new talk_base::TypedMessageData<std::vector<Codec>>(codecs));
}

void VoiceChannel::OnMediaMonitor(MediaChannel*, const MediaInfo& info) {
  SignalMediaMonitor(this, info);
}

}  // namespace cricket
