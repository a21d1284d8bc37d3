// The account's controller of voice calls: offers every call action by peer
// JID, and reports each call session's state and which call holds the focus.
// Calls are kept one record per call, so a new call with a peer is not taken
// for the one still ending with that peer. Lives on the account's XMPP thread.
#ifndef QUORVANE_VOICE_CALL_CLIENT_H_
#define QUORVANE_VOICE_CALL_CLIENT_H_

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "net/base/sigslot.h"
#include "net/p2p/session.h"
#include "net/xmpp/jid.h"
#include "voice/media_engine.h"

namespace cricket {
class Call;
class PhoneSessionClient;
class SessionManager;
}  // namespace cricket

// How a call ended that was never heard: what each side is told. A call
// that was up and went is told as lost (SignalCallLost) instead.
enum class CallEnd : int {
  // The peer turned the call down.
  kDeclinedByPeer = 1,
  // The user turned the call down here.
  kDeclinedHere = 2,
  // Nobody took the call within the no-answer time-out.
  kNotAnswered = 3,
  // The caller gave up (or its time-out ran) before the call was taken here.
  kMissed = 4,
  // No path between the two came up, or the peer answered with an error.
  kNotConnected = 5,
  // The peer, online, left one of the call's messages unanswered.
  kNoResponse = 6,
};

// The line a user reads for |end|; |peer| is the name the peer goes by.
std::string CallEndText(CallEnd end, const std::string& peer);

class CallClient : public sigslot::has_slots {
 public:
  // |own_jid| is the account's bound JID, the sessions' local name.
  CallClient(const buzz::Jid& own_jid, cricket::SessionManager* session_manager);
  virtual ~CallClient();

  // Must run before any call action. A null |engine| means the account's
  // own media engine.
  void InitPhone(std::unique_ptr<cricket::MediaEngine> engine = nullptr);

  void MakeCallTo(const buzz::Jid& peer);
  void AcceptCall(const buzz::Jid& peer);
  void RejectCall(const buzz::Jid& peer);
  void TerminateCall(const buzz::Jid& peer);
  void MuteCall(const buzz::Jid& peer, bool mute);
  void SetHighQualityAudio(bool high_quality);
  // "Disable incoming call": every incoming call is rejected without a
  // prompt while it is on. The query form follows a setting that changes;
  // it is asked on this thread. Kept across InitPhone.
  void SetIncomingCallsDisabled(bool disabled);
  void SetIncomingCallsDisabled(std::function<bool()> disabled);
  // The account's server connection is lost for good: the calls with
  // |peers| (full JIDs; all calls when empty) end, each told as
  // SignalCallLost.
  void EndCallsOnServerLoss(const std::vector<buzz::Jid>& peers);
  // The server could not reach |peers| (full JIDs) for long while the
  // account's own connection stayed up: their calls end, each told as the
  // buddy gone offline. A call whose link still carries the peer's media is
  // left to the link's own time-out: the peer is there, only its server
  // connection is not.
  void EndCallsOfPeersGone(const std::vector<buzz::Jid>& peers);

  // Why a call that was up ended without either user hanging up; the
  // texts end "The call with NAME ended: ".
  static constexpr char kConnectionLost[] = "the call's connection was lost";
  static constexpr char kServerConnectionLost[] = "the server connection was lost";
  static constexpr char kPeerSilent[] = "the buddy did not respond";
  static constexpr char kPeerOffline[] = "the buddy went offline";
  // The terminate reason that tells the peer the connection was lost.
  static constexpr char kReasonConnectivity[] = "connectivity-error";

  cricket::PhoneSessionClient* phone_client() const { return phone_client_.get(); }
  // The call of |peer| (full JID): the one not ending, else the latest one
  // still ending, else null.
  cricket::Call* FindCall(const buzz::Jid& peer) const;
  size_t call_count() const { return calls_.size(); }

  sigslot::signal2<const buzz::Jid&, cricket::Session::State> SignalCallState;
  // The call with the peer ended before it was ever heard, and how: turned
  // down, not answered, missed. Its end follows as a state.
  sigslot::signal2<const buzz::Jid&, CallEnd> SignalCallEnd;
  // The call with the peer failed to connect (no path between the two, or
  // the peer answered with an error), on whichever side found it first and
  // on the other as it hears of it; its end follows as a state.
  sigslot::signal1<const buzz::Jid&> SignalCallNotConnected;
  // The call is up without sound on at least one side; the text says why.
  sigslot::signal2<const buzz::Jid&, const std::string&> SignalCallWithoutSound;
  // The call with the peer, which was up, ended for the reason given (one
  // of the texts above) on this side or the peer's; its end follows as a
  // state.
  sigslot::signal2<const buzz::Jid&, const std::string&> SignalCallLost;
  // The call that now has the focus, then the one that had it.
  sigslot::signal2<const buzz::Jid*, const buzz::Jid*> SignalFocusChange;

 private:
  struct CallRecord {
    cricket::Call* call;
    // Hung up, rejected or ended by the peer: gone from the user's view,
    // though the call lives on until its session is torn down.
    bool ending = false;
    // Taken: an accept went out or came in.
    bool answered = false;
  };
  using Records = std::multimap<buzz::Jid, CallRecord>;

  // The first record not ending, in JID order, whose JID is bare-equal to |peer|.
  CallRecord* FindRecordByBareJid(const buzz::Jid& peer);
  CallRecord* FindRecordByJid(const buzz::Jid& peer);
  Records::iterator FindRecordOf(cricket::Call* call);
  void AddRecord(const buzz::Jid& peer, cricket::Call* call);
  void ListenForCallDestroy();

  void OnCallCreate(cricket::Call* call);
  void OnCallDestroy(cricket::Call* call);
  void OnSessionState(cricket::Call* call, cricket::Session* session,
                      cricket::Session::State state);
  void OnSessionError(cricket::Call* call, cricket::Session* session,
                      cricket::Session::Error error);
  void OnMediaError(cricket::Call* call, cricket::Session* session, const std::string& text);
  void OnTerminateReason(cricket::Call* call, cricket::Session* session, const std::string& reason);
  void OnNoAnswer(cricket::Call* call);
  // Tells of |end| once, for a call not ending already, and marks it ending.
  void EndUnheard(CallRecord* record, const buzz::Jid& peer, CallEnd end);
  void OnFocus(cricket::Call* now, cricket::Call* before);
  // Ends the calls with |peers| (all when empty) but those |spared| keeps,
  // each told as SignalCallLost with |why|.
  void EndCallsLost(const std::vector<buzz::Jid>& peers, const char* why,
                    const std::function<bool(const cricket::Call&)>& spared);

  const buzz::Jid own_jid_;
  cricket::SessionManager* session_manager_;
  std::unique_ptr<cricket::PhoneSessionClient> phone_client_;
  Records calls_;
  std::function<bool()> incoming_calls_disabled_;
  bool listening_for_destroy_ = false;
};

#endif  // QUORVANE_VOICE_CALL_CLIENT_H_
