// Call actions by peer JID, and the call states and focus reported back.
#include "voice/call_client.h"

#include <algorithm>
#include <optional>
#include <utility>

#include "net/base/logging.h"
#include "net/base/thread.h"
#include "net/base/time.h"
#include "net/p2p/session_manager.h"
#include "net/p2p/transport.h"
#include "voice/call.h"
#include "voice/media_engine.h"
#include "voice/phone_session_client.h"

std::string CallEndText(CallEnd end, const std::string& peer) {
  switch (end) {
    case CallEnd::kDeclinedByPeer:
      return peer + " declined the call";
    case CallEnd::kDeclinedHere:
      return "You declined the call";
    case CallEnd::kNotAnswered:
      return peer + " did not answer the call";
    case CallEnd::kMissed:
      return "Missed call from " + peer;
    case CallEnd::kNotConnected:
      return "The call with " + peer + " could not be connected.";
    case CallEnd::kNoResponse:
      return peer + " did not respond";
  }
  return "The call with " + peer + " ended.";
}

namespace {

enum {
  MSG_PEERS_GONE = 1,
  MSG_PEER_BACK = 2,
  MSG_CHECK_PEERS_GONE = 3,
};

// How often a call whose peer is gone is looked at while it goes on.
constexpr int kPeerGoneCheckMs = 1000;

}  // namespace

CallClient::CallClient(const buzz::Jid& own_jid, cricket::SessionManager* session_manager)
    : own_jid_(own_jid), session_manager_(session_manager) {}

CallClient::~CallClient() {
  // Every destroyed call erases its own record.
  phone_client_.reset();
  calls_.clear();
}

void CallClient::InitPhone(std::unique_ptr<cricket::MediaEngine> engine) {
  if (phone_client_) return;
  phone_client_ =
      std::make_unique<cricket::PhoneSessionClient>(own_jid_, session_manager_, std::move(engine));
  phone_client_->SetIncomingCallsDisabled(incoming_calls_disabled_);
  phone_client_->SignalCallCreate.connect(this, &CallClient::OnCallCreate);
  phone_client_->SignalFocus.connect(this, &CallClient::OnFocus);
}

void CallClient::ListenForCallDestroy() {
  if (listening_for_destroy_) return;
  listening_for_destroy_ = true;
  phone_client_->SignalCallDestroy.connect(this, &CallClient::OnCallDestroy);
}

namespace {
bool EndsTheCall(cricket::Session::State state) {
  switch (state) {
    case cricket::Session::STATE_SENTREJECT:
    case cricket::Session::STATE_RECEIVEDREJECT:
    case cricket::Session::STATE_SENTTERMINATE:
    case cricket::Session::STATE_RECEIVEDTERMINATE:
    case cricket::Session::STATE_DEINIT:
      return true;
    default:
      return false;
  }
}
}  // namespace

CallClient::CallRecord* CallClient::FindRecordByBareJid(const buzz::Jid& peer) {
  for (auto& [jid, record] : calls_) {
    if (jid.BareEquals(peer) && !record.ending && !record.call->sessions().empty()) return &record;
  }
  return nullptr;
}

CallClient::CallRecord* CallClient::FindRecordByJid(const buzz::Jid& peer) {
  auto [first, last] = calls_.equal_range(peer);
  for (auto it = first; it != last; ++it) {
    if (!it->second.ending) return &it->second;
  }
  return nullptr;
}

CallClient::Records::iterator CallClient::FindRecordOf(cricket::Call* call) {
  for (auto it = calls_.begin(); it != calls_.end(); ++it) {
    if (it->second.call == call) return it;
  }
  return calls_.end();
}

void CallClient::AddRecord(const buzz::Jid& peer, cricket::Call* call) {
  if (FindRecordOf(call) == calls_.end()) calls_.emplace(peer, CallRecord{call});
}

cricket::Call* CallClient::FindCall(const buzz::Jid& peer) const {
  cricket::Call* found = nullptr;
  auto [first, last] = calls_.equal_range(peer);
  for (auto it = first; it != last; ++it) {
    if (!it->second.ending) return it->second.call;
    found = it->second.call;  // the latest of those ending
  }
  return found;
}

void CallClient::MakeCallTo(const buzz::Jid& peer) {
  if (!phone_client_) return;
  ListenForCallDestroy();
  if (CallRecord* record = FindRecordByJid(peer)) {
    phone_client_->SetFocus(record->call);
    return;
  }
  cricket::Call* call = phone_client_->CreateCall();
  AddRecord(peer, call);
  call->InitiateSession(peer, nullptr);
  phone_client_->SetFocus(call);
}

void CallClient::AcceptCall(const buzz::Jid& peer) {
  if (!phone_client_) return;
  CallRecord* record = FindRecordByBareJid(peer);
  if (record == nullptr) return;
  cricket::Call* call = record->call;
  call->AcceptSession(call->sessions().front());
  phone_client_->SetFocus(call);
}

void CallClient::RejectCall(const buzz::Jid& peer) {
  if (!phone_client_) return;
  CallRecord* record = FindRecordByBareJid(peer);
  if (record == nullptr) return;
  cricket::Call* call = record->call;
  cricket::Session* session = call->sessions().front();
  EndUnheard(record, buzz::Jid(session->remote_name()), CallEnd::kDeclinedHere);
  call->RejectSession(session);
  phone_client_->DestroyCall(call);
}

void CallClient::TerminateCall(const buzz::Jid& peer) {
  if (!phone_client_) return;
  if (CallRecord* record = FindRecordByBareJid(peer)) {
    record->ending = true;
    record->call->Terminate();
  }
}

void CallClient::MuteCall(const buzz::Jid& peer, bool mute) {
  if (!phone_client_) return;
  if (CallRecord* record = FindRecordByBareJid(peer)) record->call->Mute(mute);
}

void CallClient::SetHighQualityAudio(bool high_quality) {
  if (phone_client_) phone_client_->SetHighQualityAudio(high_quality);
}

void CallClient::SetIncomingCallsDisabled(bool disabled) {
  SetIncomingCallsDisabled([disabled] { return disabled; });
}

void CallClient::SetIncomingCallsDisabled(std::function<bool()> disabled) {
  incoming_calls_disabled_ = std::move(disabled);
  if (phone_client_) phone_client_->SetIncomingCallsDisabled(incoming_calls_disabled_);
}

void CallClient::OnCallCreate(cricket::Call* call) {
  call->SignalSessionState.connect(this, &CallClient::OnSessionState);
  call->SignalSessionError.connect(this, &CallClient::OnSessionError);
  call->SignalMediaError.connect(this, &CallClient::OnMediaError);
  call->SignalTerminateReason.connect(this, &CallClient::OnTerminateReason);
  call->SignalNoAnswer.connect(this, &CallClient::OnNoAnswer);
}

void CallClient::EndUnheard(CallRecord* record, const buzz::Jid& peer, CallEnd end) {
  if (record->ending) return;
  record->ending = true;
  if (end == CallEnd::kNotConnected) {
    SignalCallNotConnected(peer);
  } else {
    SignalCallEnd(peer, end);
  }
}

bool CallClient::RingsHere(const CallRecord& record) {
  const std::vector<cricket::Session*>& sessions = record.call->sessions();
  return !record.answered && !sessions.empty() && !sessions.front()->initiator();
}

bool CallClient::WasUp(const CallRecord& record, const cricket::Session& session) {
  // A link that came up while the call rang made no call of it.
  return record.answered && session.ever_writable();
}

void CallClient::OnNoAnswer(cricket::Call* call) {
  // Told before the terminate that follows goes out. Here it is the ring's
  // bound: the caller's own end would have come by then, had it been able.
  auto it = FindRecordOf(call);
  if (it == calls_.end()) return;
  EndUnheard(&it->second, it->first,
             RingsHere(it->second) ? CallEnd::kMissed : CallEnd::kNotAnswered);
}

void CallClient::OnSessionError(cricket::Call* call, cricket::Session* session,
                                cricket::Session::Error error) {
  if (error == cricket::Session::ERROR_NONE) return;
  // A call the user already ended says nothing more.
  auto it = FindRecordOf(call);
  if (it == calls_.end() || it->second.ending) return;
  const buzz::Jid peer(session->remote_name());
  if (error == cricket::Session::ERROR_TIME && WasUp(it->second, *session)) {
    // The media stopped for good: the peer hears why, not a plain hang-up.
    it->second.ending = true;
    session->TerminateWithReason(kReasonConnectivity);
    SignalCallLost(peer, kConnectionLost);
    return;
  }
  if (error == cricket::Session::ERROR_RESPONSE && session->peer_silent()) {
    // Online, and left a call message unanswered: no failed path, and no
    // server's "not there".
    if (WasUp(it->second, *session)) {
      it->second.ending = true;
      SignalCallLost(peer, kPeerSilent);
    } else {
      EndUnheard(&it->second, peer, CallEnd::kNoResponse);
    }
    return;
  }
  EndUnheard(&it->second, peer, CallEnd::kNotConnected);
  // No path came up: the peer hears so at once, rather than a hang-up or
  // its own time-out much later. A peer that answered with an error has
  // nothing to hear.
  if (error == cricket::Session::ERROR_TIME) session->TerminateWithReason(kReasonConnectivity);
}

void CallClient::OnTerminateReason(cricket::Call* call, cricket::Session* session,
                                   const std::string& reason) {
  auto it = FindRecordOf(call);
  if (it == calls_.end() || it->second.ending) return;
  const buzz::Jid peer(session->remote_name());
  if ((reason == cricket::Session::kReasonTimeout || reason == cricket::Session::kReasonGone) &&
      !WasUp(it->second, *session)) {
    // The peer's side ended the ring: it rang out there, or it took us for
    // gone. To the caller the call was not answered; to the callee it was
    // missed, also when taken too late.
    if (!session->initiator()) {
      EndUnheard(&it->second, peer, CallEnd::kMissed);
    } else if (!it->second.answered) {
      EndUnheard(&it->second, peer, CallEnd::kNotAnswered);
    }
    return;
  }
  if (reason != kReasonConnectivity) return;
  // A call that never came up was never connected, on this side either.
  if (!WasUp(it->second, *session)) {
    EndUnheard(&it->second, peer, CallEnd::kNotConnected);
    return;
  }
  it->second.ending = true;
  SignalCallLost(peer, kConnectionLost);
}

void CallClient::EndCallsOnServerLoss(const std::vector<buzz::Jid>& peers) {
  EndCallsLost(kServerConnectionLost, "", [&peers](const buzz::Jid& jid, CallRecord&) {
    return peers.empty() || std::find(peers.begin(), peers.end(), jid) != peers.end();
  });
}

void CallClient::EndCallsOfPeersGone(const std::vector<buzz::Jid>& peers) {
  if (peers.empty()) return;
  session_manager_->signaling_thread()->Post(
      this, MSG_PEERS_GONE, new talk_base::TypedMessageData<std::vector<buzz::Jid>>(peers));
}

void CallClient::OnPeerBack(const buzz::Jid& peer) {
  session_manager_->signaling_thread()->Post(this, MSG_PEER_BACK,
                                             new talk_base::TypedMessageData<buzz::Jid>(peer));
}

bool CallClient::PeerStillThere(const CallRecord& record, uint32_t now) {
  // Ringing: its presence is all there is of the peer.
  if (!record.answered) return false;
  const cricket::Call& call = *record.call;
  const std::optional<uint32_t> media = call.LastMediaReceived();
  if (media && talk_base::TimeDiff(now, *media) < kPeerGoneSilenceMs) return true;
  // Checked both ways: our checks are answered and the peer's reach us. A
  // call still connecting has no such link.
  for (const cricket::Session* session : call.sessions()) {
    const cricket::Transport* transport = session->transport();
    if (transport != nullptr && transport->writable() && transport->readable()) return true;
  }
  return false;
}

void CallClient::EndCallsOfPeersStillGone() {
  const uint32_t now = talk_base::Time();
  bool watching = false;
  EndCallsLost(kPeerOffline, cricket::Session::kReasonGone,
               [&](const buzz::Jid& jid, CallRecord& record) {
                 if (!record.peer_gone) return false;
                 if (!PeerStillThere(record, now)) return true;
                 watching = true;
                 if (!record.goes_on_told) {
                   record.goes_on_told = true;
                   talk_base::Trace(
                       talk_base::TraceLevel::kInfo,
                       "call with " + jid.ToString() +
                           ": the peer is gone from the server; the call goes on over its link");
                 }
                 return false;
               });
  talk_base::Thread* thread = session_manager_->signaling_thread();
  thread->Clear(this, MSG_CHECK_PEERS_GONE);
  if (watching) thread->PostDelayed(kPeerGoneCheckMs, this, MSG_CHECK_PEERS_GONE);
}

void CallClient::OnMessage(talk_base::Message* msg) {
  switch (msg->message_id) {
    case MSG_PEERS_GONE: {
      std::unique_ptr<talk_base::TypedMessageData<std::vector<buzz::Jid>>> data(
          static_cast<talk_base::TypedMessageData<std::vector<buzz::Jid>>*>(msg->pdata));
      msg->pdata = nullptr;
      const std::vector<buzz::Jid>& peers = data->data();
      for (auto& [jid, record] : calls_) {
        if (std::find(peers.begin(), peers.end(), jid) != peers.end()) record.peer_gone = true;
      }
      EndCallsOfPeersStillGone();
      break;
    }
    case MSG_PEER_BACK: {
      std::unique_ptr<talk_base::TypedMessageData<buzz::Jid>> data(
          static_cast<talk_base::TypedMessageData<buzz::Jid>*>(msg->pdata));
      msg->pdata = nullptr;
      auto [first, last] = calls_.equal_range(data->data());
      for (auto it = first; it != last; ++it) it->second.peer_gone = false;
      break;
    }
    case MSG_CHECK_PEERS_GONE:
      EndCallsOfPeersStillGone();
      break;
    default:
      break;
  }
}

void CallClient::EndCallsLost(const char* why, const char* reason,
                              const std::function<bool(const buzz::Jid&, CallRecord&)>& ends) {
  struct Ending {
    buzz::Jid peer;
    cricket::Call* call;
    // Its caller went while it rang here: the caller gave up.
    bool missed;
  };
  std::vector<Ending> ending;
  for (auto& [jid, record] : calls_) {
    if (record.ending || !ends(jid, record)) continue;
    record.ending = true;
    ending.push_back({jid, record.call, record.peer_gone && RingsHere(record)});
  }
  // Told first: the end follows as a state.
  for (const Ending& end : ending) {
    if (end.missed) {
      SignalCallEnd(end.peer, CallEnd::kMissed);
    } else {
      SignalCallLost(end.peer, why);
    }
    end.call->TerminateWithReason(reason);
  }
}

void CallClient::OnMediaError(cricket::Call* call, cricket::Session* session,
                              const std::string& text) {
  if (FindRecordOf(call) == calls_.end()) return;
  SignalCallWithoutSound(buzz::Jid(session->remote_name()), text);
}

void CallClient::OnCallDestroy(cricket::Call* call) {
  auto it = FindRecordOf(call);
  if (it != calls_.end()) calls_.erase(it);
}

void CallClient::OnSessionState(cricket::Call* call, cricket::Session* session,
                                cricket::Session::State state) {
  const buzz::Jid peer(session->remote_name());
  if (state == cricket::Session::STATE_RECEIVEDINITIATE) {
    // A session the phone client has already refused (no common codec,
    // calls disabled) is no incoming call: nobody is asked.
    if (session->state() != cricket::Session::STATE_RECEIVEDINITIATE) return;
    std::unique_ptr<cricket::PhoneSessionDescription> answer(
        phone_client_->CreateAcceptSessionDescription(session->remote_description()));
    if (answer->codecs().empty()) return;
    AddRecord(peer, call);
    ListenForCallDestroy();
  }
  auto it = FindRecordOf(call);
  if (it != calls_.end()) {
    CallRecord& record = it->second;
    if (state == cricket::Session::STATE_SENTACCEPT ||
        state == cricket::Session::STATE_RECEIVEDACCEPT) {
      record.answered = true;
    } else if (state == cricket::Session::STATE_RECEIVEDREJECT) {
      EndUnheard(&record, peer, CallEnd::kDeclinedByPeer);
    } else if (state == cricket::Session::STATE_RECEIVEDTERMINATE && RingsHere(record)) {
      // The caller gave up, or its no-answer time-out ran, while it rang here.
      EndUnheard(&record, peer, CallEnd::kMissed);
    }
    if (EndsTheCall(state)) it->second.ending = true;
    // The last words of an ending call, once the peer has a newer call,
    // would read as the newer call's end.
    if (it->second.ending && FindRecordByJid(peer) != nullptr) return;
  }
  SignalCallState(peer, state);
}

void CallClient::OnFocus(cricket::Call* now, cricket::Call* before) {
  const buzz::Jid* now_jid = nullptr;
  const buzz::Jid* before_jid = nullptr;
  for (const auto& [jid, record] : calls_) {
    if (now != nullptr && record.call == now) now_jid = &jid;
    // A call hung up is not put on hold by the next one, which may well be
    // a new call with the same peer.
    if (before != nullptr && record.call == before && !record.ending) before_jid = &jid;
  }
  SignalFocusChange(now_jid, before_jid);
}
