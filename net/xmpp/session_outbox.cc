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

using Kind = OutgoingStanza::Kind;

// The server could not hand the stanza to the peer's address now: the peer
// is between two connections of its own.
bool PeerNotThere(const buzz::XmlElement* error) {
  if (error == nullptr) return false;
  const buzz::XmlElement* detail = error->FirstNamed(buzz::QN_ERROR);
  return detail != nullptr &&
         (detail->FirstNamed(buzz::QN_STANZA_SERVICE_UNAVAILABLE) != nullptr ||
          detail->FirstNamed(buzz::QN_STANZA_RECIPIENT_UNAVAILABLE) != nullptr);
}

// The server closed the stream over what it read from us: a stanza of ours
// broke one of its rules. A lost connection, a server going down, another
// sign-in taking our place or a connection idle too long are not ours.
bool ClosedOverOurs(const buzz::XmlElement* stream_error) {
  if (stream_error == nullptr) return false;
  for (const buzz::QName* name :
       {&buzz::QN_XSTREAM_POLICY_VIOLATION, &buzz::QN_XSTREAM_XML_NOT_WELL_FORMED,
        &buzz::QN_XSTREAM_INVALID_XML, &buzz::QN_XSTREAM_RESTRICTED_XML,
        &buzz::QN_XSTREAM_BAD_FORMAT, &buzz::QN_XSTREAM_BAD_NAMESPACE_PREFIX,
        &buzz::QN_XSTREAM_INVALID_NAMESPACE, &buzz::QN_XSTREAM_IMPROPER_ADDRESSING,
        &buzz::QN_XSTREAM_INVALID_FROM, &buzz::QN_XSTREAM_UNSUPPORTED_STANZA_TYPE,
        &buzz::QN_XSTREAM_UNSUPPORTED_ENCODING}) {
    if (stream_error->FirstNamed(*name) != nullptr) return true;
  }
  return false;
}

// "ID (TYPE) to PEER" for a trace: the type its payload gives itself.
std::string Describe(const buzz::XmlElement* stanza) {
  std::string text = stanza->GetAttr(buzz::QN_ID);
  const buzz::XmlElement* payload = stanza->FirstElement();
  if (payload != nullptr && payload->HasAttr(buzz::QN_TYPE)) {
    text += " (" + payload->GetAttr(buzz::QN_TYPE) + ")";
  }
  return text + " to " + stanza->GetAttr(buzz::QN_TO);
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

size_t SessionOutbox::waiting() const { return waiting_.size(); }

size_t SessionOutbox::unsettled() const { return records_.size() - openings_in_flight_; }

void SessionOutbox::Attach(buzz::XmppClient* xmpp) {
  if (task_) task_->SignalGone.disconnect(this);
  task_ = nullptr;
  xmpp_ = xmpp;
  if (!xmpp) {
    AttachSender(nullptr);
    return;
  }
  OnWayGone();
  xmpp->SignalStateChange.connect(this, &SessionOutbox::OnStreamState);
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
  Flush();
}

void SessionOutbox::OnTaskGone(SessionManagerTask* task) {
  if (task != task_) return;
  task_ = nullptr;
  xmpp_ = nullptr;
  sender_ = nullptr;
  OnWayGone();
  ScheduleCheck();
}

void SessionOutbox::OnStreamState(buzz::XmppEngine::State state) {
  // Read while the client tells of its close; its tasks end after.
  if (state != buzz::XmppEngine::STATE_CLOSED || xmpp_ == nullptr) return;
  if (ClosedOverOurs(xmpp_->GetStreamError())) OnClosedOverOurs();
}

void SessionOutbox::OnClosedOverOurs() {
  size_t requests = 0;
  bool probe = false;
  std::vector<uint64_t> carried;
  for (const auto& [sequence, record] : records_) {
    ++visited_;
    if (record.state != Record::State::kInFlight || record.way != way_ || !record.request) continue;
    ++requests;
    carried.push_back(sequence);
    probe = probe || (probing_ && sequence == probe_);
  }
  if (probe && requests == 1) {
    auto it = records_.find(probe_);
    talk_base::Trace(talk_base::TraceLevel::kWarning,
                     "session stanza " + Describe(it->second.stanza.get()) +
                         ": the server closed our stream on it again; given up");
    // The peer never had it.
    if (it->second.kind == Kind::kOpening && !it->second.perhaps_heard) {
      unheard_.insert({it->second.session, it->second.peer});
    }
    refused_.push_back(it->second.stanza);
    Erase(it);
    talk_base::Thread::Current()->Post(this, MSG_REFUSED);
    return;
  }
  for (uint64_t sequence : carried) {
    Record& record = records_.at(sequence);
    if (record.suspect) continue;
    record.suspect = true;
    ++suspects_;
  }
  talk_base::TraceFormat(talk_base::TraceLevel::kInfo,
                         "session stanzas: the server closed our stream over what it read; %zu "
                         "unanswered go again one at a time",
                         carried.size());
}

void SessionOutbox::TellRefused() {
  const std::vector<std::shared_ptr<const buzz::XmlElement>> refused = std::move(refused_);
  refused_.clear();
  for (const auto& stanza : refused) {
    // Worded as the server's answer would be, had it given one.
    buzz::XmlElement answer(buzz::QN_IQ);
    answer.AddAttr(buzz::QN_FROM, stanza->GetAttr(buzz::QN_TO));
    answer.AddAttr(buzz::QN_ID, stanza->GetAttr(buzz::QN_ID));
    answer.AddAttr(buzz::QN_TYPE, buzz::STR_ERROR);
    auto* error = new buzz::XmlElement(buzz::QN_ERROR);
    error->AddAttr(buzz::QN_TYPE, "cancel");
    error->AddElement(
        new buzz::XmlElement(buzz::QName(true, buzz::NS_STANZA, "policy-violation"), true));
    auto* text = new buzz::XmlElement(buzz::QN_STANZA_TEXT, true);
    text->AddAttr(buzz::QN_XML_LANG, "en");
    text->SetBodyText("the server closed our connection on this message");
    error->AddElement(text);
    answer.AddElement(error);
    manager_->OnFailedSend(stanza.get(), &answer);
  }
}

void SessionOutbox::Clear(uint64_t sequence, Record* record) {
  if (record->suspect) {
    record->suspect = false;
    --suspects_;
  }
  if (probing_ && sequence == probe_) {
    probing_ = false;
    // What waited behind it goes now.
    ScheduleCheck();
  }
}

bool SessionOutbox::CanSend() const { return sender_ && (!task_ || task_->CanSend()); }

SessionOutbox::Verdict SessionOutbox::Ask(const Record& record, Walk* walk) {
  // Only a request is ever sent twice, and only a request waits.
  if (!record.request) return Verdict::kGoes;
  Verdict verdict = Verdict::kGoes;
  if (walk->keys.count(record.key) != 0 ||
      (record.kind == Kind::kOpening && walk->last_words.count(record.peer) != 0)) {
    verdict = Verdict::kBehind;
  } else if (record.state == Record::State::kForRetry &&
             talk_base::TimeDiff(walk->now, record.not_before) < 0) {
    verdict = Verdict::kNotYet;
  }
  if (verdict != Verdict::kGoes) {
    walk->keys.insert(record.key);
    if (record.kind == Kind::kLastWord) walk->last_words.insert(record.peer);
  }
  return verdict;
}

bool SessionOutbox::MayBeHeld(const Record& record) const {
  if (!record.request) return false;
  return waiting_keys_.count(record.key) != 0 ||
         (record.kind == Kind::kOpening && waiting_last_words_.count(record.peer) != 0);
}

void SessionOutbox::Add(uint64_t sequence, Record record) {
  if (!record.session.empty()) by_session_[record.session].insert(sequence);
  Index(sequence, records_.emplace(sequence, std::move(record)).first->second, 1);
}

void SessionOutbox::SetState(uint64_t sequence, Record* record, Record::State state) {
  Index(sequence, *record, -1);
  record->state = state;
  Index(sequence, *record, 1);
}

SessionOutbox::Records::iterator SessionOutbox::Erase(Records::iterator it) {
  const Record& record = it->second;
  if (record.suspect) --suspects_;
  if (probing_ && it->first == probe_) {
    probing_ = false;
    ScheduleCheck();
  }
  Index(it->first, record, -1);
  if (auto session = by_session_.find(record.session); session != by_session_.end()) {
    session->second.erase(it->first);
    if (session->second.empty()) by_session_.erase(session);
  }
  return records_.erase(it);
}

void SessionOutbox::Index(uint64_t sequence, const Record& record, int delta) {
  const auto count = [delta](std::map<std::string, size_t>* counts, const std::string& name) {
    size_t& n = (*counts)[name];
    n += static_cast<size_t>(delta);
    if (n == 0) counts->erase(name);
  };
  if (record.state == Record::State::kInFlight) {
    if (record.kind == Kind::kOpening) openings_in_flight_ += static_cast<size_t>(delta);
    return;
  }
  if (delta > 0) {
    waiting_.insert(waiting_.end(), sequence);
  } else {
    waiting_.erase(sequence);
  }
  if (!record.request) return;
  count(&waiting_keys_, record.key);
  if (record.kind == Kind::kLastWord) count(&waiting_last_words_, record.peer);
}

void SessionOutbox::OnWayGone() {
  ++way_;
  for (auto it = records_.begin(); it != records_.end();) {
    ++visited_;
    auto next = std::next(it);
    if (it->second.state == Record::State::kInFlight) BackToWaiting(it);
    it = next;
  }
}

void SessionOutbox::PeerStreamLost(const buzz::Jid& peer) {
  bool again = false;
  for (auto it = records_.begin(); it != records_.end();) {
    ++visited_;
    auto next = std::next(it);
    if (it->second.state == Record::State::kInFlight && buzz::Jid(it->second.peer) == peer) {
      BackToWaiting(it, false);
      again = true;
    }
    it = next;
  }
  if (again) Flush();
}

void SessionOutbox::PeerAvailable(const buzz::Jid& peer) {
  const uint32_t now = clock_();
  bool due = false;
  for (uint64_t sequence : waiting_) {
    ++visited_;
    Record& record = records_.at(sequence);
    if (record.state != Record::State::kForRetry || buzz::Jid(record.peer) != peer) continue;
    record.not_before = now;
    due = true;
  }
  if (!due) return;
  talk_base::Trace(talk_base::TraceLevel::kInfo,
                   "session stanzas for " + peer.ToString() + ": the peer is back, sent now");
  Flush();
}

bool SessionOutbox::SendWaitingLastWordNow(const Record& record) {
  auto own = by_session_.find(record.session);
  if (own == by_session_.end()) return false;
  for (uint64_t sequence : own->second) {
    ++visited_;
    Record& waiting = records_.at(sequence);
    if (waiting.kind != Kind::kLastWord || waiting.state == Record::State::kInFlight ||
        waiting.peer != record.peer) {
      continue;
    }
    // One waiting for our stream goes first on it anyway.
    if (waiting.state == Record::State::kForRetry) {
      waiting.not_before = clock_();
      Flush();
    }
    return true;
  }
  return false;
}

void SessionOutbox::BackToWaiting(Records::iterator it, bool ours) {
  Record& record = it->second;
  // A suspect lost otherwise goes alone again on the next stream.
  if (probing_ && it->first == probe_) probing_ = false;
  // An answer to the peer's request is done once out; a request of an
  // ended session has nobody left to hear of it, but for its last word.
  if (!record.request || (record.ended && record.kind != Kind::kLastWord)) {
    Erase(it);
    return;
  }
  talk_base::Trace(talk_base::TraceLevel::kInfo,
                   "session stanza " + Describe(record.stanza.get()) +
                       (ours ? ": its stream was lost before an answer, sent again on the next"
                             : ": the peer's stream was lost before an answer, sent again"));
  SetState(it->first, &record, Record::State::kForStream);
  record.perhaps_heard = true;
}

SessionOutbox::Record* SessionOutbox::InFlight(uint64_t sequence, uint64_t sending) {
  auto it = records_.find(sequence);
  if (it == records_.end() || it->second.state != Record::State::kInFlight ||
      it->second.sending != sending) {
    return nullptr;
  }
  return &it->second;
}

void SessionOutbox::OnOutgoingMessage(const buzz::XmlElement* stanza, const OutgoingStanza& what) {
  Record record;
  record.peer = stanza->GetAttr(buzz::QN_TO);
  record.session =
      what.session_id.empty() ? std::string() : what.session_id + '\n' + what.initiator;
  record.key = record.peer + '\n' + record.session;
  record.kind = what.kind;
  if (record.kind == Kind::kLastWord && unheard_.count({record.session, record.peer}) != 0) {
    talk_base::Trace(talk_base::TraceLevel::kInfo,
                     "session stanza " + Describe(stanza) +
                         ": not sent, its session's opening never reached the peer");
    return;
  }
  record.stanza = std::make_shared<buzz::XmlElement>(*stanza);
  record.request = stanza->GetAttr(buzz::QN_TYPE) == buzz::STR_SET;
  if (record.kind == Kind::kLastWord && record.request && SendWaitingLastWordNow(record)) return;
  record.since = record.not_before = clock_();
  // What waited too long goes with its sessions; this one starts afresh.
  if (waiting() != 0) GiveUpIfOverdue();
  const uint64_t sequence = next_sequence_++;
  const bool may_be_held = MayBeHeld(record) || (record.request && Probing());
  Add(sequence, std::move(record));
  if (CanSend() && !may_be_held) {
    Send(sequence);
    return;
  }
  if (!GiveUpIfOverdue()) Flush();
}

void SessionOutbox::OnRequestSignaling() {
  // Candidates are welcome at any time: without a stream they wait here.
  manager_->OnSignalingReady();
}

void SessionOutbox::OnSessionEnded(const std::string& session_id, const std::string& initiator) {
  const std::string session = session_id + '\n' + initiator;
  // An opening that never left: the peer has nothing to hear, not even the
  // last word.
  bool unheard = false;
  for (auto it = unheard_.lower_bound({session, std::string()});
       it != unheard_.end() && it->first == session;) {
    unheard = true;
    it = unheard_.erase(it);
  }
  auto own = by_session_.find(session);
  if (own == by_session_.end()) return;
  const std::vector<uint64_t> sequences(own->second.begin(), own->second.end());
  for (uint64_t sequence : sequences) {
    ++visited_;
    const Record& record = records_.at(sequence);
    unheard = unheard || (record.kind == Kind::kOpening &&
                          record.state != Record::State::kInFlight && !record.perhaps_heard);
  }
  size_t dropped = 0;
  for (uint64_t sequence : sequences) {
    auto it = records_.find(sequence);
    if (it->second.kind == Kind::kLastWord && !unheard) {
      it->second.ended = true;
    } else {
      // Gone from what waits, and an answer to it finds nobody.
      ++dropped;
      Erase(it);
    }
  }
  if (dropped == 0) return;
  talk_base::TraceFormat(talk_base::TraceLevel::kInfo,
                         "session stanzas: %zu dropped, their session has ended", dropped);
  // What waited behind them goes now.
  ScheduleCheck();
}

std::set<uint64_t> SessionOutbox::Counted() const {
  // With a stream, a peer is away while the server's refusal of a stanza
  // to it stands.
  const bool stream = CanSend();
  std::set<std::string> away;
  for (uint64_t sequence : waiting_) {
    ++visited_;
    const Record& record = records_.at(sequence);
    if (record.state == Record::State::kForRetry) away.insert(record.peer);
  }
  std::set<uint64_t> counted;
  for (uint64_t sequence : waiting_) {
    ++visited_;
    if (!stream || away.count(records_.at(sequence).peer) != 0) counted.insert(sequence);
  }
  return counted;
}

void SessionOutbox::Send(uint64_t sequence) {
  auto it = records_.find(sequence);
  if (it == records_.end() || it->second.state == Record::State::kInFlight) return;
  Record& record = it->second;
  SetState(sequence, &record, Record::State::kInFlight);
  record.sending = next_sending_++;
  record.way = way_;
  const uint64_t sending = record.sending;
  const std::shared_ptr<const buzz::XmlElement> stanza = record.stanza;
  // Tells of the task's end for as long as its hook exists, which is as
  // long as the task that sends it: its end is the answer, whatever it was.
  struct Settles {
    ~Settles() {
      std::shared_ptr<SessionOutbox*> alive = self.lock();
      if (alive && *alive) (*alive)->OnSettled(sequence, sending);
    }
    std::weak_ptr<SessionOutbox*> self;
    uint64_t sequence;
    uint64_t sending;
  };
  std::weak_ptr<SessionOutbox*> self = self_;
  // Made in place: a copy would tell of the end when the copy goes.
  std::shared_ptr<Settles> settles(new Settles{self, sequence, sending});
  sender_(stanza.get(), [self, sequence, sending, settles](const buzz::XmlElement* sent,
                                                           const buzz::XmlElement* error) {
    std::shared_ptr<SessionOutbox*> alive = self.lock();
    return alive && *alive && (*alive)->OnFailure(sequence, sending, sent, error);
  });
}

void SessionOutbox::OnSettled(uint64_t sequence, uint64_t sending) {
  if (InFlight(sequence, sending) == nullptr) return;
  auto it = records_.find(sequence);
  // A task that ends without an answer while its stream closes leaves its
  // stanza unheard, as a lost way out does.
  if (it->second.way == way_ && !CanSend()) {
    BackToWaiting(it);
    ScheduleCheck();
    return;
  }
  Erase(it);
}

bool SessionOutbox::OnFailure(uint64_t sequence, uint64_t sending, const buzz::XmlElement* sent,
                              const buzz::XmlElement* error) {
  Record* record = InFlight(sequence, sending);
  // Waiting again since its way out went, or dropped with its session.
  if (record == nullptr) return true;
  // Answered: the server carried it.
  Clear(sequence, record);
  if (!PeerNotThere(error)) {
    if (error == nullptr || !record->perhaps_heard) return false;
    // The peer may have taken the first copy and now refuses the second.
    talk_base::Trace(talk_base::TraceLevel::kInfo,
                     "session stanza " + Describe(sent) +
                         ": a copy sent again was refused, not told to its session");
    return true;
  }
  if (record->kind == Kind::kOpening && !record->perhaps_heard) {
    // Never tried again, and the peer never heard of the session.
    unheard_.insert({record->session, record->peer});
    return false;
  }
  const uint32_t now = clock_();
  if (talk_base::TimeDiff(now, record->since) >= kMaxWaitMs) return false;
  talk_base::Trace(talk_base::TraceLevel::kInfo, "session stanza " + Describe(sent) +
                                                     ": the peer is not there, tried again in " +
                                                     std::to_string(kRetryMs / 1000) + " s");
  // The copy the task sent keeps the id it went with.
  record->stanza = std::make_shared<buzz::XmlElement>(*sent);
  SetState(sequence, record, Record::State::kForRetry);
  record->not_before = now + static_cast<uint32_t>(kRetryMs);
  if (!GiveUpIfOverdue()) ScheduleCheck();
  return true;
}

void SessionOutbox::Flush() {
  if (!CanSend()) {
    ScheduleCheck();
    return;
  }
  // A suspect goes alone, the first waiting one first; the rest waits for
  // its answer.
  if (probing_) {
    ScheduleCheck();
    return;
  }
  if (suspects_ != 0) {
    for (uint64_t sequence : waiting_) {
      ++visited_;
      if (!records_.at(sequence).suspect) continue;
      probing_ = true;
      probe_ = sequence;
      Send(sequence);
      ScheduleCheck();
      return;
    }
  }
  Walk walk{clock_(), {}, {}};
  std::vector<uint64_t> due;
  for (uint64_t sequence : waiting_) {
    ++visited_;
    if (Ask(records_.at(sequence), &walk) == Verdict::kGoes) due.push_back(sequence);
  }
  // Chosen first: a failure heard while sending changes what waits.
  for (uint64_t sequence : due) {
    if (CanSend()) Send(sequence);
  }
  ScheduleCheck();
}

bool SessionOutbox::GiveUpIfOverdue() {
  const std::set<uint64_t> counted = Counted();
  if (counted.empty()) return false;
  const uint32_t now = clock_();
  const auto old = [&](uint64_t sequence) {
    return talk_base::TimeDiff(now, records_.at(sequence).since) >= kMaxWaitMs;
  };
  if (!CanSend()) {
    // All of it waits for the server.
    const bool overdue =
        counted.size() > kMaxWaiting || std::any_of(counted.begin(), counted.end(), old);
    if (overdue) GiveUp({});
    return overdue;
  }
  // Each away peer on its own.
  std::map<std::string, size_t> count;
  std::set<std::string> overdue;
  for (uint64_t sequence : counted) {
    const std::string& peer = records_.at(sequence).peer;
    if (++count[peer] > kMaxWaiting || old(sequence)) overdue.insert(peer);
  }
  if (overdue.empty()) return false;
  GiveUp(overdue);
  return true;
}

void SessionOutbox::GiveUp(const std::set<std::string>& peers) {
  std::vector<buzz::Jid> named;
  size_t given_up = 0;
  for (uint64_t sequence : Counted()) {
    auto it = records_.find(sequence);
    const Record& record = it->second;
    if (!peers.empty() && peers.count(record.peer) == 0) continue;
    ++given_up;
    // Its session ends for it; the peer never heard of it.
    if (record.kind == Kind::kOpening && !record.perhaps_heard) {
      unheard_.insert({record.session, record.peer});
    }
    buzz::Jid jid(record.peer);
    if (std::find(named.begin(), named.end(), jid) == named.end()) named.push_back(jid);
    Erase(it);
  }
  talk_base::TraceFormat(talk_base::TraceLevel::kInfo,
                         "session stanzas: %zu given up without a way to their peers", given_up);
  ScheduleCheck();
  SignalGivenUp(named);
}

void SessionOutbox::ScheduleCheck() {
  talk_base::Thread* thread = talk_base::Thread::Current();
  thread->Clear(this, MSG_CHECK);
  // The next moment something is due: a retry, or the oldest's age limit.
  // A stanza held behind another is not due before it.
  const uint32_t now = clock_();
  const std::set<uint64_t> counted = Counted();
  int32_t next = kMaxWaitMs;
  for (uint64_t sequence : counted) {
    next = std::min(next, kMaxWaitMs - talk_base::TimeDiff(now, records_.at(sequence).since));
  }
  bool waits = !counted.empty();
  // While a suspect is in flight alone, nothing goes before its answer.
  if (CanSend() && !probing_) {
    Walk walk{now, {}, {}};
    for (uint64_t sequence : waiting_) {
      ++visited_;
      const Record& record = records_.at(sequence);
      waits = true;
      switch (Ask(record, &walk)) {
        case Verdict::kGoes:
          next = 0;
          break;
        case Verdict::kNotYet:
          next = std::min(next, talk_base::TimeDiff(record.not_before, now));
          break;
        case Verdict::kBehind:
          break;
      }
    }
  }
  if (waits) thread->PostDelayed(std::max(next, 0), this, MSG_CHECK);
}

void SessionOutbox::OnMessage(talk_base::Message* msg) {
  if (msg->message_id == MSG_REFUSED) {
    TellRefused();
    return;
  }
  if (msg->message_id != MSG_CHECK) return;
  if (!GiveUpIfOverdue()) Flush();
}

}  // namespace cricket
