// The way out for one session manager's stanzas, which outlives the
// account's XMPP connections: while a stream is open each stanza goes out at
// once; while there is none (the server restarts, the account reconnects)
// the stanzas wait, in order, and go out first when the next stream opens.
// One that the server answers as undeliverable (the peer has not signed in
// again yet) waits again and is tried anew every few seconds, whether it
// went out at once or after waiting; a session's opening to a peer that is
// not there fails at once instead, whether it went out at once or after
// waiting, unless it is a copy sent again after a drop: the peer may have
// heard the first copy and be between two connections of its own, so that
// copy waits and is tried anew as the others are.
// Order: the server hands one sender's stanzas to one peer in the order it
// took them, so a stanza is held back only where it would otherwise pass
// one that is sent twice. A request waits behind an earlier stanza of its
// own session while that one waits (for our stream, or for its retry after
// the peer was not there), and goes right after it. Nothing waits behind a
// request that is merely unanswered, nor behind another session's stanzas,
// nor does an answer to a peer's request wait at all. The accepted cost: a
// stanza that goes out in the instant between the server's refusal of an
// earlier one of its session and that refusal reaching us overtakes it.
// Across sessions, a new session's opening to a peer goes after that
// peer's waiting last word (terminate or reject) of an earlier session, and
// a session whose opening never reached its peer sends it no last word; one
// whose opening may have reached it keeps its last word, also when that
// opening is given up.
// A stream that drops takes no request with it: every request it carried
// that has no answer yet waits again, in its place, and goes first on the
// next stream. The first copy may have reached the peer, so an error answer
// to a copy sent again is not told to its session. The same holds for the
// peer's stream (PeerStreamLost): what was on its way to the peer when its
// own connection dropped goes again at once, and waits for it as for a peer
// that is not there.
// A stanza the server closes our stream on (one over its size limit, or
// against another of its rules) would do so again on every stream it is
// sent first on, and take the account's chats, calls and presence with it
// each time. So a stream that the server closes with a stream error about
// what it read from us (policy-violation, not-well-formed and their like;
// not a lost connection, nor a server going down or another sign-in
// replacing ours) makes each request it carried unanswered a suspect. The
// suspects go again first on the next stream, one at a time, each alone
// in flight among our requests: what else waits, and what comes
// meanwhile, goes once it is answered, which clears it. A suspect that was
// alone in flight when the server closed a stream so again is what it
// refused: given up, and its session told that the server would not carry
// it (a policy-violation of our own making), so that it ends saying so.
// Every other drop leaves what it carried to go again as above.
// When a session ends, what it still had waiting or unanswered is not sent
// again, but for its last word, which still reaches a peer that comes back:
// as soon as the peer is seen available, or says something of the session,
// whose answer is that word again (which goes then in place of the one
// waiting, not beside it).
// Waiting is bounded in count and in age. Without a stream, past either
// bound everything waiting is given up and every peer named; with a stream,
// only the peers with something overdue (or with more than the count) are
// given up and named. Their sessions end instead of waiting without end.
// What each stanza is to its session (opening, last word, other, and which
// session) comes with it from the session manager: the outbox keeps only
// order and waiting, and reads no session message.
// Work: what one stanza costs does not grow with the stanzas in flight (a
// peer's burst of requests leaves one answer in flight for each until its
// task ends). A stanza that nothing waiting holds back goes at once, found
// so through the waiting requests counted by key; the walks look only at
// what waits, which the bounds keep small; a session's end finds its own
// stanzas by its name.
#ifndef QUORVANE_NET_XMPP_SESSION_OUTBOX_H_
#define QUORVANE_NET_XMPP_SESSION_OUTBOX_H_

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "net/base/message_queue.h"
#include "net/base/sigslot.h"
#include "net/xmpp/jid.h"
#include "net/xmpp/session_manager_base.h"
#include "net/xmpp/session_send_task.h"
#include "net/xmpp/xml_element.h"
#include "net/xmpp/xmpp_engine.h"

namespace buzz {
class XmppClient;
}

namespace cricket {

class SessionManagerTask;

class SessionOutbox : public talk_base::MessageHandler, public sigslot::has_slots {
 public:
  // The bounds of waiting: a session's last words (a hang-up, a share's
  // closing messages) and its candidates are a few stanzas; a server back
  // within the account's first reconnect attempts is well inside the age.
  static constexpr size_t kMaxWaiting = 100;
  static constexpr int32_t kMaxWaitMs = 90000;
  // The pause before a stanza the peer could not take yet goes again.
  static constexpr int32_t kRetryMs = 2000;

  // Sends one stanza; |hook| hears first of its failure.
  using Sender =
      std::function<void(const buzz::XmlElement* stanza, SessionSendTask::FailureHook hook)>;

  // Signalling thread, which is the calling one. Takes every stanza
  // |manager| emits from now on. |clock| gives millisecond ticks (tests
  // drive it).
  explicit SessionOutbox(SessionManagerBase* manager, std::function<uint32_t()> clock = nullptr);
  ~SessionOutbox() override;
  SessionOutbox(const SessionOutbox&) = delete;
  SessionOutbox& operator=(const SessionOutbox&) = delete;

  // The stream of |xmpp| is open: a task on it carries the manager's
  // stanzas both ways from now on, and what waited goes out first, in
  // order. The task belongs to the client's task tree and goes with it.
  void Attach(buzz::XmppClient* xmpp);
  // The same with any way out (tests); empty: none until the next attach.
  void AttachSender(Sender sender);

  // |peer| (a full JID) was seen to lose its own stream: the requests to
  // it that have no answer yet may have gone down with that stream, and go
  // again.
  void PeerStreamLost(const buzz::Jid& peer);
  // |peer| (a full JID) was seen available: what waits for it to be there
  // goes now, not at its next try.
  void PeerAvailable(const buzz::Jid& peer);

  size_t waiting() const;
  // What waits, and what went out and has no answer yet (but a session's
  // opening in flight: its session waits for the peer's answer itself).
  size_t unsettled() const;

  // The records looked at one by one so far, by every walk: the outbox's
  // work, which tests and benchmarks hold against the stanzas it took.
  uint64_t records_visited() const { return visited_; }

  // The waiting stanzas were given up; the peers they were for, each once.
  sigslot::signal1<const std::vector<buzz::Jid>&> SignalGivenUp;

  // Looks again at what waits: sends what is due, gives up what is overdue.
  void OnMessage(talk_base::Message* msg) override;

 private:
  enum { MSG_CHECK = 1, MSG_REFUSED = 2 };

  // One stanza from its emission until it needs nothing more of us.
  struct Record {
    enum class State {
      kForStream,  // waits for our stream (or behind an earlier one)
      kForRetry,   // waits for its retry: the peer was not there
      kInFlight,   // went out, and its task has not finished
    };
    // Shared with a send under way: an answer heard while sending may
    // change the record.
    std::shared_ptr<const buzz::XmlElement> stanza;
    std::string peer;
    // The peer and the session whose order it keeps; for a stanza of no
    // session, its peer alone.
    std::string key;
    // Its session (id and initiator), to end with it.
    std::string session;
    OutgoingStanza::Kind kind = OutgoingStanza::Kind::kOther;
    // A request (a set): it is answered.
    bool request = false;
    State state = State::kForStream;
    // Its first emission: its age.
    uint32_t since = 0;
    // When its retry is due.
    uint32_t not_before = 0;
    // While in flight: which sending, and by which way out.
    uint64_t sending = 0;
    uint64_t way = 0;
    // A copy went out on a stream that dropped before its answer: it may
    // have reached the peer.
    bool perhaps_heard = false;
    // Its session has ended (only a last word is kept for that).
    bool ended = false;
    // The server closed our stream with a fault while this was unanswered
    // on it: it goes again alone.
    bool suspect = false;
  };

  // Found by sequence; nothing walks them in order but what waits.
  using Records = std::unordered_map<uint64_t, Record>;

  // The one rule of holding, asked of each waiting stanza in the order of
  // emission through one walk: it goes now, it stays behind an earlier one
  // that stays, or its retry is not due yet.
  enum class Verdict { kGoes, kBehind, kNotYet };
  struct Walk {
    uint32_t now;
    // The keys held so far, and the peers with a held last word.
    std::set<std::string> keys;
    std::set<std::string> last_words;
  };
  static Verdict Ask(const Record& record, Walk* walk);
  // Whether a new stanza may have to wait behind one that waits already
  // (the walk's answer for it, but for a retry that has just fallen due).
  bool MayBeHeld(const Record& record) const;

  // Every change of a record goes through these three, which keep the
  // indexes below in step with it.
  void Add(uint64_t sequence, Record record);
  void SetState(uint64_t sequence, Record* record, Record::State state);
  Records::iterator Erase(Records::iterator it);
  // Counts |record| in (|delta| 1) or out of (-1) the indexes of its state.
  void Index(uint64_t sequence, const Record& record, int delta);

  void OnOutgoingMessage(const buzz::XmlElement* stanza, const OutgoingStanza& what);
  void OnRequestSignaling();
  void OnSessionEnded(const std::string& session_id, const std::string& initiator);
  void OnTaskGone(SessionManagerTask* task);
  // The client of the attached stream changed state: a close may be the
  // server's refusal of what we sent.
  void OnStreamState(buzz::XmppEngine::State state);
  // The server closed our stream over something we sent: the requests in
  // flight on it are suspects, and a suspect in flight alone is given up.
  void OnClosedOverOurs();
  // Tells the sessions of what was given up that the server refused it.
  void TellRefused();
  // Whether requests wait for the suspects: one is in flight alone, or
  // some wait to be.
  bool Probing() const { return probing_ || suspects_ != 0; }
  // Clears |record|'s suspicion: the server carried it.
  void Clear(uint64_t sequence, Record* record);
  // The way out has gone: what it carried waits for the next.
  void OnWayGone();
  bool CanSend() const;
  // A record in flight by |sending|, or null.
  Record* InFlight(uint64_t sequence, uint64_t sending);
  // A copy of |record|, a last word, waits to go to its peer: it goes now
  // (or first on our next stream) in place of |record|. False when none
  // waits.
  bool SendWaitingLastWordNow(const Record& record);
  // Puts a record lost with a stream (ours, else the peer's) back to wait,
  // or forgets it when nobody wants it sent again.
  void BackToWaiting(Records::iterator it, bool ours = true);
  // Waiting stanzas that count against the bounds, by their sequence:
  // without a stream all, with one those to a peer that is not there.
  std::set<uint64_t> Counted() const;
  void Send(uint64_t sequence);
  // An error answer to a sending, or none (null): true when it waits
  // again or nobody is to hear of it.
  bool OnFailure(uint64_t sequence, uint64_t sending, const buzz::XmlElement* sent,
                 const buzz::XmlElement* error);
  // The task of a sending has finished.
  void OnSettled(uint64_t sequence, uint64_t sending);
  void Flush();
  // Gives up what is over a bound; true when it did.
  bool GiveUpIfOverdue();
  // Gives up the counted stanzas to |peers|, or all counted when empty.
  void GiveUp(const std::set<std::string>& peers);
  void ScheduleCheck();

  SessionManagerBase* manager_;
  std::function<uint32_t()> clock_;
  Sender sender_;
  SessionManagerTask* task_ = nullptr;
  // By their sequence, the order of emission.
  Records records_;
  // The records not in flight, by the order of emission.
  std::set<uint64_t> waiting_;
  // Of the waiting requests: how many have each key, and how many last
  // words each peer has.
  std::map<std::string, size_t> waiting_keys_;
  std::map<std::string, size_t> waiting_last_words_;
  // The records of each session.
  std::map<std::string, std::unordered_set<uint64_t>> by_session_;
  size_t openings_in_flight_ = 0;
  // The attached stream's client, for the stream error of its close.
  buzz::XmppClient* xmpp_ = nullptr;
  // The records marked suspect; the one in flight alone, if any.
  size_t suspects_ = 0;
  bool probing_ = false;
  uint64_t probe_ = 0;
  // Given up as refused by the server; their sessions have yet to hear.
  std::vector<std::shared_ptr<const buzz::XmlElement>> refused_;
  mutable uint64_t visited_ = 0;
  uint64_t next_sequence_ = 0;
  uint64_t next_sending_ = 0;
  uint64_t way_ = 0;
  // Sessions (with their peer) whose opening never reached the peer: their
  // last word is not sent.
  std::set<std::pair<std::string, std::string>> unheard_;
  // Answers come through tasks that may outlive this object.
  std::shared_ptr<SessionOutbox*> self_;
};

}  // namespace cricket

#endif  // QUORVANE_NET_XMPP_SESSION_OUTBOX_H_
