// Session stanzas kept across a lost server connection.
#include "net/xmpp/session_outbox.h"

#include <algorithm>
#include <set>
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

bool IsInitiate(const buzz::XmlElement* stanza) {
  const buzz::XmlElement* session = stanza->FirstNamed(buzz::QN_SESSION);
  return session != nullptr && session->GetAttr(buzz::QN_TYPE) == "initiate";
}

// Only a set is answered; the rest is done once it is out.
bool IsAnswered(const buzz::XmlElement* stanza) {
  return stanza->GetAttr(buzz::QN_TYPE) == buzz::STR_SET;
}

// The session a stanza speaks for, but for its last word: a peer coming
// back still wants to hear that the session is over.
const buzz::XmlElement* DroppableSession(const buzz::XmlElement* stanza) {
  if (!IsAnswered(stanza)) return nullptr;
  const buzz::XmlElement* session = stanza->FirstNamed(buzz::QN_SESSION);
  if (session == nullptr) return nullptr;
  const std::string& type = session->GetAttr(buzz::QN_TYPE);
  return type == "terminate" || type == "reject" ? nullptr : session;
}

// "ID (TYPE) to PEER" for a trace: which of a session's messages it was.
std::string Describe(const buzz::XmlElement* stanza) {
  std::string text = stanza->GetAttr(buzz::QN_ID);
  if (const buzz::XmlElement* session = stanza->FirstNamed(buzz::QN_SESSION)) {
    text += " (" + session->GetAttr(buzz::QN_TYPE) + ")";
  }
  return text + " to " + stanza->GetAttr(buzz::QN_TO);
}

bool OfSession(const buzz::XmlElement* stanza, const std::string& session_id,
               const std::string& initiator) {
  const buzz::XmlElement* session = DroppableSession(stanza);
  return session != nullptr && session->GetAttr(buzz::QN_ID) == session_id &&
         session->GetAttr(buzz::QN_INITIATOR) == initiator;
}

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
  ++way_;
  if (!xmpp) {
    AttachSender(nullptr);
    return;
  }
  auto* task = new SessionManagerTask(xmpp, manager_);
  task->SignalGone.connect(this, &SessionOutbox::OnTaskGone);
  task->Start();
  task_ = task;
  AttachSender([task](const buzz::XmlElement* stanza, SessionSendTask::FailureHook hook) {
    task->SendWatched(stanza, std::move(hook));
  });
}

void SessionOutbox::AttachSender(Sender sender) {
  if (!sender) ++way_;
  sender_ = std::move(sender);
  if (sender_) {
    Flush();
  } else {
    // What queued behind an answering peer now waits for the server.
    ScheduleCheck();
  }
}

void SessionOutbox::OnTaskGone(SessionManagerTask* task) {
  if (task != task_) return;
  task_ = nullptr;
  sender_ = nullptr;
  ++way_;
  ScheduleCheck();
}

bool SessionOutbox::CanSend() const { return sender_ && (!task_ || task_->CanSend()); }

void SessionOutbox::OnOutgoingMessage(const buzz::XmlElement* stanza) {
  const uint32_t now = clock_();
  if (CanSend() && !IsHeldFor(stanza)) {
    // A peer between two sign-ins of its own cannot take the stanza yet:
    // it waits for the peer as it would for our own stream. A session
    // opened to a peer that is not there is refused at once instead.
    Send(Waiting{std::make_unique<buzz::XmlElement>(*stanza), next_sequence_++, now, now},
         !IsInitiate(stanza));
    return;
  }
  // What waited too long goes with its sessions; this one starts afresh.
  GiveUpIfOverdue();
  waiting_.push_back(
      Waiting{std::make_unique<buzz::XmlElement>(*stanza), next_sequence_++, now, now});
  if (Held() > kMaxWaiting) {
    GiveUp();
    return;
  }
  Flush();
}

void SessionOutbox::OnRequestSignaling() {
  // Candidates are welcome at any time: without a stream they wait here.
  manager_->OnSignalingReady();
}

void SessionOutbox::OnSessionEnded(const std::string& session_id, const std::string& initiator) {
  bool released = false;
  for (auto& [send, unanswered] : unanswered_) {
    if (!unanswered.ended && !unanswered.session_id.empty() &&
        unanswered.session_id == session_id && unanswered.initiator == initiator) {
      unanswered.ended = true;
      unanswered.dropped = !unanswered.last_word;
      released = true;
    }
  }
  for (Waiting& waiting : waiting_) {
    const buzz::XmlElement* session = waiting.stanza->FirstNamed(buzz::QN_SESSION);
    if (session != nullptr && session->GetAttr(buzz::QN_ID) == session_id &&
        session->GetAttr(buzz::QN_INITIATOR) == initiator) {
      waiting.ended = true;
    }
  }
  const size_t before = waiting_.size();
  waiting_.erase(std::remove_if(waiting_.begin(), waiting_.end(),
                                [&](const Waiting& waiting) {
                                  return OfSession(waiting.stanza.get(), session_id, initiator);
                                }),
                 waiting_.end());
  if (waiting_.size() != before) {
    talk_base::TraceFormat(talk_base::TraceLevel::kInfo,
                           "session stanzas: %zu dropped, their session has ended",
                           before - waiting_.size());
    released = true;
  }
  // What waited behind them (the session's own terminate first) goes now,
  // not once the peer has answered or their sending has timed out.
  if (released) ScheduleCheck();
}

bool SessionOutbox::IsHeldFor(const buzz::XmlElement* stanza) const {
  if (!IsAnswered(stanza)) return false;
  const std::string& to = stanza->GetAttr(buzz::QN_TO);
  return IsUnansweredFor(to) ||
         std::any_of(waiting_.begin(), waiting_.end(), [&to](const Waiting& waiting) {
           return !waiting.ended && IsAnswered(waiting.stanza.get()) &&
                  waiting.stanza->GetAttr(buzz::QN_TO) == to;
         });
}

bool SessionOutbox::IsUnansweredFor(const std::string& to) const {
  // One whose session has ended is never sent again, so nothing after it
  // can overtake it.
  return std::any_of(unanswered_.begin(), unanswered_.end(), [&](const auto& entry) {
    return entry.second.way == way_ && !entry.second.ended && entry.second.to == to;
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

size_t SessionOutbox::Held() const {
  const std::vector<bool> counted = Counted();
  return static_cast<size_t>(std::count(counted.begin(), counted.end(), true));
}

void SessionOutbox::Send(Waiting waiting, bool retry) {
  if (!retry) {
    sender_(waiting.stanza.get(), nullptr);
    return;
  }
  std::weak_ptr<SessionOutbox*> self = self_;
  const uint64_t sequence = waiting.sequence;
  const uint32_t since = waiting.since;
  const uint64_t send = next_send_++;
  const buzz::XmlElement* stanza = waiting.stanza.get();
  if (IsAnswered(stanza)) {
    Unanswered unanswered{stanza->GetAttr(buzz::QN_TO), way_, {}, {}, waiting.ended};
    if (const buzz::XmlElement* session = stanza->FirstNamed(buzz::QN_SESSION)) {
      unanswered.session_id = session->GetAttr(buzz::QN_ID);
      unanswered.initiator = session->GetAttr(buzz::QN_INITIATOR);
      unanswered.last_word = DroppableSession(stanza) == nullptr;
    }
    unanswered_[send] = std::move(unanswered);
  }
  // Counts the stanza in flight for as long as its hook exists, which is as
  // long as the task that sends it: its end is the answer, whatever it was.
  struct InFlight {
    InFlight(std::shared_ptr<int> count, std::weak_ptr<SessionOutbox*> self, uint64_t send)
        : count(std::move(count)), self(std::move(self)), send(send) {
      ++*this->count;
    }
    ~InFlight() {
      --*count;
      std::shared_ptr<SessionOutbox*> alive = self.lock();
      if (alive && *alive) (*alive)->OnSettled(send);
    }
    std::shared_ptr<int> count;
    std::weak_ptr<SessionOutbox*> self;
    uint64_t send;
  };
  auto token = std::make_shared<InFlight>(in_flight_, self, send);
  sender_(stanza, [self, send, sequence, since, token](const buzz::XmlElement* sent,
                                                       const buzz::XmlElement* error) {
    std::shared_ptr<SessionOutbox*> alive = self.lock();
    return alive && *alive && (*alive)->Retry(send, sent, error, sequence, since);
  });
}

void SessionOutbox::OnSettled(uint64_t send) {
  auto it = unanswered_.find(send);
  if (it == unanswered_.end()) return;
  const bool held = it->second.way == way_;
  unanswered_.erase(it);
  // Posted, not sent from here: the task that had it is being finished.
  if (held) ScheduleCheck();
}

bool SessionOutbox::Retry(uint64_t send, const buzz::XmlElement* sent,
                          const buzz::XmlElement* error, uint64_t sequence, uint32_t since) {
  auto unanswered = unanswered_.find(send);
  if (unanswered != unanswered_.end() && unanswered->second.dropped) {
    // Nobody is left to hear of it.
    talk_base::Trace(talk_base::TraceLevel::kInfo, "session stanza " + Describe(sent) +
                                                       ": not sent again, its session has ended");
    return true;
  }
  const uint32_t now = clock_();
  if (!PeerNotThere(error) || talk_base::TimeDiff(now, since) >= kMaxWaitMs) return false;
  talk_base::Trace(talk_base::TraceLevel::kInfo, "session stanza " + Describe(sent) +
                                                     ": the peer is not there, tried again in " +
                                                     std::to_string(kRetryMs / 1000) + " s");
  // Older than anything still waiting that was emitted after it.
  auto at = std::find_if(waiting_.begin(), waiting_.end(), [sequence](const Waiting& waiting) {
    return waiting.sequence > sequence;
  });
  const bool ended = unanswered != unanswered_.end() && unanswered->second.ended;
  waiting_.insert(at, Waiting{std::make_unique<buzz::XmlElement>(*sent), sequence, since,
                              now + static_cast<uint32_t>(kRetryMs), true, ended});
  if (Held() > kMaxWaiting) {
    GiveUp();
    return true;
  }
  ScheduleCheck();
  return true;
}

void SessionOutbox::Flush() {
  // In order for each peer: a request not yet due, or one sent and not
  // answered yet, holds back the requests that follow it to the same peer,
  // and nothing else. An answer to the peer's own request never waits
  // behind ours: the peer may be holding its answer to ours behind that
  // request.
  if (!CanSend()) {
    ScheduleCheck();
    return;
  }
  const uint32_t now = clock_();
  std::vector<std::string> held;
  std::vector<Waiting> due;
  for (auto it = waiting_.begin(); it != waiting_.end();) {
    const std::string& to = it->stanza->GetAttr(buzz::QN_TO);
    const bool request = IsAnswered(it->stanza.get());
    // An ended session's last word keeps only its own retry pause.
    const bool in_order = request && !it->ended;
    if ((in_order &&
         (std::find(held.begin(), held.end(), to) != held.end() || IsUnansweredFor(to))) ||
        (request && talk_base::TimeDiff(now, it->not_before) < 0)) {
      if (in_order) held.push_back(to);
      ++it;
      continue;
    }
    if (in_order) held.push_back(to);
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
  bool overdue =
      static_cast<size_t>(std::count(counted.begin(), counted.end(), true)) > kMaxWaiting;
  for (size_t i = 0; i < waiting_.size() && !overdue; ++i) {
    overdue = counted[i] && talk_base::TimeDiff(now, waiting_[i].since) >= kMaxWaitMs;
  }
  if (!overdue) return false;
  GiveUp();
  return true;
}

void SessionOutbox::GiveUp() {
  // Only what waits for the server or for an absent peer: what queues
  // behind a peer that answers is on its way.
  const std::vector<bool> counts = Counted();
  std::vector<buzz::Jid> peers;
  std::deque<Waiting> kept;
  size_t given_up = 0;
  for (size_t i = 0; i < waiting_.size(); ++i) {
    if (!counts[i]) {
      kept.push_back(std::move(waiting_[i]));
      continue;
    }
    ++given_up;
    buzz::Jid to(waiting_[i].stanza->GetAttr(buzz::QN_TO));
    if (std::find(peers.begin(), peers.end(), to) == peers.end()) peers.push_back(to);
  }
  talk_base::TraceFormat(talk_base::TraceLevel::kInfo,
                         "session stanzas: %zu given up without a way to their peers", given_up);
  waiting_ = std::move(kept);
  ScheduleCheck();
  SignalGivenUp(peers);
}

void SessionOutbox::ScheduleCheck() {
  talk_base::Thread* thread = talk_base::Thread::Current();
  thread->Clear(this, MSG_CHECK);
  if (waiting_.empty()) return;
  // The next moment something is due: an answer at once, a peer's first
  // request's retry, or the oldest's age limit. A request behind another,
  // or behind an unanswered one (its answer looks again), is not due
  // before it.
  const uint32_t now = clock_();
  const std::vector<bool> counted = Counted();
  int32_t next = static_cast<size_t>(std::count(counted.begin(), counted.end(), true)) > kMaxWaiting
                     ? 0
                     : kMaxWaitMs;
  for (size_t i = 0; i < waiting_.size(); ++i) {
    if (counted[i]) next = std::min(next, kMaxWaitMs - talk_base::TimeDiff(now, waiting_[i].since));
  }
  if (CanSend()) {
    std::vector<std::string> seen;
    for (const Waiting& waiting : waiting_) {
      const std::string& to = waiting.stanza->GetAttr(buzz::QN_TO);
      if (!IsAnswered(waiting.stanza.get())) {
        next = 0;
        continue;
      }
      if (waiting.ended) {
        next = std::min(next, talk_base::TimeDiff(waiting.not_before, now));
        continue;
      }
      if (std::find(seen.begin(), seen.end(), to) != seen.end()) continue;
      seen.push_back(to);
      if (IsUnansweredFor(to)) continue;
      next = std::min(next, talk_base::TimeDiff(waiting.not_before, now));
    }
  }
  thread->PostDelayed(std::max(next, 0), this, MSG_CHECK);
}

void SessionOutbox::OnMessage(talk_base::Message* msg) {
  if (msg->message_id != MSG_CHECK) return;
  if (!GiveUpIfOverdue()) Flush();
}

}  // namespace cricket
