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
  // An available participant has |nickname| (UTF-8).
  bool HasParticipant(const std::string& nickname) const;
  // Seconds since 1970 of the last incoming line, or of the join: a rejoin
  // asks the room for the history since then.
  int64_t GetLastRoomMessageTime() const { return last_room_message_time_; }

 private:
  int64_t last_room_message_time_;
};

#endif  // QUORVANE_APP_CHAT_ROOM_H_
