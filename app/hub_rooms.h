// The hub's side of conference rooms: participants joining and leaving,
// nickname changes, a refused join (a taken nickname asks for another, any
// other refusal is told and the room's chat closes), the rooms the room list
// dialog is filled with, and the colour each participant's name gets.
#ifndef QUORVANE_APP_HUB_ROOMS_H_
#define QUORVANE_APP_HUB_ROOMS_H_

#include <QString>

#include <cstdint>
#include <ctime>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <utility>

#include "app/hub_event.h"

class CBuddy;
class CJabber;
class HubEventSink;
class HubRoomListView;
struct HubServices;

namespace buzz {
class Jid;
class Status;
}

class HubRooms {
 public:
  // What the rooms ask of the hub, UI thread.
  class Host {
   public:
    virtual ~Host() = default;
    // The buddy whose presence |status| is, updated and redrawn; null when
    // the presence is nobody's.
    virtual CBuddy* UpdateBuddyPresence(CJabber& account, const buzz::Status& status) = 0;
    virtual HubEventSink* GetEventSink() const = 0;
  };

  // |services| outlives the rooms.
  HubRooms(Host* host, const HubServices* services, std::function<time_t()> clock)
      : host_(host), services_(services), clock_(std::move(clock)) {}

  // Joins |room| (a bare room JID) as |nickname| on the first account: a
  // new room enters the buddy list, a held one (|rejoin|) asks for the lines
  // it missed since its last one. Either shows as available at once.
  void CreateOrJoin(const QString& room, const QString& nickname, bool rejoin);

  // After a refused nickname the user gives another: |nickname| becomes her
  // conference nickname when her own presence in |room| comes under it.
  // A refusal, or her own presence under another name, forgets it, as does
  // any later join of the room.
  void KeepNicknameOnceTaken(const buzz::Jid& room, const std::string& nickname);

  void HandlePresence(CJabber& account, const StatusEvent& presence);
  void HandleNicknameChange(CJabber& account, const StatusEvent& presence);
  void HandleError(CJabber& account, const RoomErrorEvent& error);
  void HandleListItem(const RoomListItemEvent& item);

  // The join-room dialog, one at a time: open while it is registered, and
  // the rooms a browse of the service finds go to it.
  enum class JoinDialog { kClosed, kOpen };
  JoinDialog join_dialog() const { return list_view_ ? JoinDialog::kOpen : JoinDialog::kClosed; }
  void OpenJoinDialog(HubRoomListView* dialog) { list_view_ = dialog; }
  // Only the dialog that is open closes it.
  void CloseJoinDialog(const HubRoomListView* dialog) {
    if (list_view_ == dialog) list_view_ = nullptr;
  }

  // The colour (1-20, given in turn) of |nickname|'s lines; any thread.
  int32_t ColourFor(const std::string& nickname);

 private:
  Host* host_;
  const HubServices* services_;
  std::function<time_t()> clock_;
  HubRoomListView* list_view_ = nullptr;
  // Bare room JID to the nickname to keep once that room takes it.
  std::map<std::string, std::string> nicknames_to_keep_;

  std::mutex colour_mutex_;
  std::map<std::string, int32_t> colours_;
  int32_t next_colour_ = 1;
};

#endif  // QUORVANE_APP_HUB_ROOMS_H_
