// A call's sessions, voice channels and no-answer time-out.
#include "voice/call.h"

#include <algorithm>

#include "net/base/random.h"
#include "net/base/thread.h"
#include "net/base/time.h"
#include "net/p2p/session_manager.h"
#include "voice/channel_manager.h"
#include "voice/phone_session_client.h"
#include "voice/voice_channel.h"

namespace cricket {

namespace {

// Sessions enter a call through AddSession, which hooks their signals and gives each a voice
// channel where one can be made, and leave through RemoveSession, which undoes both. What sessions
// and channels report is passed on as the call's own signals, with the call as first argument;
// session states, errors and terminate reasons also stop the no-answer timer, which all the call's
// sessions share. That timer and the check for an empty call, posted by each removal, come back
// through OnMessage.
enum {
  MSG_CHECKAUTODESTROY = 1,
  MSG_NOANSWER = 2,
};

// The media channels report nothing yet; the interval only paces a report.
constexpr int kMediaMonitorIntervalMs = 15000;

}  // namespace

Call::Call(PhoneSessionClient* client) : id_(talk_base::CreateRandomId()), client_(client) {}

Call::~Call() {
  // RemoveSession takes the session off the list, which is what ends this loop. It runs before
  // DestroySession because it still disconnects signals and reads the session's id.
  while (!sessions_.empty()) {
    Session* session = sessions_.front();
    RemoveSession(session);
    client_->session_manager()->DestroySession(session);
  }
  // Each RemoveSession above posted a check to this thread; left queued, it would reach a deleted
  // call.
  talk_base::Thread::Current()->Clear(this);
  // The base's destructor removes whatever is still queued elsewhere.
}

talk_base::Thread* Call::signaling_thread() const {
  return client_->session_manager()->signaling_thread();
}

// Compares pointers only, so it can be asked about a session that no longer exists.
bool Call::HasSession(Session* session) const {
  return std::find(sessions_.begin(), sessions_.end(), session) != sessions_.end();
}

Session* Call::InitiateSession(const buzz::Jid& to, const std::vector<buzz::XmlElement*>* extra) {
  Session* session = client_->CreateSession(this);
  // Added before the initiate goes out, so that the states it causes already reach OnSessionState.
  AddSession(session);
  session->Initiate(to.ToString(), extra, client_->CreateOfferSessionDescription());
  ArmNoAnswerTimeout(no_answer_timeout_ms_);
  return session;
}

std::optional<uint32_t> Call::LastMediaReceived() const {
  std::optional<uint32_t> latest;
  for (const auto& [id, channel] : voice_channels_) {
    const std::optional<uint32_t> at = channel->last_received();
    // A signed difference keeps the order right when the 32-bit clock wraps: 5 against 0xFFFFFFF0
    // gives 21, so 5 is the later one.
    if (at && (!latest || talk_base::TimeDiff(*at, *latest) > 0)) latest = at;
  }
  return latest;
}

void Call::AcceptSession(Session* session) {
  if (!HasSession(session)) return;
  // Taken, though the accept itself may wait for the transport.
  ClearNoAnswerTimeout();
  session->Accept(client_->CreateAcceptSessionDescription(session->remote_description()));
}

void Call::RejectSession(Session* session) {
  if (!HasSession(session)) return;
  session->Reject();
}

void Call::TerminateSession(Session* session) {
  if (!HasSession(session)) return;
  session->Terminate();
}

void Call::Terminate() { TerminateWithReason(std::string()); }

void Call::TerminateWithReason(const std::string& reason) {
  // Terminating may remove sessions.
  std::vector<Session*> sessions = sessions_;
  for (Session* session : sessions) {
    // An earlier turn may have removed this session, so the copied pointer is checked against the
    // live list before it is used.
    if (HasSession(session)) session->TerminateWithReason(reason);
  }
}

void Call::Mute(bool mute) {
  muted_ = mute;
  for (Session* session : sessions_) {
    auto it = voice_channels_.find(session->id());
    if (it != voice_channels_.end()) it->second->Mute(mute);
  }
}

void Call::EnableChannels(bool enable) {
  for (Session* session : sessions_) {
    auto it = voice_channels_.find(session->id());
    if (it != voice_channels_.end()) it->second->Enable(enable);
  }
}

void Call::AddSession(Session* session) {
  sessions_.push_back(session);
  session->SignalState.connect(this, &Call::OnSessionState);
  session->SignalError.connect(this, &Call::OnSessionError);
  session->SignalReceivedTerminateReason.connect(this, &Call::OnTerminateReason);
  VoiceChannel* channel = client_->channel_manager()->CreateVoiceChannel(session);
  // Without a channel the session still belongs to the call; Mute and EnableChannels find no entry
  // for it and pass it by.
  if (channel != nullptr) {
    voice_channels_[session->id()] = channel;
    channel->SignalMediaMonitor.connect(this, &Call::OnMediaMonitor);
    channel->SignalMediaError.connect(this, &Call::OnMediaError);
    channel->StartMediaMonitor(kMediaMonitorIntervalMs);
    // A call without the focus leaves its new channel as created until EnableChannels is called.
    if (client_->focus_call() == this) channel->Enable(true);
  }
  SignalAddSession(this, session);
}

void Call::RemoveSession(Session* session) {
  auto it = std::find(sessions_.begin(), sessions_.end(), session);
  if (it == sessions_.end()) return;
  sessions_.erase(it);
  session->SignalState.disconnect(this);
  session->SignalError.disconnect(this);
  session->SignalReceivedTerminateReason.disconnect(this);
  auto channel = voice_channels_.find(session->id());
  if (channel != voice_channels_.end()) {
    VoiceChannel* voice_channel = channel->second;
    // The entry goes before the channel is destroyed, so no lookup can return a dead channel.
    voice_channels_.erase(channel);
    voice_channel->StopMediaMonitor();
    client_->channel_manager()->DestroyVoiceChannel(voice_channel);
  }
  SignalRemoveSession(this, session);
  // Posted, not done here: destroying the call deletes it, while this function's callers may still
  // be using it.
  talk_base::Thread::Current()->Post(this, MSG_CHECKAUTODESTROY);
}

void Call::ArmNoAnswerTimeout(int ms) {
  // Clearing first keeps at most one time-out queued, so arming again restarts the wait.
  ClearNoAnswerTimeout();
  signaling_thread()->PostDelayed(ms, this, MSG_NOANSWER);
}

// Clears by id, so a queued check for an empty call stays.
void Call::ClearNoAnswerTimeout() { signaling_thread()->Clear(this, MSG_NOANSWER); }

void Call::OnSessionState(Session* session, Session::State state) {
  if (state == Session::STATE_RECEIVEDINITIATE) {
    // Rings here; one the phone client has refused already does not.
    if (session->state() == Session::STATE_RECEIVEDINITIATE) {
      // With the default bound this is 20000 + 5000 = 25000 ms.
      ArmNoAnswerTimeout(no_answer_timeout_ms_ + kRingMarginMs);
    }
  } else if (state != Session::STATE_SENTINITIATE) {
    // Answered, turned down or ended, by either side.
    ClearNoAnswerTimeout();
  }
  SignalSessionState(this, session, state);
}

void Call::OnSessionError(Session* session, Session::Error error) {
  ClearNoAnswerTimeout();
  SignalSessionError(this, session, error);
}

void Call::OnTerminateReason(Session* session, const std::string& reason) {
  ClearNoAnswerTimeout();
  SignalTerminateReason(this, session, reason);
}

void Call::OnMediaMonitor(VoiceChannel* channel, const MediaInfo& info) {
  SignalMediaMonitor(this, channel->session(), info);
}

void Call::OnMediaError(VoiceChannel* channel, const std::string& text) {
  SignalMediaError(this, channel->session(), text);
}

void Call::OnMessage(talk_base::Message* msg) {
  switch (msg->message_id) {
    case MSG_CHECKAUTODESTROY:
      // Looked at again on delivery, since a session may have been added after the check was
      // posted.
      if (sessions_.empty()) client_->DestroyCall(this);  // deletes this
      break;
    case MSG_NOANSWER:
      // Raised before the terminate so that CallClient marks its record as ending, missed or not
      // answered, before the resulting states arrive.
      SignalNoAnswer(this);
      // The peer reads that it rang out, on either side.
      TerminateWithReason(Session::kReasonTimeout);
      break;
    default:
      break;
  }
}

}  // namespace cricket
