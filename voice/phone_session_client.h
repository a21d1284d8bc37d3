// The session client of voice sessions: reads and writes the voice
// description, builds offers and answers from the media engine's codecs,
// makes a call for every session a peer initiates, owns the account's calls
// and the channel manager, and knows which call has the focus.
#ifndef QUORVANE_VOICE_PHONE_SESSION_CLIENT_H_
#define QUORVANE_VOICE_PHONE_SESSION_CLIENT_H_

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <utility>

#include "net/base/sigslot.h"
#include "net/p2p/session.h"
#include "net/p2p/session_client.h"
#include "net/p2p/session_id.h"
#include "net/xmpp/jid.h"
#include "voice/media_engine.h"
#include "voice/call.h"
#include "voice/phone_session_description.h"

namespace cricket {

class ChannelManager;
class SessionManager;

class PhoneSessionClient : public SessionClient, public sigslot::has_slots {
 public:
  // A null |engine| means the account's own media engine.
  PhoneSessionClient(const buzz::Jid& jid, SessionManager* manager,
                     std::unique_ptr<MediaEngine> engine = nullptr);
  ~PhoneSessionClient() override;

  Call* CreateCall();
  void DestroyCall(Call* call);
  void SetFocus(Call* call);
  Call* focus_call() const { return focus_call_; }
  Session* CreateSession(Call* call);

  // The caller owns both.
  PhoneSessionDescription* CreateOfferSessionDescription();
  PhoneSessionDescription* CreateAcceptSessionDescription(const SessionDescription* offer);

  void SetHighQualityAudio(bool high_quality);
  // While |disabled| answers true, every incoming call is rejected before
  // anyone is asked. Asked on this thread at each incoming call.
  void SetIncomingCallsDisabled(std::function<bool()> disabled) {
    incoming_calls_disabled_ = std::move(disabled);
  }
  void SetIncomingCallsDisabled(bool disabled) {
    SetIncomingCallsDisabled([disabled] { return disabled; });
  }
  // For calls made from now on; tests shorten it, the account keeps the
  // default.
  void set_no_answer_timeout_ms(int ms) { no_answer_timeout_ms_ = ms; }

  void OnSessionCreate(Session* session, bool received_initiate) override;
  void OnSessionDestroy(Session* session) override;
  SessionDescription* CreateSessionDescription(const buzz::XmlElement* element) override;
  buzz::XmlElement* WriteSessionDescription(const SessionDescription* description) override;

  const buzz::Jid& jid() const { return jid_; }
  SessionManager* session_manager() const { return session_manager_; }
  ChannelManager* channel_manager() const { return channel_manager_.get(); }
  size_t call_count() const { return calls_.size(); }

  sigslot::signal2<Call*, Call*> SignalFocus;
  sigslot::signal1<Call*> SignalCallCreate;
  sigslot::signal1<Call*> SignalCallDestroy;

 private:
  void OnSessionState(Session* session, Session::State state);
  void SortByPreference(PhoneSessionDescription* description);

  buzz::Jid jid_;
  SessionManager* session_manager_;
  Call* focus_call_ = nullptr;
  std::unique_ptr<ChannelManager> channel_manager_;
  std::map<uint32_t, Call*> calls_;
  std::map<SessionID, Call*> session_calls_;
  std::function<bool()> incoming_calls_disabled_;
  int no_answer_timeout_ms_ = Call::kNoAnswerTimeoutMs;
};

}  // namespace cricket

#endif  // QUORVANE_VOICE_PHONE_SESSION_CLIENT_H_
