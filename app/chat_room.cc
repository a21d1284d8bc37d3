// Conference rooms.
#include "app/chat_room.h"

#include <algorithm>

CChatRoom::CChatRoom(BuddyHub* hub, const buzz::Jid& room_jid, BuddyAccount* account)
    : CBuddy(hub, room_jid.ToBare(), std::string(), account), last_room_message_time_(Now()) {}

// Passing 0 stamps the line with the current time. Outgoing lines leave the time alone.
void CChatRoom::AddRoomMessage(const QString& text, const buzz::Jid* sender, bool incoming) {
  if (incoming) NoteRoomLine(0);
  AddChatMessage(text, sender, incoming, false, false);
}

void CChatRoom::NoteRoomLine(int64_t stamp) {
  // A replayed line stamped 100 after one at 200 leaves 200.
  last_room_message_time_ = std::max(last_room_message_time_, stamp > 0 ? stamp : Now());
}

bool CChatRoom::HasParticipant(const std::string& nickname) const {
  for (const buzz::Status& presence : GetPresences()) {
    // An unavailable presence does not hold its nickname.
    if (presence.available && presence.jid.resource() == nickname) return true;
  }
  return false;
}
