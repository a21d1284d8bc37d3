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

class BuddyHub;
class CBuddy;
class CBuddyCollection;
class CJabber;
class CMainApp;
class HubMainWindow;
class HubEventSink;
class HubRoomListView;
class HubWindowFactory;

namespace buzz {
class Status;
}

class HubRooms {
 public:
  // What the rooms ask of the hub, UI thread.
  class Host {
   public:
    virtual ~Host() = default;
    virtual CBuddyCollection* GetBuddyCollection() const = 0;
    virtual HubMainWindow* GetMainWindow() const = 0;
    // The buddy whose presence |status| is, updated and redrawn; null when
    // the presence is nobody's.
    virtual CBuddy* UpdateBuddyPresence(CJabber& account, const buzz::Status& status) = 0;
    // Null when there is no account.
    virtual CJabber* GetFirstAccount() const = 0;
    virtual HubEventSink* GetEventSink() const = 0;
  };

  // |owner| only owns the dialogs (the window factory's argument);
  // |buddy_hub| is what the rooms made here reach.
  HubRooms(Host* host, CMainApp* owner, BuddyHub* buddy_hub, HubWindowFactory* windows,
           std::function<time_t()> clock)
      : host_(host), owner_(owner), buddy_hub_(buddy_hub), windows_(windows),
        clock_(std::move(clock)) {}

  // Joins |room| (a bare room JID) as |nickname| on the first account: a
  // new room enters the buddy list, a held one (|rejoin|) asks for the lines
  // it missed since its last one. Either shows as available at once.
  void CreateOrJoin(const QString& room, const QString& nickname, bool rejoin);

  void HandlePresence(CJabber& account, const StatusEvent& presence);
  void HandleNicknameChange(CJabber& account, const StatusEvent& presence);
  void HandleError(CJabber& account, const RoomErrorEvent& error);
  void HandleListItem(const RoomListItemEvent& item);

  // The room list dialog registers while it runs; null when closed.
  void SetListView(HubRoomListView* view) { list_view_ = view; }

  // The colour (1-20, given in turn) of |nickname|'s lines; any thread.
  int32_t ColourFor(const std::string& nickname);

 private:
  Host* host_;
  CMainApp* owner_;
  BuddyHub* buddy_hub_;
  HubWindowFactory* windows_;
  std::function<time_t()> clock_;
  HubRoomListView* list_view_ = nullptr;

  std::mutex colour_mutex_;
  std::map<std::string, int32_t> colours_;
  int32_t next_colour_ = 1;
};

#endif  // QUORVANE_APP_HUB_ROOMS_H_
