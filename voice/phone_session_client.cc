// Voice descriptions, offers and answers, and the calls of an account.
#include "voice/phone_session_client.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <string>

#include "net/base/logging.h"
#include "net/p2p/session_manager.h"
#include "net/xmpp/constants.h"
#include "voice/call.h"
#include "voice/channel_manager.h"
#include "voice/media_engine.h"

namespace cricket {

namespace {

// Read as the C library reads an integer: leading blanks, a sign, digits up
// to the first other character, 0 without digits. Out-of-range values are
// held at the ends of int instead of overflowing.
int ParseDecimal(const std::string& text) {
  errno = 0;
  // strtol itself stops at the ends of long. Where long is wider than int the checks below do the
  // rest: "9999999999" gives 2147483647 either way.
  long value = std::strtol(text.c_str(), nullptr, 10);
  if (value > INT_MAX) return INT_MAX;
  if (value < INT_MIN) return INT_MIN;
  return static_cast<int>(value);
}

// The absent value stands in only for a missing attribute; one that is present but has no digits
// gives 0.
int AttrAsInt(const buzz::XmlElement* element, const buzz::QName& name, int absent) {
  if (!element->HasAttr(name)) return absent;
  return ParseDecimal(element->GetAttr(name));
}

}  // namespace

PhoneSessionClient::PhoneSessionClient(const buzz::Jid& jid, SessionManager* manager,
                                       std::unique_ptr<MediaEngine> engine)
    : jid_(jid),
      session_manager_(manager),
      channel_manager_(
          std::make_unique<ChannelManager>(manager->worker_thread(), std::move(engine))) {
  // Registered last, so that a session reported by the manager finds the channel manager in place.
  session_manager_->AddClient(buzz::NS_GOOGLE_PHONE, this);
}

// Calls go first, while the channel manager and the registration still exist, so a session that
// ends with its call can still reach OnSessionDestroy. DestroyCall erases the first entry on each
// pass, which ends the loop.
PhoneSessionClient::~PhoneSessionClient() {
  while (!calls_.empty()) DestroyCall(calls_.begin()->second);
  channel_manager_.reset();
  session_manager_->RemoveClient(buzz::NS_GOOGLE_PHONE);
}

Call* PhoneSessionClient::CreateCall() {
  auto* call = new Call(this);
  call->set_no_answer_timeout_ms(no_answer_timeout_ms_);
  // Stored before the signal, so that a handler already finds the call among the client's calls.
  // The client owns it until DestroyCall.
  calls_[call->id()] = call;
  SignalCallCreate(call);
  return call;
}

void PhoneSessionClient::DestroyCall(Call* call) {
  if (call == nullptr) return;
  // The lookup needs the call's id, so the pointer must still be live. Comparing the stored
  // pointer as well keeps out a call that has the same id but is not held here.
  auto it = calls_.find(call->id());
  if (it == calls_.end() || it->second != call) return;
  // Focus is dropped while the call is still alive, since SetFocus disables its channels and
  // passes it to the SignalFocus handlers as the old call.
  if (call == focus_call_) SetFocus(nullptr);
  SignalCallDestroy(call);
  calls_.erase(call->id());
  delete call;
}

void PhoneSessionClient::SetFocus(Call* call) {
  if (call == focus_call_) return;
  Call* old = focus_call_;
  // The old call is disabled before the new one is enabled, so that the two do not compete for
  // sound.
  if (old != nullptr) old->EnableChannels(false);
  focus_call_ = call;
  if (call != nullptr) call->EnableChannels(true);
  SignalFocus(focus_call_, old);
}

Session* PhoneSessionClient::CreateSession(Call* call) {
  Session* session = session_manager_->CreateSession(jid_.ToString(), buzz::NS_GOOGLE_PHONE);
  // Sessions started locally are tied to their call here; OnSessionCreate skips them and handles
  // only those a peer initiated.
  session_calls_[session->id()] = call;
  return session;
}

void PhoneSessionClient::SortByPreference(PhoneSessionDescription* description) {
  // Stability matters for codecs read from a peer: all have preference 0, so they keep the peer's
  // order.
  std::stable_sort(description->codecs().begin(), description->codecs().end(),
                   [](const Codec& a, const Codec& b) { return a.preference > b.preference; });
}

PhoneSessionDescription* PhoneSessionClient::CreateOfferSessionDescription() {
  auto* offer = new PhoneSessionDescription(channel_manager_->media_engine()->GetCodecs());
  SortByPreference(offer);
  return offer;
}

PhoneSessionDescription* PhoneSessionClient::CreateAcceptSessionDescription(
    const SessionDescription* offer) {
  auto* answer = new PhoneSessionDescription();
  // An offer that is null or of another type gives an empty answer, which OnSessionState treats as
  // having no common codec.
  const auto* remote = dynamic_cast<const PhoneSessionDescription*>(offer);
  if (remote != nullptr) {
    MediaEngine* engine = channel_manager_->media_engine();
    for (const Codec& codec : remote->codecs()) {
      // The peer's own entry is copied, not the engine's, and only the payload type has to match.
      // An offer of 103, 0, 8 to an engine listing 0 and 103 is answered with 103, 0.
      if (engine->FindCodec(codec)) answer->AddCodec(codec);
    }
  }
  SortByPreference(answer);
  return answer;
}

void PhoneSessionClient::SetHighQualityAudio(bool high_quality) {
  if (channel_manager_) channel_manager_->SetHighQualityAudio(high_quality);
}

void PhoneSessionClient::OnSessionCreate(Session* session, bool received_initiate) {
  if (!received_initiate) return;
  // Connected before the call's own handler: a refused offer reaches the
  // call already rejected.
  session->SignalState.connect(this, &PhoneSessionClient::OnSessionState);
  Call* call = CreateCall();
  // Mapped before AddSession, so that OnSessionDestroy can find the call if the session ends while
  // it is being added.
  session_calls_[session->id()] = call;
  call->AddSession(session);
}

void PhoneSessionClient::OnSessionState(Session* session, Session::State state) {
  if (state != Session::STATE_RECEIVEDINITIATE) return;
  if (incoming_calls_disabled_ && incoming_calls_disabled_()) {
    talk_base::Trace(talk_base::TraceLevel::kInfo,
                     "incoming call from " + session->remote_name() + " refused: calls disabled");
    session->Reject();
    return;
  }
  // Built only to see whether a codec is shared, then discarded when this handler returns.
  std::unique_ptr<PhoneSessionDescription> answer(
      CreateAcceptSessionDescription(session->remote_description()));
  if (answer->codecs().empty()) {
    talk_base::Trace(talk_base::TraceLevel::kInfo,
                     "incoming call from " + session->remote_name() + " refused: no common codec");
    session->Reject();
  }
}

void PhoneSessionClient::OnSessionDestroy(Session* session) {
  auto it = session_calls_.find(session->id());
  if (it == session_calls_.end()) return;
  Call* call = it->second;
  // Erased before the call is told, so a nested report for the same session finds nothing.
  session_calls_.erase(it);
  call->RemoveSession(session);
}

SessionDescription* PhoneSessionClient::CreateSessionDescription(const buzz::XmlElement* element) {
  auto* description = new PhoneSessionDescription();
  int children = 0;
  for (const buzz::XmlElement* child = element->FirstNamed(buzz::QN_PHONE_PAYLOADTYPE);
       child != nullptr; child = child->NextNamed(buzz::QN_PHONE_PAYLOADTYPE)) {
    // Counted before the id check: entries without an id are skipped but still rule out the
    // fallback below. A description holding only such entries therefore yields an empty list.
    ++children;
    if (!child->HasAttr(buzz::QN_PHONE_PAYLOADTYPE_ID)) continue;
    Codec codec;
    codec.id = ParseDecimal(child->GetAttr(buzz::QN_PHONE_PAYLOADTYPE_ID));
    codec.name = child->GetAttr(buzz::QN_PHONE_PAYLOADTYPE_NAME);
    codec.clockrate = AttrAsInt(child, buzz::QN_PHONE_PAYLOADTYPE_CLOCKRATE, 0);
    codec.bitrate = AttrAsInt(child, buzz::QN_PHONE_PAYLOADTYPE_BITRATE, 0);
    codec.channels = AttrAsInt(child, buzz::QN_PHONE_PAYLOADTYPE_CHANNELS, 1);
    codec.preference = 0;
    description->AddCodec(codec);
  }
  // In the fallback pair, preferences 1 and 0 keep ISAC ahead of PCMU when an answer is sorted.
  if (children == 0) {
    // A peer that names no codec speaks the older dialect.
    description->AddCodec(Codec(103, "ISAC", 16000, -1, 1, 1));
    description->AddCodec(Codec(0, "PCMU", 8000, 64000, 1, 0));
  }
  return description;
}

// The codec order carries the ranking, because the preference field is not written. An
// unrecognised or null description gives an element without payload types.
buzz::XmlElement* PhoneSessionClient::WriteSessionDescription(
    const SessionDescription* description) {
  auto* element = new buzz::XmlElement(buzz::QN_PHONE_DESCRIPTION, true);
  const auto* phone = dynamic_cast<const PhoneSessionDescription*>(description);
  if (phone == nullptr) return element;
  for (const Codec& codec : phone->codecs()) {
    auto* payload = new buzz::XmlElement(buzz::QN_PHONE_PAYLOADTYPE, true);
    payload->AddAttr(buzz::QN_PHONE_PAYLOADTYPE_ID, std::to_string(codec.id));
    payload->AddAttr(buzz::QN_PHONE_PAYLOADTYPE_NAME, codec.name);
    // Values that say nothing are left out, and the reader fills in its defaults: one channel is
    // omitted and reads back as 1, while a bitrate of -1 is omitted and reads back as 0.
    if (codec.clockrate > 0) {
      payload->AddAttr(buzz::QN_PHONE_PAYLOADTYPE_CLOCKRATE, std::to_string(codec.clockrate));
    }
    if (codec.channels > 1) {
      payload->AddAttr(buzz::QN_PHONE_PAYLOADTYPE_CHANNELS, std::to_string(codec.channels));
    }
    if (codec.bitrate > 0) {
      payload->AddAttr(buzz::QN_PHONE_PAYLOADTYPE_BITRATE, std::to_string(codec.bitrate));
    }
    element->AddElement(payload);
  }
  return element;
}

}  // namespace cricket
