// A joined conference room: a buddy whose presences are the room's
// participants (keyed by nickname) and whose conversation is the room's.
#ifndef QUORVANE_APP_CHAT_ROOM_H_
#define QUORVANE_APP_CHAT_ROOM_H_

#include <cstdint>
#include <string>

#include "app/buddy.h"

class CChatRoom : public CBuddy {
 public:
  // Keeps the bare form of |room_jid|; the name starts empty.
  CChatRoom(BuddyHub* hub, const buzz::Jid& room_jid, BuddyAccount* account);

  bool IsChatRoom() const override { return true; }
  // A line of the room; an incoming one moves the last room message time.
  virtual void AddRoomMessage(const QString& text, const buzz::Jid* sender, bool incoming);
  // An incoming line of the room was shown: |stamp| is the time its server
  // stamped it with (seconds since 1970), 0 for a live line (now). The last
  // room message time never goes back.
  void NoteRoomLine(int64_t stamp);
  // The room is joined again with the conversation kept: from now on a
  // replayed line stamped at or before the last room message time was shown
  // already.
  void BeginRejoin() { replay_horizon_ = last_room_message_time_; }
  // 0 until the first rejoin: a first join shows all the history it gets.
  int64_t GetReplayHorizon() const { return replay_horizon_; }
  // The user's own nickname in this room (UTF-8), as last joined with or
  // changed to; empty before the first join. Lines and presences of this
  // nickname are the user's, whatever the account's own name.
  const std::string& GetOwnNickname() const { return own_nickname_; }
  void SetOwnNickname(const std::string& nickname) { own_nickname_ = nickname; }
  // An available participant has |nickname| (UTF-8).
  bool HasParticipant(const std::string& nickname) const;
  // Seconds since 1970 of the last incoming line, or of the join: a rejoin
  // asks the room for the history since then.
  int64_t GetLastRoomMessageTime() const { return last_room_message_time_; }

 private:
  int64_t last_room_message_time_;
  int64_t replay_horizon_ = 0;
  std::string own_nickname_;
};

#endif  // QUORVANE_APP_CHAT_ROOM_H_
