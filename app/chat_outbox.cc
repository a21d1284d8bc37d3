// Lines to buddies and rooms kept across a lost server connection.
#include "app/chat_outbox.h"

#include <algorithm>
#include <utility>

#include "net/base/logging.h"
#include "net/base/thread.h"
#include "net/base/time.h"

namespace {

// Lines of one conversation keep their order; lines of different ones do
// not wait for each other.
std::string ConversationOf(const ChatOutbox::Line& line) {
  return (line.room ? "room " : "chat ") + line.to.ToString();
}

}  // namespace

// Add sends a line at once or queues it; stream and room events then call Flush, and a delayed
// message on the current thread gives up lines that waited too long. Without a clock,
// talk_base::Time() is used.
ChatOutbox::ChatOutbox(Send send, Tell tell, std::function<uint32_t()> clock)
    : send_(std::move(send)),
      tell_(std::move(tell)),
      clock_(clock ? std::move(clock) : [] { return talk_base::Time(); }) {}

ChatOutbox::~ChatOutbox() = default;

void ChatOutbox::TellState(const Line& line, ChatLineState state,
                           const std::string& room_reason) const {
  // A line with id 0 is handled like the others, but its states are not reported.
  if (line.id != 0 && tell_) tell_(line.id, state, room_reason);
}

bool ChatOutbox::CanGo(const Line& line) const {
  if (!open_) return false;
  return !line.room || joined_.count(line.to.ToBare().ToString()) > 0;
}

void ChatOutbox::Add(Line line) {
  GiveUpOverdue();
  const std::string conversation = ConversationOf(line);
  const bool behind = std::any_of(waiting_.begin(), waiting_.end(), [&](const Line& earlier) {
    return ConversationOf(earlier) == conversation;
  });
  // A line queues behind an earlier one of its conversation even if it could go now, or it would
  // overtake it.
  if (!behind && CanGo(line)) {
    if (send_(line)) {
      TellState(line, ChatLineState::kSent);
      return;
    }
    // A failed send counts as a lost stream: the joined rooms are forgotten, and this line goes on
    // to the queue below.
    OnStreamClosed();
  }
  if (waiting_.size() >= kMaxWaiting) {
    talk_base::TraceFormat(talk_base::TraceLevel::kInfo,
                           "chat lines: %zu already wait for the server, a new one is given up",
                           waiting_.size());
    TellState(line, ChatLineState::kTooMany);
    return;
  }
  // Stamped just before joining the back, so the front is the oldest line, which GiveUpOverdue and
  // ScheduleCheck rely on.
  line.since = clock_();
  TellState(line, ChatLineState::kWaiting);
  waiting_.push_back(std::move(line));
  ScheduleCheck();
}

void ChatOutbox::OnStreamOpen() {
  open_ = true;
  Flush();
}

void ChatOutbox::OnStreamClosed() {
  open_ = false;
  joining_.clear();
  joined_.clear();
}

void ChatOutbox::OnRoomJoining(const buzz::Jid& occupant) {
  if (open_) joining_.insert(occupant.ToString());
}

bool ChatOutbox::EndJoining(const buzz::Jid& room) {
  const std::string bare = room.ToBare().ToString();
  // Compares bare JIDs, so a pending join ends whatever nickname it asked for.
  return std::erase_if(joining_, [&bare](const std::string& occupant) {
           return buzz::Jid(occupant).ToBare().ToString() == bare;
         }) > 0;
}

void ChatOutbox::OnOccupantPresence(const buzz::Jid& occupant, bool own, bool created) {
  // A room may rename the user on the way in: the room's word that the
  // presence is the user's counts over the nickname asked for.
  const bool ours = own ? EndJoining(occupant) : joining_.erase(occupant.ToString()) > 0;
  // For a room just created the pending join is over, but its lines stay queued until OnRoomOpen
  // is called.
  if (!ours || created) return;
  OnRoomOpen(occupant);
}

void ChatOutbox::OnRoomRefused(const buzz::Jid& occupant, const std::string& reason) {
  if (!EndJoining(occupant)) return;
  const std::string bare = occupant.ToBare().ToString();
  for (auto it = waiting_.begin(); it != waiting_.end();) {
    if (!it->room || it->to.ToBare().ToString() != bare) {
      ++it;
      continue;
    }
    const Line line = std::move(*it);
    it = waiting_.erase(it);
    TellState(line, ChatLineState::kRoomRefused, reason);
  }
  // The age check follows the oldest line still waiting.
  ScheduleCheck();
}

void ChatOutbox::OnRoomOpen(const buzz::Jid& room) {
  if (!open_) return;
  joined_.insert(room.ToBare().ToString());
  Flush();
}

void ChatOutbox::Clear() {
  // The dropped lines get no final state; nothing is told here.
  waiting_.clear();
  if (talk_base::Thread* thread = talk_base::Thread::Current()) thread->Clear(this, MSG_CHECK);
}

void ChatOutbox::Flush() {
  GiveUpOverdue();
  // Once a line must stay, later ones of its conversation stay too. With lines room A, chat B,
  // room A and A not joined, only B's goes.
  std::set<std::string> blocked;
  for (auto it = waiting_.begin(); it != waiting_.end();) {
    const std::string conversation = ConversationOf(*it);
    if (blocked.count(conversation) > 0 || !CanGo(*it)) {
      blocked.insert(conversation);
      ++it;
      continue;
    }
    if (!send_(*it)) {
      // The line is still in the queue with its old time stamp, so it keeps its place and its
      // deadline.
      OnStreamClosed();
      break;
    }
    const Line line = std::move(*it);
    it = waiting_.erase(it);
    TellState(line, ChatLineState::kSent);
  }
  ScheduleCheck();
}

void ChatOutbox::GiveUpOverdue() {
  const uint32_t now = clock_();
  // The oldest wait at the front.
  while (!waiting_.empty() && talk_base::TimeDiff(now, waiting_.front().since) >= kMaxWaitMs) {
    const Line line = std::move(waiting_.front());
    waiting_.pop_front();
    TellState(line, ChatLineState::kTooLate);
  }
}

void ChatOutbox::ScheduleCheck() {
  talk_base::Thread* thread = talk_base::Thread::Current();
  if (!thread) return;
  // Removes the earlier check first, so that at most one is pending, timed for the current front
  // line.
  thread->Clear(this, MSG_CHECK);
  if (waiting_.empty()) return;
  const int32_t age = talk_base::TimeDiff(clock_(), waiting_.front().since);
  // The age may have passed the limit since the last sweep; zero then makes the check due at once
  // instead of passing a negative delay.
  thread->PostDelayed(std::max(kMaxWaitMs - age, 0), this, MSG_CHECK);
}

void ChatOutbox::OnMessage(talk_base::Message* msg) {
  if (msg->message_id != MSG_CHECK) return;
  GiveUpOverdue();
  // The next oldest line has its own deadline, so the check is set again until the queue is empty.
  ScheduleCheck();
}
