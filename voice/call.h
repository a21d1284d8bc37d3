// One voice call: the sessions that carry it (in practice one, to one peer),
// a voice channel per session, the no-answer bound of a call that rings (on
// either side), the call-wide mute, and relays of what happens to its
// sessions.
#ifndef QUORVANE_VOICE_CALL_H_
#define QUORVANE_VOICE_CALL_H_

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "net/base/message_queue.h"
#include "net/base/thread.h"
#include "net/base/sigslot.h"
#include "net/p2p/session.h"
#include "net/p2p/session_id.h"
#include "net/xmpp/jid.h"
#include "net/xmpp/xml_element.h"
#include "voice/media_engine.h"

namespace cricket {

class PhoneSessionClient;
class VoiceChannel;

class Call : public talk_base::MessageHandler, public sigslot::has_slots {
 public:
  // An outgoing call nobody answers ends after this long.
  static constexpr int kNoAnswerTimeoutMs = 20000;
  // An incoming call rings this much longer than its caller's bound: the
  // caller's own end, on its way through the servers, is what ends it
  // here, unless the caller can no longer reach us to say so.
  static constexpr int kRingMarginMs = 5000;

  explicit Call(PhoneSessionClient* client);
  ~Call() override;

  uint32_t id() const { return id_; }
  const std::vector<Session*>& sessions() const { return sessions_; }
  bool muted() const { return muted_; }
  // When the peer's media last reached any of the call's sessions
  // (talk_base::Time()), or nothing while none has.
  std::optional<uint32_t> LastMediaReceived() const;

  // Sends the initiate with an offer of our codecs and arms the no-answer
  // time-out. |extra| may be null.
  Session* InitiateSession(const buzz::Jid& to, const std::vector<buzz::XmlElement*>* extra);
  void AcceptSession(Session* session);
  void RejectSession(Session* session);
  void TerminateSession(Session* session);
  void Terminate();
  // Terminate naming why (Session::TerminateWithReason).
  void TerminateWithReason(const std::string& reason);
  void Mute(bool mute);
  void EnableChannels(bool enable);
  void AddSession(Session* session);
  void RemoveSession(Session* session);

  // Before InitiateSession, or before an incoming session rings.
  void set_no_answer_timeout_ms(int ms) { no_answer_timeout_ms_ = ms; }

  sigslot::signal1<Call*> SignalNoAnswer;
  sigslot::signal2<Call*, Session*> SignalAddSession;
  sigslot::signal2<Call*, Session*> SignalRemoveSession;
  sigslot::signal3<Call*, Session*, Session::State> SignalSessionState;
  sigslot::signal3<Call*, Session*, Session::Error> SignalSessionError;
  sigslot::signal3<Call*, Session*, const std::string&> SignalTerminateReason;
  sigslot::signal3<Call*, Session*, const MediaInfo&> SignalMediaMonitor;
  // A session's audio device could not be opened; the text is for the user.
  sigslot::signal3<Call*, Session*, const std::string&> SignalMediaError;
  // Declared for listeners of the session's paths and sound levels; no
  // monitor raises them yet.
  sigslot::signal3<Call*, Session*, const std::vector<ConnectionInfo>&> SignalConnectionMonitor;
  sigslot::signal3<Call*, Session*, const AudioInfo&> SignalAudioMonitor;

  void OnMessage(talk_base::Message* msg) override;

 private:
  bool HasSession(Session* session) const;
  talk_base::Thread* signaling_thread() const;
  void ArmNoAnswerTimeout(int ms);
  void ClearNoAnswerTimeout();

  void OnSessionState(Session* session, Session::State state);
  void OnSessionError(Session* session, Session::Error error);
  void OnTerminateReason(Session* session, const std::string& reason);
  void OnMediaMonitor(VoiceChannel* channel, const MediaInfo& info);
  void OnMediaError(VoiceChannel* channel, const std::string& text);

  uint32_t id_;
  PhoneSessionClient* client_;
  std::vector<Session*> sessions_;
  std::map<SessionID, VoiceChannel*> voice_channels_;
  bool muted_ = false;
  int no_answer_timeout_ms_ = kNoAnswerTimeoutMs;
};

}  // namespace cricket

#endif  // QUORVANE_VOICE_CALL_H_
