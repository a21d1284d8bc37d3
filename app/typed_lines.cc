// Typed lines and their items.
#include "app/typed_lines.h"

#include <memory>
#include <string>

#include "app/account_directory.h"
#include "app/buddy.h"
#include "app/buddy_collection.h"
#include "app/buddy_hub.h"
#include "app/chat_room.h"
#include "app/hub_services.h"
#include "app/jabber.h"
#include "app/message.h"
#include "app/text_conversion.h"

// Posts the line and shows its item at once, whether or not posting worked. The number returned is
// the one later steps carry; 0 means the line was not posted and is not tracked.
int64_t TypedLines::Send(CBuddy* buddy, const QString& text) {
  // Taken before posting because it travels with the message. A line that fails to post uses up a
  // number too, so its item still has one of its own.
  const int64_t line = next_id_++;
  bool posted = false;
  if (CJabber* account = services_->accounts->GetAccountOf(buddy)) {
    const std::string utf8 = CStringToUtf8(text);
    // The server picks the resources; a room is addressed without nickname.
    const buzz::Jid destination = buddy->GetCurrentJid().ToBare();
    posted = buddy->IsChatRoom() ? account->SendGroupMessage(destination, utf8, line)
                                 : account->SendChatMessage(destination, utf8, line);
  }
  const ChatLineState state = posted ? ChatLineState::kSending : ChatLineState::kNotSignedIn;
  if (buddy->IsChatRoom()) {
    ShowRoomItem(buddy, line, state, text, QString());
  } else {
    AddChatItem(buddy, line, state, text);
  }
  if (!posted) return 0;
  // Holds the buddy's id rather than the pointer, since the buddy may be gone by the time a step
  // arrives. The text is kept because a room item may have to be made from it later.
  open_[line] = OpenLine{buddy->GetId(), text};
  return line;
}

// Carries a line's progress to its item. Steps for a number not in |open_| are ignored, which
// includes anything that follows a final step.
void TypedLines::OnStep(const ChatLineEvent& step) {
  auto open = open_.find(step.line);
  if (open == open_.end()) return;
  // A copy, because the erase below destroys the entry while its text and buddy id are still
  // needed.
  const OpenLine line = open->second;
  if (IsFinal(step.state)) open_.erase(open);
  // A buddy closed meanwhile took the line's item with it.
  if (CBuddy* buddy = services_->buddies->FindById(line.buddy_id))
    Show(buddy, step.line, step.state, line.text, Utf8ToCString(step.room_reason));
}

// A chat line's item exists from Send on and is only updated here; a room line's item may be made
// or removed, which ShowRoomItem decides.
void TypedLines::Show(CBuddy* buddy, int64_t line, ChatLineState state, const QString& text,
                      const QString& room_reason) {
  if (buddy->IsChatRoom()) {
    ShowRoomItem(buddy, line, state, text, room_reason);
    return;
  }
  CMessage* item = buddy->FindLineItem(line);
  if (!item) return;
  // Its stamp gives the time the line left, not the time it was typed.
  if (state == ChatLineState::kSent && item->line_state != ChatLineState::kSent)
    item->said_at = hub_->GetTimeNow();
  item->SetLineState(state, room_reason);
  buddy->SignalItemChanged();
}

void TypedLines::AddChatItem(CBuddy* buddy, int64_t line, ChatLineState state,
                             const QString& text) {
  // The own name leads the line when the user wants every sender named, or
  // when the line begins the user's turn.
  QString shown = text;
  // Tells the item that |shown| starts with a name. With sender names off, a second line typed
  // straight after the user's own goes in without one.
  bool prefixed = false;
  if (hub_->GetShowSender() || buddy->GetHistory().empty() ||
      !buddy->IsLastMessageOfType(CMessage::kSent)) {
    CJabber* account = services_->accounts->GetAccountOf(buddy);
    QString name = account ? Utf8ToCString(account->GetUserName()) : QString();
    // Keeps only the part before the '@': "ann@host" typing "hi" shows "ann: hi". A name that
    // starts with '@' is left whole.
    const qsizetype at = name.indexOf(QLatin1Char('@'));
    if (at > 0) name = name.left(at);
    shown = name + QStringLiteral(": ") + text;
    prefixed = true;
  }
  auto item = std::make_unique<CStringMessage>(buddy, shown, 0, CMessage::kSent, prefixed, 0);
  item->line_id = line;
  item->line_state = state;
  item->SetWidth(buddy->GetMessageWidth());
  buddy->AddMessage(std::move(item));
  buddy->SignalHistoryChanged();
}

// A room line has an item of its own only while it is neither on its way nor sent; those two
// states remove it, as the room's echo shows the text. Any other state updates the existing item
// or makes one, so repeated steps never add a second.
void TypedLines::ShowRoomItem(CBuddy* room, int64_t line, ChatLineState state, const QString& text,
                              const QString& room_reason) {
  if (state == ChatLineState::kSending || state == ChatLineState::kSent) {
    room->RemoveLineItem(line);
    return;
  }
  if (CMessage* item = room->FindLineItem(line)) {
    item->SetLineState(state, room_reason);
    room->SignalItemChanged();
    return;
  }
  // As the echo will read: the own nickname in its colour.
  auto* held = dynamic_cast<CChatRoom*>(room);
  // The nickname stays empty when |room| is not a CChatRoom, and the colour is then looked up for
  // the empty name.
  const std::string nickname = held ? held->GetOwnNickname() : std::string();
  auto made = std::make_unique<CStringMessage>(
      room, Utf8ToCString(nickname) + QStringLiteral(": ") + text, 0, CMessage::kSent, true,
      hub_->GetParticipantColorIndex(nickname));
  made->line_id = line;
  made->line_state = state;
  made->line_room_reason = room_reason;
  made->SetWidth(room->GetMessageWidth());
  room->AddLineItem(std::move(made));
}
