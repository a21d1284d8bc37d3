// "Create room": the service address, room name and nickname of a new room;
// the service creates a room when the first user joins it.
#ifndef QUORVANE_UI_CREATE_ROOM_DIALOG_H_
#define QUORVANE_UI_CREATE_ROOM_DIALOG_H_

#include "ui/room_entry_dialog.h"

class CCreateRoomDialog : public RoomEntryDialog {
  Q_OBJECT

 public:
  explicit CCreateRoomDialog(const HubServices* hub);
};

#endif  // QUORVANE_UI_CREATE_ROOM_DIALOG_H_
