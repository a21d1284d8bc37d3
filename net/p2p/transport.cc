// The two-thread life of a transport: channel set-up and candidate delivery
// on the worker thread, state reports on the signalling thread.
#include "net/p2p/transport.h"

#include <utility>
#include <vector>

#include "net/base/thread.h"
#include "net/p2p/session_manager.h"
#include "net/p2p/transport_channel_proxy.h"

namespace cricket {

namespace {

// OnMessage serves both threads, and the thread a message is queued on decides which fields its
// handler may touch. Ids 1 to 7 and 13 are handled on the worker thread, 8 to 12 and 14 on the
// signalling thread.
enum {
  MSG_CREATE_CHANNEL = 1,
  MSG_DESTROY_CHANNEL = 2,
  MSG_DESTROY_ALL_CHANNELS = 3,
  MSG_CONNECT_CHANNELS = 4,
  MSG_RESET_CHANNELS = 5,
  MSG_ON_SIGNALING_READY = 6,
  MSG_CHANNEL_MESSAGE = 7,
  MSG_READABLE_STATE = 8,
  MSG_WRITABLE_STATE = 9,
  MSG_REQUEST_SIGNALING = 10,
  MSG_PENDING_MESSAGES = 11,
  MSG_CONNECTING = 12,
  MSG_BIND_PROXY = 13,
  MSG_CONNECT_FAILED = 14,
};

// Carries arguments one way and, for a created channel, the result back. With Send it lives on the
// stack of the waiting caller; with Post it must be on the heap, and the handler deletes it.
struct ChannelParams : public talk_base::MessageData {
  std::string name;
  std::string session_type;
  TransportChannelImpl* channel = nullptr;
  TransportChannelProxy* proxy = nullptr;
  std::unique_ptr<buzz::XmlElement> candidate;
};

}  // namespace

Transport::Transport(SessionManager* session_manager, const std::string& type)
    : session_manager_(session_manager), type_(type) {}

Transport::~Transport() {
  // Whatever a subclass left behind; its destructor normally emptied the map.
  talk_base::CritScope lock(&crit_);
  // Frees candidates that were never sent. The map holds plain pointers and
  // DestroyTransportChannel is pure virtual here, so the channels themselves must be destroyed
  // earlier, from the subclass destructor.
  pending_messages_.clear();
}

TransportChannelImpl* Transport::CreateChannel(const std::string& name,
                                               const std::string& session_type) {
  ChannelParams params;
  params.name = name;
  params.session_type = session_type;
  // Send returns only after the handler has run, so |params| may live on the stack and its channel
  // field is filled in by the next line. It is null when the subclass made no channel.
  session_manager_->worker_thread()->Send(this, MSG_CREATE_CHANNEL, &params);
  return params.channel;
}

// A name with no channel is ignored. On return the channel is out of the map and has been handed
// to DestroyTransportChannel.
void Transport::DestroyChannel(const std::string& name) {
  ChannelParams params;
  params.name = name;
  session_manager_->worker_thread()->Send(this, MSG_DESTROY_CHANNEL, &params);
}

void Transport::BindChannelProxy(TransportChannelProxy* proxy, TransportChannelImpl* impl) {
  ChannelParams params;
  params.proxy = proxy;
  params.channel = impl;
  session_manager_->worker_thread()->Send(this, MSG_BIND_PROXY, &params);
}

void Transport::DestroyAllChannels() {
  session_manager_->worker_thread()->Send(this, MSG_DESTROY_ALL_CHANNELS, nullptr);
}

void Transport::ConnectChannels() {
  session_manager_->worker_thread()->Post(this, MSG_CONNECT_CHANNELS);
}

void Transport::ResetChannels() { session_manager_->worker_thread()->Post(this, MSG_RESET_CHANNELS); }

void Transport::OnSignalingReady() {
  session_manager_->worker_thread()->Post(this, MSG_ON_SIGNALING_READY);
}

void Transport::ForwardChannelMessage(const std::string& name,
                                      std::unique_ptr<buzz::XmlElement> candidate) {
  // On the heap because Post returns before the handler runs; the MSG_CHANNEL_MESSAGE handler
  // deletes it, and the candidate with it.
  auto* params = new ChannelParams;
  params->name = name;
  params->candidate = std::move(candidate);
  session_manager_->worker_thread()->Post(this, MSG_CHANNEL_MESSAGE, params);
}

// The lock covers the lookup, not the life of the channel. Off the worker thread the pointer stays
// good only as long as nothing has the channel destroyed.
TransportChannelImpl* Transport::GetChannel(const std::string& name) {
  talk_base::CritScope lock(&crit_);
  auto it = channels_.find(name);
  return it == channels_.end() ? nullptr : it->second;
}

// The channels are called outside the lock: a call may come back into the
// transport. Only this (the worker) thread destroys them, so the copies stay
// valid while it runs.
std::vector<TransportChannelImpl*> Transport::ChannelList() {
  std::vector<TransportChannelImpl*> list;
  talk_base::CritScope lock(&crit_);
  for (auto& [name, channel] : channels_) list.push_back(channel);
  return list;
}

bool Transport::HasChannels() {
  talk_base::CritScope lock(&crit_);
  return !channels_.empty();
}

// Each candidate gets a wrapper of its own: three candidates leave as three transport elements in
// a single SignalTransportMessage.
void Transport::OnTransportChannelMessages(TransportElements candidates) {
  TransportElements transports;
  for (auto& candidate : candidates) {
    auto transport = std::make_unique<buzz::XmlElement>(buzz::QName(true, type_, "transport"), true);
    transport->AddElement(candidate.release());
    transports.push_back(std::move(transport));
  }
  SignalTransportMessage(this, &transports);
}

void Transport::OnMessage(talk_base::Message* msg) {
  talk_base::Thread* signaling = session_manager_->signaling_thread();
  switch (msg->message_id) {
    case MSG_CREATE_CHANNEL: {
      auto* params = static_cast<ChannelParams*>(msg->pdata);
      TransportChannelImpl* channel = CreateTransportChannel(params->name, params->session_type);
      if (channel != nullptr) {
        // The signals are connected before the channel enters the map and before Connect, so a
        // state change or candidate it emits while connecting is not lost.
        channel->SignalReadableState.connect(this, &Transport::OnChannelReadableState);
        channel->SignalWritableState.connect(this, &Transport::OnChannelWritableState);
        channel->SignalRequestSignaling.connect(this, &Transport::OnChannelRequestSignaling);
        channel->SignalConnectFailed.connect(this, &Transport::OnChannelConnectFailed);
        channel->SignalChannelMessage.connect(this, &Transport::OnChannelMessage);
        bool only_channel = false;
        TransportChannelImpl* replaced = nullptr;
        {
          talk_base::CritScope lock(&crit_);
          // Indexing the map inserts a null pointer for a new name, so |replaced| stays null then.
          // It also stays null if the subclass returned the very channel already stored, which
          // must not be destroyed.
          TransportChannelImpl*& slot = channels_[params->name];
          if (slot != channel) replaced = slot;
          slot = channel;
          // Tells whether connecting has yet to be reported. If ConnectChannels ran on an empty
          // map it posted no MSG_CONNECTING; the first channel then makes the size 1 and posts it
          // below, while a second makes it 2 and does not.
          only_channel = channels_.size() == 1;
        }
        // A second channel of one name would leak the first.
        if (replaced != nullptr) {
          DestroyTransportChannel(replaced);
          signaling->Post(this, MSG_READABLE_STATE);
          signaling->Post(this, MSG_WRITABLE_STATE);
        }
        // The loop in MSG_CONNECT_CHANNELS saw only the channels of its time, so one made later
        // has to be connected here.
        if (connect_requested_) {
          channel->Connect();
          if (only_channel) signaling->Post(this, MSG_CONNECTING);
        }
      }
      params->channel = channel;
      break;
    }
    case MSG_DESTROY_CHANNEL: {
      auto* params = static_cast<ChannelParams*>(msg->pdata);
      TransportChannelImpl* channel = nullptr;
      bool now_empty = false;
      {
        talk_base::CritScope lock(&crit_);
        auto it = channels_.find(params->name);
        if (it != channels_.end()) {
          channel = it->second;
          // Erased under the lock before it is destroyed: the state handlers on the signalling
          // thread walk this map and must not meet a dead channel.
          channels_.erase(it);
          now_empty = channels_.empty();
        }
      }
      if (channel == nullptr) break;
      // What the transport reports is worked out again without it: a
      // transport whose last writable channel went is no longer writable.
      // Queued before the connecting report, which reads it.
      signaling->Post(this, MSG_READABLE_STATE);
      signaling->Post(this, MSG_WRITABLE_STATE);
      if (connect_requested_ && now_empty) signaling->Post(this, MSG_CONNECTING);
      DestroyTransportChannel(channel);
      break;
    }
    case MSG_DESTROY_ALL_CHANNELS: {
      std::map<std::string, TransportChannelImpl*> doomed;
      {
        talk_base::CritScope lock(&crit_);
        // The swap empties the shared map in one step, so other threads stop finding the channels
        // before the first is destroyed, and the destruction runs without the lock.
        doomed.swap(channels_);
      }
      for (auto& [name, channel] : doomed) DestroyTransportChannel(channel);
      break;
    }
    case MSG_BIND_PROXY: {
      auto* params = static_cast<ChannelParams*>(msg->pdata);
      params->proxy->SetImplementation(params->channel);
      break;
    }
    case MSG_CONNECT_CHANNELS: {
      // A repeated request does nothing until MSG_RESET_CHANNELS clears the flag.
      if (connect_requested_) break;
      connect_requested_ = true;
      // Candidates that came before the request were only stored by OnChannelMessage, without a
      // post, so they are flushed now.
      signaling->Post(this, MSG_PENDING_MESSAGES);
      const std::vector<TransportChannelImpl*> channels = ChannelList();
      for (TransportChannelImpl* channel : channels) channel->Connect();
      if (!channels.empty()) signaling->Post(this, MSG_CONNECTING);
      break;
    }
    case MSG_RESET_CHANNELS: {
      connect_requested_ = false;
      {
        talk_base::CritScope lock(&crit_);
        // Candidates gathered but not yet taken belong to the attempt being dropped. Cleared
        // before the channels are reset, so that whatever a channel emits during Reset is kept for
        // the next connect.
        pending_messages_.clear();
      }
      for (TransportChannelImpl* channel : ChannelList()) channel->Reset();
      break;
    }
    case MSG_ON_SIGNALING_READY:
      for (TransportChannelImpl* channel : ChannelList()) channel->OnSignalingReady();
      break;
    case MSG_CHANNEL_MESSAGE: {
      auto* params = static_cast<ChannelParams*>(msg->pdata);
      // The channel may have gone since the signalling thread checked it.
      TransportChannelImpl* channel = GetChannel(params->name);
      if (channel != nullptr) channel->OnChannelMessage(params->candidate.get());
      delete params;
      break;
    }
    case MSG_READABLE_STATE: {
      bool readable = false;
      {
        talk_base::CritScope lock(&crit_);
        // The transport is readable when at least one channel is. Holding the lock over these
        // calls is fine, as readable() only loads an atomic.
        for (auto& [name, channel] : channels_) readable = readable || channel->readable();
      }
      // Only a change is signalled. With two channels, the second turning readable leaves the
      // result true and nothing is emitted; several queued reports likewise collapse into one.
      if (readable != readable_) {
        readable_ = readable;
        SignalReadableState(this);
      }
      break;
    }
    case MSG_WRITABLE_STATE: {
      bool writable = false;
      {
        talk_base::CritScope lock(&crit_);
        for (auto& [name, channel] : channels_) writable = writable || channel->writable();
      }
      if (writable != writable_) {
        // Stored before the signal, so a receiver that asks writable() gets the new value.
        // MSG_CONNECT_FAILED reads it too.
        writable_ = writable;
        SignalWritableState(this);
      }
      break;
    }
    case MSG_REQUEST_SIGNALING:
      SignalRequestSignaling(this);
      break;
    case MSG_CONNECT_FAILED:
      // Another channel may have found its path meanwhile.
      if (!writable_) SignalConnectFailed(this);
      break;
    case MSG_PENDING_MESSAGES: {
      TransportElements taken;
      {
        talk_base::CritScope lock(&crit_);
        // Takes everything waiting, whichever post came first. If three candidates queued three
        // posts before this ran, the first sends all three and the other two find the list empty.
        // The swap also lets the sending run without the lock.
        taken.swap(pending_messages_);
      }
      if (!taken.empty()) OnTransportChannelMessages(std::move(taken));
      break;
    }
    case MSG_CONNECTING:
      SignalConnecting(this);
      break;
    default:
      break;
  }
}

// The post carries no value: the handler reads all channels afresh, so a report that arrives late
// still gives the current state.
void Transport::OnChannelReadableState(TransportChannel*) {
  session_manager_->signaling_thread()->Post(this, MSG_READABLE_STATE);
}

void Transport::OnChannelWritableState(TransportChannel*) {
  session_manager_->signaling_thread()->Post(this, MSG_WRITABLE_STATE);
}

void Transport::OnChannelConnectFailed(TransportChannelImpl*) {
  session_manager_->signaling_thread()->Post(this, MSG_CONNECT_FAILED);
}

void Transport::OnChannelRequestSignaling() {
  session_manager_->signaling_thread()->Post(this, MSG_REQUEST_SIGNALING);
}

void Transport::OnChannelMessage(TransportChannelImpl*, buzz::XmlElement* candidate) {
  // The element belongs to the receiver of the signal, so it is owned from the first line on.
  std::unique_ptr<buzz::XmlElement> owned(candidate);
  talk_base::CritScope lock(&crit_);
  pending_messages_.push_back(std::move(owned));
  // Before ConnectChannels the candidate just waits in the list. The flag may be read here because
  // channels emit on the worker thread, the one that writes it.
  if (connect_requested_) session_manager_->signaling_thread()->Post(this, MSG_PENDING_MESSAGES);
}

}  // namespace cricket
