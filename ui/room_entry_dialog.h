// What the join and create room dialogs share: the room name, service
// address and nickname fields, their start values, and the confirmation
// that checks them and joins the room (joining a room that does not exist
// yet creates it on the service).
#ifndef QUORVANE_UI_ROOM_ENTRY_DIALOG_H_
#define QUORVANE_UI_ROOM_ENTRY_DIALOG_H_

#include <QLineEdit>
#include <QString>

#include "platform/ui/dialog_base.h"

struct HubServices;

class RoomEntryDialog : public platform_ui::DialogBase {
  Q_OBJECT

 public:
  static constexpr int kRoomName = 1056;
  static constexpr int kServiceAddress = 1057;
  static constexpr int kExample = 1015;
  static constexpr int kNickname = 1059;

  QLineEdit* room_field() const { return room_; }
  QLineEdit* service_field() const { return service_; }
  QLineEdit* nickname_field() const { return nickname_; }
  const QString& previous_nickname() const { return previous_nickname_; }

  // The room JID text the dialog joins for |room| on |service|: a name that
  // holds an at sign already is a whole JID and stays as it is.
  static QString RoomJidText(const QString& room, const QString& service);

 protected:
  RoomEntryDialog(const HubServices* hub, const platform_ui::OrientationTemplates& templates);

  bool OnInitDialog() override;
  void DoDataExchange(bool save) override;
  void OnOK() override;

  const HubServices* hub() const { return hub_; }
  const QString& room_name() const { return room_name_; }
  const QString& service_address() const { return service_address_; }
  // The label of a field, added to the controls under |id|.
  void AddLabel(int id, const QString& text);

 private:
  // Shows |text| and puts the focus on |field|.
  void Refuse(const QString& text, QLineEdit* field);

  const HubServices* hub_;
  QLineEdit* room_;
  QLineEdit* service_;
  QLineEdit* nickname_;
  QString room_name_;
  QString service_address_;
  QString nickname_text_;
  QString previous_nickname_;
};

#endif  // QUORVANE_UI_ROOM_ENTRY_DIALOG_H_
