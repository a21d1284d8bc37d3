// "Join room": room name, conference service and nickname, with "Browse",
// which lists the service's rooms to pick one from.
#ifndef QUORVANE_UI_JOIN_CONFERENCE_DIALOG_H_
#define QUORVANE_UI_JOIN_CONFERENCE_DIALOG_H_

#include <QPushButton>

#include <memory>
#include <string>

#include "app/hub_windows.h"
#include "net/xmpp/jid.h"
#include "ui/browse_room_dialog.h"
#include "ui/room_entry_dialog.h"

class CJoinConferenceDialog : public RoomEntryDialog, public HubRoomListView {
  Q_OBJECT

 public:
  static constexpr int kBrowse = 1058;

  explicit CJoinConferenceDialog(const HubServices* hub);
  ~CJoinConferenceDialog() override;

  // A room of the service's answer to a browse: passed to the room list
  // while it is open, dropped otherwise.
  void AddRoom(const buzz::Jid& room, const std::string& name) override;
  void EndRoomList(bool failed, const std::string& error_text) override;

  QPushButton* browse_button() const { return browse_; }
  // The room list while it runs, else null.
  CBrowseRoomDialog* browse_dialog() const { return browse_dialog_.get(); }

  bool OnCommand(int id) override;
  bool HasHandler(int id) const override;

 protected:
  bool OnInitDialog() override;

 private:
  void OnBrowse();

  QPushButton* browse_;
  std::unique_ptr<CBrowseRoomDialog> browse_dialog_;
};

#endif  // QUORVANE_UI_JOIN_CONFERENCE_DIALOG_H_
