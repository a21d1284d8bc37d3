// The way out for the lines an account sends to buddies and rooms, which
// outlives the account's connections: while a stream is open a line goes at
// once (a room's once the room has let the account in on that stream: a
// line sent before would be refused); otherwise it
// waits, behind the earlier lines of its conversation, and goes as soon as
// it can. Waiting is bounded as the session stanzas' is
// (cricket::SessionOutbox): a line past the age bound is given up, and a
// line that would make the waiting ones more than the count bound is given
// up at once. Every change of a line that has an id is told.
// XMPP thread.
#ifndef QUORVANE_APP_CHAT_OUTBOX_H_
#define QUORVANE_APP_CHAT_OUTBOX_H_

#include <cstdint>
#include <deque>
#include <functional>
#include <set>
#include <string>

#include "app/chat_line_state.h"
#include "net/base/message_queue.h"
#include "net/xmpp/jid.h"
#include "net/xmpp/session_outbox.h"

class ChatOutbox : public talk_base::MessageHandler {
 public:
  static constexpr size_t kMaxWaiting = cricket::SessionOutbox::kMaxWaiting;
  static constexpr int32_t kMaxWaitMs = cricket::SessionOutbox::kMaxWaitMs;

  struct Line {
    // Whose fate is told; 0 for a line nobody follows.
    int64_t id = 0;
    // A groupchat line to |to|, a room's bare JID; else a chat line.
    bool room = false;
    buzz::Jid to;
    // UTF-8.
    std::string text;
    // Tick at which it began to wait.
    uint32_t since = 0;
  };

  // Hands one line to the open stream; false when the stream would not
  // take it (it has just closed): the line waits then.
  using Send = std::function<bool(const Line& line)>;
  // A line with an id changed state; |room_reason| (UTF-8) is the room's
  // own word on a refused join (kRoomRefused), empty otherwise.
  using Tell = std::function<void(int64_t id, ChatLineState state, const std::string& room_reason)>;

  // |clock| gives millisecond ticks (tests drive it).
  ChatOutbox(Send send, Tell tell, std::function<uint32_t()> clock = nullptr);
  ~ChatOutbox() override;
  ChatOutbox(const ChatOutbox&) = delete;
  ChatOutbox& operator=(const ChatOutbox&) = delete;

  // A line to send.
  void Add(Line line);
  // The stream is open: the waiting chat lines go, in order.
  void OnStreamOpen();
  // The stream is gone: lines wait from now on, and every room must be
  // joined again before its lines go.
  void OnStreamClosed();
  // The join of |occupant| (the room with the own nickname as resource)
  // went out on the open stream.
  void OnRoomJoining(const buzz::Jid& occupant);
  // The room told the presence of |occupant|: when it is ours (|own|: the
  // room says so, whatever nickname it gave; else by the nickname joined
  // with) and the room is being joined, the room's lines go, unless the join
  // made the room (|created|), which takes lines only once configured
  // (OnRoomOpen).
  void OnOccupantPresence(const buzz::Jid& occupant, bool own, bool created);
  // The room of |occupant| refused a join of ours: the lines that waited
  // for it end, with the room's |reason|.
  void OnRoomRefused(const buzz::Jid& occupant, const std::string& reason);
  // |room| takes lines now: its lines go.
  void OnRoomOpen(const buzz::Jid& room);
  // Drops what waits without a word: the account is stopping, and its
  // owner tells the lines' end.
  void Clear();

  size_t waiting() const { return waiting_.size(); }

  // Gives up what waited too long.
  void OnMessage(talk_base::Message* msg) override;

 private:
  enum { MSG_CHECK = 1 };

  bool CanGo(const Line& line) const;
  // Sends every waiting line that can go and has no earlier line of its
  // conversation still waiting.
  void Flush();
  void GiveUpOverdue();
  void ScheduleCheck();
  void TellState(const Line& line, ChatLineState state,
                 const std::string& room_reason = std::string()) const;
  // Forgets the joins of |room| under way; false when there was none.
  bool EndJoining(const buzz::Jid& room);

  Send send_;
  Tell tell_;
  std::function<uint32_t()> clock_;
  bool open_ = false;
  // Occupant JIDs whose join went out on the open stream and that the room
  // has not answered yet.
  std::set<std::string> joining_;
  // Bare JIDs of the rooms that let the account in on the open stream.
  std::set<std::string> joined_;
  std::deque<Line> waiting_;
};

#endif  // QUORVANE_APP_CHAT_OUTBOX_H_
