// The way out for one session manager's stanzas, which outlives the
// account's XMPP connections: while a stream is open each stanza goes out at
// once; while there is none (the server restarts, the account reconnects)
// the stanzas wait, in order, and go out first when the next stream opens.
// One that the server answers as undeliverable (the peer has not signed in
// again yet) waits again and is tried anew every few seconds, whether it
// went out at once or after waiting; a session's opening to a peer that is
// not there fails at once instead, whether it went out at once or after
// waiting.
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
// a session whose opening never reached its peer sends it no last word.
// When a session ends, what it still had waiting or unanswered is not sent
// again, but for its last word, which still reaches a peer that comes back;
// a last word in flight when our stream drops waits for the next one.
// Waiting is bounded in count and in age. Without a stream, past either
// bound everything waiting is given up and every peer named; with a stream,
// only the peers with something overdue (or with more than the count) are
// given up and named. Their sessions end instead of waiting without end.
#ifndef QUORVANE_NET_XMPP_SESSION_OUTBOX_H_
#define QUORVANE_NET_XMPP_SESSION_OUTBOX_H_

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "net/base/message_queue.h"
#include "net/base/sigslot.h"
#include "net/xmpp/jid.h"
#include "net/xmpp/session_manager_base.h"
#include "net/xmpp/session_send_task.h"
#include "net/xmpp/xml_element.h"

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

  size_t waiting() const { return waiting_.size(); }
  // What waits, and what went out and has no answer yet (but a session's
  // opening, which is not tried again).
  size_t unsettled() const { return waiting_.size() + static_cast<size_t>(*in_flight_); }

  // The waiting stanzas were given up; the peers they were for, each once.
  sigslot::signal1<const std::vector<buzz::Jid>&> SignalGivenUp;

  // Looks again at what waits: sends what is due, gives up what is overdue.
  void OnMessage(talk_base::Message* msg) override;

 private:
  enum { MSG_CHECK = 1 };
  struct Waiting {
    std::unique_ptr<buzz::XmlElement> stanza;
    // The order of emission, kept across a retry.
    uint64_t sequence;
    uint32_t since;
    uint32_t not_before;
    // The server answered that its peer is not there.
    bool refused = false;
    // A session's last word after the session ended.
    bool ended = false;
  };

  // A request sent, until its task has finished.
  struct Unanswered {
    std::string to;
    // The way out it went by: one that has gone will bring no answer.
    uint64_t way = 0;
    // The session it belongs to (id, initiator).
    std::string session_id;
    std::string initiator;
    // Its session's opening, never tried again.
    bool opening = false;
    // Its session has ended.
    bool ended = false;
    // And it is not the session's last word, which still reaches a peer
    // that comes back: a refusal does not bring it back.
    bool dropped = false;
    // A last word keeps a copy: lost with its stream, it waits again.
    std::unique_ptr<buzz::XmlElement> last_word;
    // Its place in the order and its first emission, kept across a retry.
    uint64_t sequence = 0;
    uint32_t since = 0;
  };

  void OnOutgoingMessage(const buzz::XmlElement* stanza);
  void OnRequestSignaling();
  void OnSessionEnded(const std::string& session_id, const std::string& initiator);
  void OnTaskGone(SessionManagerTask* task);
  // The way out has gone: the last words it carried wait for the next.
  void OnWayGone();
  bool CanSend() const;
  // |stanza|, a new one, must wait behind what waits.
  bool IsHeld(const buzz::XmlElement* stanza) const;
  // For each waiting stanza, in order: it waits for the server or for an
  // absent peer, and so counts against the bounds.
  std::vector<bool> Counted() const;
  void Send(Waiting waiting);
  // An error answer to a stanza sent as |send|, or none (null): true when
  // it waits again or is dropped with its session.
  bool Retry(uint64_t send, const buzz::XmlElement* sent, const buzz::XmlElement* error);
  // The task that sent |send| has finished.
  void OnSettled(uint64_t send);
  // Puts |waiting| back in its place among what waits.
  void Requeue(Waiting waiting);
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
  std::deque<Waiting> waiting_;
  uint64_t next_sequence_ = 0;
  // By the number of their sending.
  std::map<uint64_t, Unanswered> unanswered_;
  uint64_t next_send_ = 0;
  uint64_t way_ = 0;
  // Sessions (peer, id, initiator) whose opening never reached the peer:
  // their last word is not sent.
  std::set<std::string> unheard_;
  // Answers come through tasks that may outlive this object.
  std::shared_ptr<SessionOutbox*> self_;
  // Requests sent whose task has not finished, but openings.
  std::shared_ptr<int> in_flight_ = std::make_shared<int>(0);
};

}  // namespace cricket

#endif  // QUORVANE_NET_XMPP_SESSION_OUTBOX_H_
