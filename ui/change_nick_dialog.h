// Asks for another nickname after a room refused the join because the
// nickname is taken; "Ok" joins again with it (stored as the conference
// nickname once the room takes it), "Cancel" leaves the room's session.
#ifndef QUORVANE_UI_CHANGE_NICK_DIALOG_H_
#define QUORVANE_UI_CHANGE_NICK_DIALOG_H_

#include <QLineEdit>

#include <cstdint>

#include "net/xmpp/jid.h"
#include "platform/ui/dialog_base.h"

class CBuddy;
struct HubServices;

class CChangeNickDialog : public platform_ui::DialogBase {
  Q_OBJECT

 public:
  static constexpr int kNickname = 1061;
  static constexpr int kNameLabel = 1028;

  // |refused| is room/nickname of the join that was refused.
  CChangeNickDialog(const HubServices* hub, CBuddy* room, const buzz::Jid& refused);

  QLineEdit* nickname_field() const { return nickname_; }

 protected:
  bool OnInitDialog() override;
  void OnOK() override;
  void OnCancel() override;

 private:
  const HubServices* hub_;
  int32_t room_id_;
  buzz::Jid refused_;
  QLineEdit* nickname_;
};

#endif  // QUORVANE_UI_CHANGE_NICK_DIALOG_H_
