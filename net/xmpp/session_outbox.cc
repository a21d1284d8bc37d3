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

bool IsInitiate(const buzz::XmlElement* stanza) {
  const buzz::XmlElement* session = stanza->FirstNamed(buzz::QN_SESSION);
  return session != nullptr && session->GetAttr(buzz::QN_TYPE) == "initiate";
}

}  // namespace

SessionOutbox::SessionOutbox(SessionManagerBase* manager, std::function<uint32_t()> clock)
    : manager_(manager),
      clock_(clock ? std::move(clock) : [] { return talk_base::Time(); }),
      self_(std::make_shared<SessionOutbox*>(this)) {
  manager_->SignalOutgoingMessage.connect(this, &SessionOutbox::OnOutgoingMessage);
  manager_->SignalRequestSignaling.connect(this, &SessionOutbox::OnRequestSignaling);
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
  auto* task = new SessionManagerTask(xmpp, manager_);
  task->SignalGone.connect(this, &SessionOutbox::OnTaskGone);
  task->Start();
  task_ = task;
  AttachSender([task](const buzz::XmlElement* stanza, SessionSendTask::FailureHook hook) {
    task->SendWatched(stanza, std::move(hook));
  });
}

void SessionOutbox::AttachSender(Sender sender) {
  sender_ = std::move(sender);
  if (sender_) Flush();
}

void SessionOutbox::OnTaskGone(SessionManagerTask* task) {
  if (task != task_) return;
  task_ = nullptr;
  sender_ = nullptr;
}

bool SessionOutbox::CanSend() const { return sender_ && (!task_ || task_->CanSend()); }

void SessionOutbox::OnOutgoingMessage(const buzz::XmlElement* stanza) {
  const uint32_t now = clock_();
  if (CanSend() && !IsWaitingFor(stanza->GetAttr(buzz::QN_TO))) {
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
  if (waiting_.size() > kMaxWaiting) {
    GiveUp();
    return;
  }
  Flush();
}

void SessionOutbox::OnRequestSignaling() {
  // Candidates are welcome at any time: without a stream they wait here.
  manager_->OnSignalingReady();
}

bool SessionOutbox::IsWaitingFor(const std::string& to) const {
  return std::any_of(waiting_.begin(), waiting_.end(), [&to](const Waiting& waiting) {
    return waiting.stanza->GetAttr(buzz::QN_TO) == to;
  });
}

void SessionOutbox::Send(Waiting waiting, bool retry) {
  if (!retry) {
    sender_(waiting.stanza.get(), nullptr);
    return;
  }
  std::weak_ptr<SessionOutbox*> self = self_;
  const uint64_t sequence = waiting.sequence;
  const uint32_t since = waiting.since;
  // Counts the stanza in flight for as long as its hook exists, which is as
  // long as the task that sends it.
  struct InFlight {
    explicit InFlight(std::shared_ptr<int> count) : count(std::move(count)) { ++*this->count; }
    ~InFlight() { --*count; }
    std::shared_ptr<int> count;
  };
  auto token = std::make_shared<InFlight>(in_flight_);
  sender_(waiting.stanza.get(), [self, sequence, since, token](const buzz::XmlElement* sent,
                                                               const buzz::XmlElement* error) {
    std::shared_ptr<SessionOutbox*> alive = self.lock();
    return alive && *alive && (*alive)->Retry(sent, error, sequence, since);
  });
}

bool SessionOutbox::Retry(const buzz::XmlElement* sent, const buzz::XmlElement* error,
                          uint64_t sequence, uint32_t since) {
  const uint32_t now = clock_();
  if (!PeerNotThere(error) || talk_base::TimeDiff(now, since) >= kMaxWaitMs) return false;
  talk_base::Trace(talk_base::TraceLevel::kInfo, "session stanza " + sent->GetAttr(buzz::QN_ID) +
                                                     " to " + sent->GetAttr(buzz::QN_TO) +
                                                     ": the peer is not there, tried again in " +
                                                     std::to_string(kRetryMs / 1000) + " s");
  // Older than anything still waiting that was emitted after it.
  auto at = std::find_if(waiting_.begin(), waiting_.end(), [sequence](const Waiting& waiting) {
    return waiting.sequence > sequence;
  });
  waiting_.insert(at, Waiting{std::make_unique<buzz::XmlElement>(*sent), sequence, since,
                              now + static_cast<uint32_t>(kRetryMs)});
  if (waiting_.size() > kMaxWaiting) {
    GiveUp();
    return true;
  }
  ScheduleCheck();
  return true;
}

void SessionOutbox::Flush() {
  // In order for each peer: a stanza not yet due holds back what follows
  // it to the same peer, and nothing else.
  if (!CanSend()) {
    ScheduleCheck();
    return;
  }
  const uint32_t now = clock_();
  std::vector<std::string> held;
  std::vector<Waiting> due;
  for (auto it = waiting_.begin(); it != waiting_.end();) {
    const std::string& to = it->stanza->GetAttr(buzz::QN_TO);
    if (std::find(held.begin(), held.end(), to) != held.end() ||
        talk_base::TimeDiff(now, it->not_before) < 0) {
      held.push_back(to);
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
  const bool overdue = std::any_of(waiting_.begin(), waiting_.end(), [now](const Waiting& waiting) {
    return talk_base::TimeDiff(now, waiting.since) >= kMaxWaitMs;
  });
  if (!overdue) return false;
  GiveUp();
  return true;
}

void SessionOutbox::GiveUp() {
  std::vector<buzz::Jid> peers;
  for (const Waiting& waiting : waiting_) {
    buzz::Jid to(waiting.stanza->GetAttr(buzz::QN_TO));
    if (std::find(peers.begin(), peers.end(), to) == peers.end()) peers.push_back(to);
  }
  talk_base::TraceFormat(talk_base::TraceLevel::kInfo,
                         "session stanzas: %zu given up without a way to their peers",
                         waiting_.size());
  waiting_.clear();
  talk_base::Thread::Current()->Clear(this, MSG_CHECK);
  SignalGivenUp(peers);
}

void SessionOutbox::ScheduleCheck() {
  talk_base::Thread* thread = talk_base::Thread::Current();
  thread->Clear(this, MSG_CHECK);
  if (waiting_.empty()) return;
  // The next moment something is due: the head's retry, or the oldest's
  // age limit.
  const uint32_t now = clock_();
  int32_t next = kMaxWaitMs;
  for (const Waiting& waiting : waiting_) {
    next = std::min(next, kMaxWaitMs - talk_base::TimeDiff(now, waiting.since));
  }
  if (CanSend()) {
    for (const Waiting& waiting : waiting_) {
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
