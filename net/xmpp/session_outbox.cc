// Session stanzas kept across a lost server connection.
#include "net/xmpp/session_outbox.h"

#include <algorithm>
#include <utility>

#include "net/base/logging.h"
#include "net/base/thread.h"
#include "net/base/time.h"
#include "net/xmpp/constants.h"
#include "net/xmpp/session_manager_task.h"
#include "net/xmpp/xmpp_client.h"

namespace cricket {

namespace {

// The server could not hand the stanza to the peer's address now: the peer
// is between two connections of its own.
bool PeerNotThere(const buzz::XmlElement* error) {
  if (error == nullptr) return false;
  const buzz::XmlElement* detail = error->FirstNamed(buzz::QN_ERROR);
  return detail != nullptr &&
         (detail->FirstNamed(buzz::QN_STANZA_SERVICE_UNAVAILABLE) != nullptr ||
          detail->FirstNamed(buzz::QN_STANZA_RECIPIENT_UNAVAILABLE) != nullptr);
}

// Only a set is answered; the rest is done once it is out.
bool IsAnswered(const buzz::XmlElement* stanza) {
  return stanza->GetAttr(buzz::QN_TYPE) == buzz::STR_SET;
}

const std::string& SessionType(const buzz::XmlElement* stanza) {
  const buzz::XmlElement* session = stanza->FirstNamed(buzz::QN_SESSION);
  return session != nullptr ? session->GetAttr(buzz::QN_TYPE) : buzz::STR_EMPTY;
}

bool IsInitiate(const buzz::XmlElement* stanza) {
  return IsAnswered(stanza) && SessionType(stanza) == "initiate";
}

// A session's terminate or reject: a peer coming back still wants to hear
// that the session is over.
bool IsLastWord(const buzz::XmlElement* stanza) {
  if (!IsAnswered(stanza)) return false;
  const std::string& type = SessionType(stanza);
  return type == "terminate" || type == "reject";
}

// The peer and session a stanza speaks for: its order is kept among those
// with the same key. A request without a session is one of its own per peer.
std::string KeyOf(const buzz::XmlElement* stanza) {
  std::string key = stanza->GetAttr(buzz::QN_TO);
  if (const buzz::XmlElement* session = stanza->FirstNamed(buzz::QN_SESSION)) {
    key += '\n' + session->GetAttr(buzz::QN_ID) + '\n' + session->GetAttr(buzz::QN_INITIATOR);
  }
  return key;
}

bool OfSession(const buzz::XmlElement* stanza, const std::string& session_id,
               const std::string& initiator) {
  const buzz::XmlElement* session = stanza->FirstNamed(buzz::QN_SESSION);
  return session != nullptr && session->GetAttr(buzz::QN_ID) == session_id &&
         session->GetAttr(buzz::QN_INITIATOR) == initiator;
}

// "ID (TYPE) to PEER" for a trace: which of a session's messages it was.
std::string Describe(const buzz::XmlElement* stanza) {
  std::string text = stanza->GetAttr(buzz::QN_ID);
  if (stanza->FirstNamed(buzz::QN_SESSION) != nullptr) text += " (" + SessionType(stanza) + ")";
  return text + " to " + stanza->GetAttr(buzz::QN_TO);
}

// Walks what waits in order and tells which may go now: a request waits
// behind an earlier waiting one of its key, an opening behind its peer's
// waiting last word, and a refused one until its retry is due.
class Holds {
 public:
  explicit Holds(uint32_t now) : now_(now) {}
  bool Hold(const buzz::XmlElement* stanza, uint32_t not_before) {
    if (!IsAnswered(stanza)) return false;
    const std::string key = KeyOf(stanza);
    const bool hold = keys_.count(key) != 0 ||
                      (IsInitiate(stanza) && last_words_.count(stanza->GetAttr(buzz::QN_TO))) ||
                      talk_base::TimeDiff(now_, not_before) < 0;
    if (hold) {
      keys_.insert(key);
      if (IsLastWord(stanza)) last_words_.insert(stanza->GetAttr(buzz::QN_TO));
    }
    return hold;
  }
  // Holds only for what is already held (not for time).
  bool Behind(const buzz::XmlElement* stanza) const {
    return IsAnswered(stanza) &&
           (keys_.count(KeyOf(stanza)) != 0 ||
            (IsInitiate(stanza) && last_words_.count(stanza->GetAttr(buzz::QN_TO)) != 0));
  }

 private:
  uint32_t now_;
  std::set<std::string> keys_;
  std::set<std::string> last_words_;
};

}  // namespace

SessionOutbox::SessionOutbox(SessionManagerBase* manager, std::function<uint32_t()> clock)
    : manager_(manager),
      clock_(clock ? std::move(clock) : [] { return talk_base::Time(); }),
      self_(std::make_shared<SessionOutbox*>(this)) {
  manager_->SignalOutgoingMessage.connect(this, &SessionOutbox::OnOutgoingMessage);
  manager_->SignalRequestSignaling.connect(this, &SessionOutbox::OnRequestSignaling);
  manager_->SignalSessionEnded.connect(this, &SessionOutbox::OnSessionEnded);
}

SessionOutbox::~SessionOutbox() {
  *self_ = nullptr;
  if (task_) task_->SignalGone.disconnect(this);
  talk_base::Thread::Current()->Clear(this);
}

void SessionOutbox::Attach(buzz::XmppClient* xmpp) {
  if (task_) task_->SignalGone.disconnect(this);
  task_ = nullptr;
  if (!xmpp) {
    AttachSender(nullptr);
    return;
  }
  OnWayGone();
  auto* task = new SessionManagerTask(xmpp, manager_);
  task->SignalGone.connect(this, &SessionOutbox::OnTaskGone);
  task->Start();
  task_ = task;
  AttachSender([task](const buzz::XmlElement* stanza, SessionSendTask::FailureHook hook) {
    task->SendWatched(stanza, std::move(hook));
  });
}

void SessionOutbox::AttachSender(Sender sender) {
  if (!sender) OnWayGone();
  sender_ = std::move(sender);
  if (sender_) {
    Flush();
  } else {
    ScheduleCheck();
  }
}

void SessionOutbox::OnTaskGone(SessionManagerTask* task) {
  if (task != task_) return;
  task_ = nullptr;
  sender_ = nullptr;
  OnWayGone();
  ScheduleCheck();
}

void SessionOutbox::OnWayGone() {
  ++way_;
  // A last word the server may never have taken goes again on the next
  // stream; a peer that hears it twice answers the second as for no known
  // session, which harms nothing.
  const uint32_t now = clock_();
  for (auto it = unanswered_.begin(); it != unanswered_.end();) {
    if (it->second.way == way_ || !it->second.last_word) {
      ++it;
      continue;
    }
    talk_base::Trace(talk_base::TraceLevel::kInfo,
                     "session stanza " + Describe(it->second.last_word.get()) +
                         ": its stream was lost before an answer, sent again on the next");
    Requeue(Waiting{std::move(it->second.last_word), it->second.sequence, it->second.since, now,
                    true, it->second.ended});
    it = unanswered_.erase(it);
  }
}

bool SessionOutbox::CanSend() const { return sender_ && (!task_ || task_->CanSend()); }

void SessionOutbox::OnOutgoingMessage(const buzz::XmlElement* stanza) {
  const uint32_t now = clock_();
  if (IsLastWord(stanza) && unheard_.count(KeyOf(stanza)) != 0) {
    talk_base::Trace(talk_base::TraceLevel::kInfo,
                     "session stanza " + Describe(stanza) +
                         ": not sent, its session's opening never reached the peer");
    return;
  }
  Waiting waiting{std::make_unique<buzz::XmlElement>(*stanza), next_sequence_++, now, now};
  if (CanSend() && !IsHeld(stanza)) {
    Send(std::move(waiting));
    return;
  }
  // What waited too long goes with its sessions; this one starts afresh.
  GiveUpIfOverdue();
  waiting_.push_back(std::move(waiting));
  if (!GiveUpIfOverdue()) Flush();
}

void SessionOutbox::OnRequestSignaling() {
  // Candidates are welcome at any time: without a stream they wait here.
  manager_->OnSignalingReady();
}

void SessionOutbox::OnSessionEnded(const std::string& session_id, const std::string& initiator) {
  for (auto& [send, unanswered] : unanswered_) {
    if (!unanswered.ended && !unanswered.session_id.empty() &&
        unanswered.session_id == session_id && unanswered.initiator == initiator) {
      unanswered.ended = true;
      unanswered.dropped = !unanswered.last_word;
    }
  }
  // An opening still waiting never left: the peer has nothing to hear, not
  // even the last word.
  bool unheard = std::any_of(waiting_.begin(), waiting_.end(), [&](const Waiting& waiting) {
    return IsInitiate(waiting.stanza.get()) &&
           OfSession(waiting.stanza.get(), session_id, initiator);
  });
  for (auto it = unheard_.begin(); it != unheard_.end();) {
    if (it->ends_with('\n' + session_id + '\n' + initiator)) {
      unheard = true;
      it = unheard_.erase(it);
    } else {
      ++it;
    }
  }
  const size_t before = waiting_.size();
  for (auto it = waiting_.begin(); it != waiting_.end();) {
    const buzz::XmlElement* stanza = it->stanza.get();
    if (!OfSession(stanza, session_id, initiator)) {
      ++it;
    } else if (IsLastWord(stanza) && !unheard) {
      it->ended = true;
      ++it;
    } else {
      it = waiting_.erase(it);
    }
  }
  if (waiting_.size() == before) return;
  talk_base::TraceFormat(talk_base::TraceLevel::kInfo,
                         "session stanzas: %zu dropped, their session has ended",
                         before - waiting_.size());
  // What waited behind them goes now.
  ScheduleCheck();
}

bool SessionOutbox::IsHeld(const buzz::XmlElement* stanza) const {
  if (!IsAnswered(stanza)) return false;
  const std::string key = KeyOf(stanza);
  const std::string& to = stanza->GetAttr(buzz::QN_TO);
  const bool opening = IsInitiate(stanza);
  return std::any_of(waiting_.begin(), waiting_.end(), [&](const Waiting& waiting) {
    const buzz::XmlElement* earlier = waiting.stanza.get();
    return IsAnswered(earlier) && (KeyOf(earlier) == key || (opening && IsLastWord(earlier) &&
                                                             earlier->GetAttr(buzz::QN_TO) == to));
  });
}

std::vector<bool> SessionOutbox::Counted() const {
  std::vector<bool> counted(waiting_.size(), true);
  if (!CanSend()) return counted;
  // A peer is away while the server's refusal of a stanza to it stands.
  std::set<std::string> away;
  for (const Waiting& waiting : waiting_) {
    if (waiting.refused) away.insert(waiting.stanza->GetAttr(buzz::QN_TO));
  }
  for (size_t i = 0; i < waiting_.size(); ++i) {
    counted[i] = away.count(waiting_[i].stanza->GetAttr(buzz::QN_TO)) != 0;
  }
  return counted;
}

void SessionOutbox::Send(Waiting waiting) {
  const buzz::XmlElement* stanza = waiting.stanza.get();
  const bool opening = IsInitiate(stanza);
  const uint64_t send = next_send_++;
  if (IsAnswered(stanza)) {
    Unanswered unanswered;
    unanswered.to = stanza->GetAttr(buzz::QN_TO);
    unanswered.way = way_;
    unanswered.opening = opening;
    unanswered.ended = waiting.ended;
    if (const buzz::XmlElement* session = stanza->FirstNamed(buzz::QN_SESSION)) {
      unanswered.session_id = session->GetAttr(buzz::QN_ID);
      unanswered.initiator = session->GetAttr(buzz::QN_INITIATOR);
    }
    if (IsLastWord(stanza)) unanswered.last_word = std::make_unique<buzz::XmlElement>(*stanza);
    unanswered.sequence = waiting.sequence;
    unanswered.since = waiting.since;
    unanswered_[send] = std::move(unanswered);
  }
  // Tells of the task's end for as long as its hook exists, which is as
  // long as the task that sends it: its end is the answer, whatever it was.
  // An opening is not counted as unsettled: it is never tried again.
  struct InFlight {
    InFlight(std::shared_ptr<int> count, std::weak_ptr<SessionOutbox*> self, uint64_t send)
        : count(std::move(count)), self(std::move(self)), send(send) {
      if (this->count) ++*this->count;
    }
    ~InFlight() {
      if (count) --*count;
      std::shared_ptr<SessionOutbox*> alive = self.lock();
      if (alive && *alive) (*alive)->OnSettled(send);
    }
    std::shared_ptr<int> count;
    std::weak_ptr<SessionOutbox*> self;
    uint64_t send;
  };
  std::weak_ptr<SessionOutbox*> self = self_;
  auto token = std::make_shared<InFlight>(opening ? nullptr : in_flight_, self, send);
  sender_(stanza, [self, send, token](const buzz::XmlElement* sent, const buzz::XmlElement* error) {
    std::shared_ptr<SessionOutbox*> alive = self.lock();
    return alive && *alive && (*alive)->Retry(send, sent, error);
  });
}

void SessionOutbox::OnSettled(uint64_t send) {
  auto it = unanswered_.find(send);
  if (it == unanswered_.end()) return;
  Unanswered settled = std::move(it->second);
  unanswered_.erase(it);
  // A task that ends without an answer while its stream closes leaves its
  // last word unheard, as a lost way out does.
  if (settled.last_word && settled.way == way_ && !CanSend()) {
    Requeue(Waiting{std::move(settled.last_word), settled.sequence, settled.since, clock_(), true,
                    settled.ended});
    ScheduleCheck();
  }
}

bool SessionOutbox::Retry(uint64_t send, const buzz::XmlElement* sent,
                          const buzz::XmlElement* error) {
  auto unanswered = unanswered_.find(send);
  // Put back already when its way out went.
  if (unanswered == unanswered_.end()) return true;
  if (unanswered->second.dropped) {
    // Nobody is left to hear of it.
    talk_base::Trace(talk_base::TraceLevel::kInfo, "session stanza " + Describe(sent) +
                                                       ": not sent again, its session has ended");
    return true;
  }
  if (!PeerNotThere(error)) return false;
  if (unanswered->second.opening) {
    // Never tried again, and the peer never heard of the session.
    unheard_.insert(unanswered->second.to + '\n' + unanswered->second.session_id + '\n' +
                    unanswered->second.initiator);
    return false;
  }
  const uint32_t now = clock_();
  const uint64_t sequence = unanswered->second.sequence;
  const uint32_t since = unanswered->second.since;
  if (talk_base::TimeDiff(now, since) >= kMaxWaitMs) return false;
  talk_base::Trace(talk_base::TraceLevel::kInfo, "session stanza " + Describe(sent) +
                                                     ": the peer is not there, tried again in " +
                                                     std::to_string(kRetryMs / 1000) + " s");
  const bool ended = unanswered->second.ended;
  // The task answered: its end settles nothing more.
  unanswered->second.last_word.reset();
  Requeue(Waiting{std::make_unique<buzz::XmlElement>(*sent), sequence, since,
                  now + static_cast<uint32_t>(kRetryMs), true, ended});
  if (!GiveUpIfOverdue()) ScheduleCheck();
  return true;
}

void SessionOutbox::Requeue(Waiting waiting) {
  // Older than anything still waiting that was emitted after it.
  auto at = std::find_if(waiting_.begin(), waiting_.end(), [&waiting](const Waiting& other) {
    return other.sequence > waiting.sequence;
  });
  waiting_.insert(at, std::move(waiting));
}

void SessionOutbox::Flush() {
  if (!CanSend()) {
    ScheduleCheck();
    return;
  }
  Holds holds(clock_());
  std::vector<Waiting> due;
  for (auto it = waiting_.begin(); it != waiting_.end();) {
    if (holds.Hold(it->stanza.get(), it->not_before)) {
      ++it;
      continue;
    }
    due.push_back(std::move(*it));
    it = waiting_.erase(it);
  }
  // Taken out first: a failure heard while sending puts its stanza back.
  for (Waiting& waiting : due) Send(std::move(waiting));
  ScheduleCheck();
}

bool SessionOutbox::GiveUpIfOverdue() {
  if (waiting_.empty()) return false;
  const uint32_t now = clock_();
  const std::vector<bool> counted = Counted();
  if (!CanSend()) {
    // All of it waits for the server.
    bool overdue =
        static_cast<size_t>(std::count(counted.begin(), counted.end(), true)) > kMaxWaiting;
    for (size_t i = 0; i < waiting_.size() && !overdue; ++i) {
      overdue = talk_base::TimeDiff(now, waiting_[i].since) >= kMaxWaitMs;
    }
    if (overdue) GiveUp({});
    return overdue;
  }
  // Each away peer on its own.
  std::map<std::string, size_t> count;
  std::set<std::string> overdue;
  for (size_t i = 0; i < waiting_.size(); ++i) {
    if (!counted[i]) continue;
    const std::string& to = waiting_[i].stanza->GetAttr(buzz::QN_TO);
    if (++count[to] > kMaxWaiting || talk_base::TimeDiff(now, waiting_[i].since) >= kMaxWaitMs) {
      overdue.insert(to);
    }
  }
  if (overdue.empty()) return false;
  GiveUp(overdue);
  return true;
}

void SessionOutbox::GiveUp(const std::set<std::string>& peers) {
  const std::vector<bool> counts = Counted();
  std::vector<buzz::Jid> named;
  std::deque<Waiting> kept;
  size_t given_up = 0;
  for (size_t i = 0; i < waiting_.size(); ++i) {
    const buzz::XmlElement* stanza = waiting_[i].stanza.get();
    const std::string& to = stanza->GetAttr(buzz::QN_TO);
    if (!counts[i] || (!peers.empty() && peers.count(to) == 0)) {
      kept.push_back(std::move(waiting_[i]));
      continue;
    }
    ++given_up;
    // Its session ends for it; the peer never heard of it.
    if (IsInitiate(stanza)) unheard_.insert(KeyOf(stanza));
    buzz::Jid jid(to);
    if (std::find(named.begin(), named.end(), jid) == named.end()) named.push_back(jid);
  }
  talk_base::TraceFormat(talk_base::TraceLevel::kInfo,
                         "session stanzas: %zu given up without a way to their peers", given_up);
  waiting_ = std::move(kept);
  ScheduleCheck();
  SignalGivenUp(named);
}

void SessionOutbox::ScheduleCheck() {
  talk_base::Thread* thread = talk_base::Thread::Current();
  thread->Clear(this, MSG_CHECK);
  if (waiting_.empty()) return;
  // The next moment something is due: a retry, or the oldest's age limit.
  // A stanza held behind another is not due before it.
  const uint32_t now = clock_();
  const std::vector<bool> counted = Counted();
  int32_t next = kMaxWaitMs;
  for (size_t i = 0; i < waiting_.size(); ++i) {
    if (counted[i]) next = std::min(next, kMaxWaitMs - talk_base::TimeDiff(now, waiting_[i].since));
  }
  if (CanSend()) {
    Holds holds(now);
    for (const Waiting& waiting : waiting_) {
      if (holds.Behind(waiting.stanza.get())) {
        holds.Hold(waiting.stanza.get(), waiting.not_before);
        continue;
      }
      next = std::min(next, talk_base::TimeDiff(waiting.not_before, now));
      holds.Hold(waiting.stanza.get(), waiting.not_before);
    }
  }
  thread->PostDelayed(std::max(next, 0), this, MSG_CHECK);
}

void SessionOutbox::OnMessage(talk_base::Message* msg) {
  if (msg->message_id != MSG_CHECK) return;
  if (!GiveUpIfOverdue()) Flush();
}

}  // namespace cricket
