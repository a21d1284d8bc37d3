// The account's controller of voice calls: offers every call action by peer
// JID, and reports each call session's state and which call holds the focus.
// Calls are kept one record per call, so a new call with a peer is not taken
// for the one still ending with that peer. Lives on the account's XMPP thread.
//
// How a call's end is told follows one rule: only a call that was up (taken,
// and its link carried it) is lost; every other end is told unheard, and a
// call that rang here and ended because its caller is gone (its hang-up, its
// own time-out, its going offline, or our ring bound for a caller that can
// no longer reach us) is a missed call, as is one whose callee the caller
// took for gone; a call we placed whose ring the peer's side ended (its
// ring bound, or taking us for gone) was not answered. The terminate names
// why (Session's reasons), so that each side words it from there.
#ifndef QUORVANE_VOICE_CALL_CLIENT_H_
#define QUORVANE_VOICE_CALL_CLIENT_H_

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "net/base/message_queue.h"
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
  // The caller gave up, its time-out ran or it went, before the call was
  // taken here.
  kMissed = 4,
  // No path between the two came up, or the peer answered with an error.
  kNotConnected = 5,
  // The peer, online, left one of the call's messages unanswered.
  kNoResponse = 6,
};

// The line a user reads for |end|; |peer| is the name the peer goes by.
std::string CallEndText(CallEnd end, const std::string& peer);

class CallClient : public talk_base::MessageHandler, public sigslot::has_slots {
 public:
  // |own_jid| is the account's bound JID, the sessions' local name.
  CallClient(const buzz::Jid& own_jid, cricket::SessionManager* session_manager);
  ~CallClient() override;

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
  // |peers| (full JIDs) were seen gone while the account's own connection
  // stayed up (the account decides when, for calls and shares alike: their
  // presence said unavailable and they did not come back within its grace,
  // or the server could not reach them for long). Taken on the next turn of
  // the loop, once the peers' session messages that came in before have
  // been (a hang-up or a decline says more). A call with such a peer that
  // rings, or that was answered and has no link up, ends then, told as the
  // buddy gone offline (one that rang here as missed); one under way ends
  // so once none of the peer's media has come for kPeerGoneSilenceMs and
  // its link no longer answers both ways. Until then it goes on: the peer
  // may have lost only its server connection.
  void EndCallsOfPeersGone(const std::vector<buzz::Jid>& peers);
  // |peer| (a full JID) is seen again: its calls no longer end for its
  // absence. In order with EndCallsOfPeersGone.
  void OnPeerBack(const buzz::Jid& peer);

  // On the scale of a transfer's lost link: a peer seen gone whose media
  // stopped this long is taken for gone.
  static constexpr int kPeerGoneSilenceMs = 8000;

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

  void OnMessage(talk_base::Message* msg) override;

 private:
  struct CallRecord {
    cricket::Call* call;
    // Hung up, rejected or ended by the peer: gone from the user's view,
    // though the call lives on until its session is torn down.
    bool ending = false;
    // Taken: an accept went out or came in.
    bool answered = false;
    // The peer was seen gone and not seen back since.
    bool peer_gone = false;
    // Said once: the peer is gone from the server, the call goes on.
    bool goes_on_told = false;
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
  // Ends the calls |ends| picks, each told as SignalCallLost with |why|,
  // but one whose caller was seen gone while it rang here: that one is
  // missed. Their terminates name |reason| (empty: none).
  void EndCallsLost(const char* why, const char* reason,
                    const std::function<bool(const buzz::Jid&, CallRecord&)>& ends);
  // Ends the calls of peers seen gone whose media stopped; looks again in a
  // while at those that go on.
  void EndCallsOfPeersStillGone();
  // The call is under way, and the peer's media came lately or its link
  // answers both ways (as a muted peer's does).
  static bool PeerStillThere(const CallRecord& record, uint32_t now);
  // The peer's call, not taken yet: it rings here.
  static bool RingsHere(const CallRecord& record);
  // Taken, and |session|'s link carried it: its end is a loss.
  static bool WasUp(const CallRecord& record, const cricket::Session& session);

  const buzz::Jid own_jid_;
  cricket::SessionManager* session_manager_;
  std::unique_ptr<cricket::PhoneSessionClient> phone_client_;
  Records calls_;
  std::function<bool()> incoming_calls_disabled_;
  bool listening_for_destroy_ = false;
};

#endif  // QUORVANE_VOICE_CALL_CLIENT_H_
