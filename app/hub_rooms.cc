#include "app/hub_rooms.h"

#include <QString>

#include "app/buddy.h"
#include "app/buddy_collection.h"
#include "app/chat_room.h"
#include "app/hub_windows.h"
#include "app/text_conversion.h"
#include "net/xmpp/status.h"

void HubRooms::HandlePresence(CJabber& account, const StatusEvent& presence) {
  const buzz::Status& status = presence.status;
  const std::string& nickname = status.jid.resource();
  QString note;
  if (auto* room = dynamic_cast<CChatRoom*>(host_->GetBuddyCollection()->FindByJid(status.jid))) {
    const bool present = room->HasParticipant(nickname);
    if (status.available && !present) {
      note = Utf8ToCString(nickname) + QStringLiteral(" joins the conference room");
    } else if (!status.available && present) {
      note = Utf8ToCString(nickname) + QStringLiteral(" leaves the conference room");
    }
  }
  CBuddy* buddy = host_->UpdateBuddyPresence(account, status);
  if (buddy && !note.isEmpty()) buddy->AddChatMessage(note, nullptr, false, false, true);
}

void HubRooms::HandleNicknameChange(CJabber& account, const StatusEvent& presence) {
  const buzz::Status& status = presence.status;
  CBuddy* buddy = host_->UpdateBuddyPresence(account, status);
  if (!buddy) return;
  buddy->AddChatMessage(Utf8ToCString(status.jid.resource()) + QStringLiteral(" is now known as ") +
                            Utf8ToCString(status.nickname),
                        nullptr, false, false, true);
}

void HubRooms::HandleListItem(const RoomListItemEvent& item) {
  if (list_view_) list_view_->AddRoom(item.room, item.name);
}

void HubRooms::HandleError(CJabber&, const RoomErrorEvent& error) {
  CBuddyCollection* buddies = host_->GetBuddyCollection();
  auto* room = dynamic_cast<CChatRoom*>(buddies->FindByParticipant(error.room));
  if (!room) return;
  room->RemovePresence(error.room);
  if (error.code == "409") {
    windows_->RunNicknameDialog(owner_, room, error.room);
    return;
  }
  // The box runs its own loop, in which the room may go.
  const int32_t room_id = room->GetId();
  QString text = Utf8ToCString(error.text);
  if (text.isEmpty()) {
    text = QStringLiteral("The conference room could not be joined (error %1).")
               .arg(Utf8ToCString(error.code));
  }
  windows_->ShowMessage(text, QStringLiteral("Quorvane"));
  CBuddy* held = buddies->FindById(room_id);
  HubMainWindow* main_window = host_->GetMainWindow();
  if (held && main_window) main_window->CloseChatSession(held, 1);
}

int32_t HubRooms::ColourFor(const std::string& nickname) {
  std::lock_guard<std::mutex> lock(colour_mutex_);
  auto it = colours_.find(nickname);
  if (it != colours_.end()) return it->second;
  const int32_t colour = next_colour_;
  next_colour_ = colour >= 20 ? 1 : colour + 1;
  colours_[nickname] = colour;
  return colour;
}
