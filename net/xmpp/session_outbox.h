// The way out for one session manager's stanzas, which outlives the
// account's XMPP connections: while a stream is open each stanza goes out at
// once; while there is none (the server restarts, the account reconnects)
// the stanzas wait, in order, and go out first when the next stream opens.
// One that the server answers as undeliverable (the peer has not signed in
// again yet) waits again and is tried anew every few seconds, whether it
// went out at once or after waiting; only a session's opening to a peer
// that is not there fails at once. The order is kept per peer: while a
// request to a peer waits, or is unanswered and may be tried again, the
// requests after it to that peer wait behind it; nothing holds up another
// peer, nor an answer to the peer's own request.
// When a session ends, what it still had waiting or unanswered is not sent
// again, but for its last word (its terminate or reject), which still
// reaches a peer that comes back.
// Waiting for the server or for an absent peer is bounded in count and in
// age: past either bound those stanzas are given up and their peers named,
// so that the sessions with them end as the server connection lost instead
// of waiting without end. What merely queues behind a request to a peer
// that answers is not bounded: it goes at the pace of the answers.
#ifndef QUORVANE_NET_XMPP_SESSION_OUTBOX_H_
#define QUORVANE_NET_XMPP_SESSION_OUTBOX_H_

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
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
  // opening sent at once, which is not tried again).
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
    // A session's last word after the session ended: it follows nothing
    // and holds nothing back.
    bool ended = false;
  };

  // A stanza sent that may be tried again, until its task has finished.
  struct Unanswered {
    std::string to;
    // The way out it went by: one that has gone will bring no answer.
    uint64_t way;
    // The session it belongs to (id, initiator).
    std::string session_id;
    std::string initiator;
    // Its session has ended: nothing after it waits for its answer.
    bool ended = false;
    // And it is not the session's last word (terminate or reject), which
    // still reaches a peer that comes back: a refusal does not bring it
    // back.
    bool dropped = false;
    bool last_word = false;
  };

  void OnOutgoingMessage(const buzz::XmlElement* stanza);
  void OnRequestSignaling();
  void OnSessionEnded(const std::string& session_id, const std::string& initiator);
  void OnTaskGone(SessionManagerTask* task);
  bool CanSend() const;
  // |stanza| is a request, and one to the same peer waits or is unanswered
  // on the present way out.
  bool IsHeldFor(const buzz::XmlElement* stanza) const;
  bool IsUnansweredFor(const std::string& to) const;
  // For each waiting stanza, in order: it waits for the server or for an
  // absent peer, and so counts against the bounds.
  std::vector<bool> Counted() const;
  size_t Held() const;
  // |retry|: an answer that the peer is not there makes it wait again.
  void Send(Waiting waiting, bool retry = true);
  // An error answer to a stanza sent as |send|: true when it waits again or
  // is dropped with its session.
  bool Retry(uint64_t send, const buzz::XmlElement* sent, const buzz::XmlElement* error,
             uint64_t sequence, uint32_t since);
  // The task that sent |send| has finished: what waited behind it may go.
  void OnSettled(uint64_t send);
  void Flush();
  // Gives up what waits when it is over a bound; true when it did.
  bool GiveUpIfOverdue();
  void GiveUp();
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
  // Answers come through tasks that may outlive this object.
  std::shared_ptr<SessionOutbox*> self_;
  // Stanzas sent after waiting whose task has not finished.
  std::shared_ptr<int> in_flight_ = std::make_shared<int>(0);
};

}  // namespace cricket

#endif  // QUORVANE_NET_XMPP_SESSION_OUTBOX_H_
