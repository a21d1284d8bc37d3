// Conference rooms.
#include "app/chat_room.h"

#include <algorithm>
#include <memory>

#include "app/buddy_hub.h"
#include "app/text_conversion.h"

CChatRoom::CChatRoom(BuddyHub* hub, const buzz::Jid& room_jid, BuddyAccount* account)
    : CBuddy(hub, room_jid.ToBare(), std::string(), account), last_room_message_time_(Now()) {}

void CChatRoom::AddRoomMessage(const QString& text, const buzz::Jid* sender, bool incoming) {
  if (incoming) NoteRoomLine(0);
  AddChatMessage(text, sender, incoming, false, false);
}

void CChatRoom::NoteRoomLine(int64_t stamp) {
  last_room_message_time_ = std::max(last_room_message_time_, stamp > 0 ? stamp : Now());
}

bool CChatRoom::HasParticipant(const std::string& nickname) const {
  for (const buzz::Status& presence : GetPresences()) {
    if (presence.available && presence.jid.resource() == nickname) return true;
  }
  return false;
}

void CChatRoom::ShowLineState(int64_t line, ChatLineState state, const QString& text) {
  CMessage* item = FindLineItem(line);
  if (state == ChatLineState::kSending || state == ChatLineState::kSent) {
    RemoveLineItem(line);
    return;
  }
  if (item) {
    item->SetLineState(state);
    SignalItemChanged();
    return;
  }
  // As the echo will read: the own nickname in its colour.
  auto made = std::make_unique<CStringMessage>(
      this, Utf8ToCString(own_nickname_) + QStringLiteral(": ") + text, 0, CMessage::kSent, true,
      hub()->GetParticipantColorIndex(own_nickname_));
  made->line_id = line;
  made->line_state = state;
  made->SetWidth(GetMessageWidth());
  AddLineItem(std::move(made));
}
