// One private line to a participant of a conference room: a chat message to
// the participant's room address, also put into the room's conversation as
// an own line saying to whom it went.
#ifndef QUORVANE_UI_PRIVATE_MESSAGE_DIALOG_H_
#define QUORVANE_UI_PRIVATE_MESSAGE_DIALOG_H_

#include <QLineEdit>

#include <cstdint>

#include "net/xmpp/jid.h"
#include "platform/ui/dialog_base.h"

class CBuddy;
struct HubServices;

class CPrivateMessageDialog : public platform_ui::DialogBase {
  Q_OBJECT

 public:
  static constexpr int kText = 1060;

  // |participant| is the room's address with the participant's nickname.
  CPrivateMessageDialog(const HubServices* hub, CBuddy* room, const buzz::Jid& participant);

  QLineEdit* text_field() const { return text_; }

 protected:
  bool OnInitDialog() override;
  void OnOK() override;

 private:
  const HubServices* hub_;
  int32_t room_id_;
  buzz::Jid participant_;
  QLineEdit* text_;
};

#endif  // QUORVANE_UI_PRIVATE_MESSAGE_DIALOG_H_
