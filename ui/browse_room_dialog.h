// The list of rooms on a conference service: asks the service for its rooms
// when it opens, lists them as the answers arrive and hands back the room
// the user picks, unless that room is joined already.
#ifndef QUORVANE_UI_BROWSE_ROOM_DIALOG_H_
#define QUORVANE_UI_BROWSE_ROOM_DIALOG_H_

#include <QLabel>
#include <QListWidget>
#include <QString>

#include <map>
#include <string>

#include "net/xmpp/jid.h"
#include "platform/ui/dialog_base.h"

struct HubServices;

class CBrowseRoomDialog : public platform_ui::DialogBase {
  Q_OBJECT

 public:
  static constexpr int kRoomList = 1062;
  static constexpr int kRetrieving = 1013;
  static constexpr int kRoomName = 1022;

  static constexpr char kAlreadyJoined[] =
      "You have already joined this conference room. You can not join it again.";

  CBrowseRoomDialog(const HubServices* hub, const QString& service_address);

  // One room of the service's answer; |name| is UTF-8 and may be empty.
  void AddRoom(const buzz::Jid& room, const std::string& name);
  // No more rooms come: "Retrieving..." gives way to what happened.
  void EndRoomList(bool failed, const std::string& error_text);
  QString status_text() const;

  // The bare JID text of the room picked, once the dialog ended with OK.
  const QString& chosen_room() const { return chosen_room_; }
  QListWidget* room_list() const { return list_; }
  QLabel* retrieving_label() const { return retrieving_; }
  QLabel* name_label() const { return name_; }

 protected:
  bool OnInitDialog() override;
  void OnOK() override;

 private:
  void OnSelectionChanged();

  const HubServices* hub_;
  QString service_address_;
  QString chosen_room_;
  std::map<buzz::Jid, std::string> room_names_;
  QListWidget* list_;
  QLabel* retrieving_;
  QLabel* name_;
};

#endif  // QUORVANE_UI_BROWSE_ROOM_DIALOG_H_
