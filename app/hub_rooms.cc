/*
 * Turns room events and the user's joins into changes of the chat rooms in the buddy collection
 * and into the notes their chats show. CreateOrJoin posts the room and the user's own presence as
 * hub events before it sends the join; the answer then comes back through HandlePresence or
 * HandleError. A nickname given to KeepNicknameOnceTaken waits in nicknames_to_keep_ until one of
 * these settles it. ColourFor stands apart, with its own lock.
 */
#include "app/hub_rooms.h"

#include <QString>

#include <algorithm>
#include <memory>
#include <utility>

#include "app/account_directory.h"
#include "app/buddy.h"
#include "app/buddy_collection.h"
#include "app/chat_room.h"
#include "app/hub_services.h"
#include "app/hub_windows.h"
#include "app/jabber.h"
#include "app/preference_changes.h"
#include "app/text_conversion.h"
#include "net/xmpp/status.h"

void HubRooms::KeepNicknameOnceTaken(const buzz::Jid& room, const std::string& nickname) {
  // CreateOrJoin erases this room's entry, so a nickname meant to survive a join has to be
  // registered after that call.
  nicknames_to_keep_[room.ToBare().ToString()] = nickname;
}

void HubRooms::HandlePresence(CJabber& account, const StatusEvent& presence) {
  const buzz::Status& status = presence.status;
  const std::string& nickname = status.jid.resource();
  // The bare JID matches presence from anyone in the room; room_self then singles out the user's
  // own.
  auto kept = nicknames_to_keep_.find(status.jid.ToBare().ToString());
  if (kept != nicknames_to_keep_.end() && status.room_self && status.available) {
    // Her own presence answers the join, under the name she gave or under
    // one the room gave her instead.
    if (nickname == kept->second) {
      services_->preference_changes->SetNickname(Utf8ToCString(nickname));
    }
    nicknames_to_keep_.erase(kept);
  }
  QString note;
  if (auto* room = dynamic_cast<CChatRoom*>(services_->buddies->FindByJid(status.jid))) {
    // Read before UpdateBuddyPresence runs, since the note depends on who was listed before this
    // presence. A repeated available presence, or a leave by someone not listed, gives no note.
    const bool present = room->HasParticipant(nickname);
    const std::string asked = room->GetOwnNickname();
    // Tested first so that the user's own renaming isn't told as a join: asked for "ann" and given
    // "ann_2", she appears as "ann is now known as ann_2".
    if (status.room_self && status.available && !asked.empty() && asked != nickname) {
      // The room gave the user another nickname than the one she joined
      // with: the lines under it are hers.
      room->RemovePresence(buzz::Jid(status.jid.node(), status.jid.domain(), asked));
      room->SetOwnNickname(nickname);
      note = Utf8ToCString(asked) + QStringLiteral(" is now known as ") + Utf8ToCString(nickname);
    } else if (status.available && !present) {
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
  auto* room = dynamic_cast<CChatRoom*>(buddy);
  // The resource is the old nickname and status.nickname the new one. Without this update, the
  // user's next own presence would look like a renaming by the room.
  if (room && status.jid.resource() == room->GetOwnNickname())
    room->SetOwnNickname(status.nickname);
  buddy->AddChatMessage(Utf8ToCString(status.jid.resource()) + QStringLiteral(" is now known as ") +
                            Utf8ToCString(status.nickname),
                        nullptr, false, false, true);
}

void HubRooms::HandleListItem(const RoomListItemEvent& item) {
  // Results of a browse may arrive after the dialog has closed, and are then dropped.
  if (!list_view_) return;
  if (item.end) {
    list_view_->EndRoomList(item.failed, item.name);
    return;
  }
  list_view_->AddRoom(item.room, item.name);
}

void HubRooms::HandleError(CJabber&, const RoomErrorEvent& error) {
  nicknames_to_keep_.erase(error.room.ToBare().ToString());
  CBuddyCollection* buddies = services_->buddies;
  auto* room = dynamic_cast<CChatRoom*>(buddies->FindByParticipant(error.room));
  if (!room) return;
  // Takes back the presence that CreateOrJoin posted ahead of the join.
  room->RemovePresence(error.room);
  // 409 is the conflict code for a nickname already in use; the room stays open while the user is
  // asked for another.
  if (error.code == "409") {
    services_->windows->RunNicknameDialog(services_, room, error.room);
    return;
  }
  // The box runs its own loop, in which the room may go.
  const int32_t room_id = room->GetId();
  QString text = Utf8ToCString(error.text);
  if (text.isEmpty()) {
    text = QStringLiteral("The conference room could not be joined (error %1).")
               .arg(Utf8ToCString(error.code));
  }
  services_->windows->ShowMessage(text, QStringLiteral("Quorvane"));
  // Looked up again by id, as the earlier pointer may dangle by now; null means the room has gone.
  CBuddy* held = buddies->FindById(room_id);
  HubMainWindow* main_window = services_->main_window;
  if (held && main_window) main_window->CloseChatSession(held, 1);
}

void HubRooms::CreateOrJoin(const QString& room, const QString& nickname, bool rejoin) {
  CJabber* first = services_->accounts->GetFirstAccount();
  if (!first) return;
  const buzz::Jid room_with_nick(CStringToUtf8(room) + "/" + CStringToUtf8(nickname));
  // An empty nickname is refused here, since the JID would name the room but no participant.
  if (!room_with_nick.IsValid() || room_with_nick.resource().empty()) return;
  nicknames_to_keep_.erase(room_with_nick.ToBare().ToString());
  CChatRoom* held = dynamic_cast<CChatRoom*>(services_->buddies->FindByJid(room_with_nick));
  if (held) held->SetOwnNickname(room_with_nick.resource());
  if (rejoin) {
    if (!held) return;
  } else {
    // Through the window, as a roster item: the room joins the collection
    // and its chat opens on the UI thread's next turn.
    RosterItemEvent item;
    item.account_id = first->GetAccountId();
    item.jid = room_with_nick;
    item.room = true;
    host_->GetEventSink()->PostHubEvent(MakeHubEvent(kMsgRosterItem, std::move(item)));
    // Selects the plain join below, even if the collection already held the room.
    held = nullptr;
  }
  // The room shows as available at once. Posted before the join leaves:
  // the room's refusal, which the account's thread may post any moment
  // after, finds the room by this presence.
  buzz::Status own;
  own.jid = room_with_nick;
  own.show = buzz::Status::SHOW_ONLINE;
  own.available = true;
  host_->GetEventSink()->PostHubEvent(MakeHubEvent(kMsgPresence, StatusEvent{first->GetAccountId(), own}));
  if (held) {
    held->BeginRejoin();
    // With the last line at 1000 and the clock at 1090, the room is asked for 90 seconds of
    // history. A clock set back to 990 gives 0 instead of -10.
    const int64_t seconds = std::max<int64_t>(0, clock_() - held->GetLastRoomMessageTime());
    first->RejoinChatRoom(room_with_nick, std::to_string(seconds));
  } else {
    first->JoinChatRoom(room_with_nick);
  }
}

int32_t HubRooms::ColourFor(const std::string& nickname) {
  // Held from lookup to insertion, so two threads asking for the same new nickname get one colour.
  std::lock_guard<std::mutex> lock(colour_mutex_);
  auto it = colours_.find(nickname);
  if (it != colours_.end()) return it->second;
  const int32_t colour = next_colour_;
  // After 20 the turn goes back to 1, so the 21st nickname shares the first one's colour. Entries
  // aren't tied to a room, so a nickname has the same colour in all of them.
  next_colour_ = colour >= 20 ? 1 : colour + 1;
  colours_[nickname] = colour;
  return colour;
}
