// Fields and confirmation shared by the room dialogs.
#include "ui/room_entry_dialog.h"

#include <QLabel>

#include "app/account_directory.h"
#include "app/buddy_collection.h"
#include "app/hub_preferences.h"
#include "app/hub_services.h"
#include "app/jabber.h"
#include "app/preference_changes.h"
#include "app/text_conversion.h"
#include "platform/ui/message_box.h"
#include "ui/menu_resources.h"
#include "ui/ui_resources.h"

namespace {

// Shown under the service address; any documentation-style service name.
constexpr char kExampleText[] = "e.g. conference.example.org";

}  // namespace

// Creates the three input fields and the example line; the derived dialog passes the templates and
// adds its own labels through AddLabel.
RoomEntryDialog::RoomEntryDialog(const HubServices* hub,
                                 const platform_ui::OrientationTemplates& templates)
    : DialogBase(templates), hub_(hub) {
  setWindowIcon(ProgramIcon());
  room_ = new QLineEdit(this);
  service_ = new QLineEdit(this);
  nickname_ = new QLineEdit(this);
  auto* example = new QLabel(QString::fromLatin1(kExampleText), this);
  example->setTextFormat(Qt::PlainText);
  controls().Add(kRoomName, room_);
  controls().Add(kServiceAddress, service_);
  controls().Add(kNickname, nickname_);
  controls().Add(kExample, example);
}

// Plain text format keeps Qt from reading markup in the label.
void RoomEntryDialog::AddLabel(int id, const QString& text) {
  auto* label = new QLabel(text, this);
  label->setTextFormat(Qt::PlainText);
  controls().Add(id, label);
}

QString RoomEntryDialog::RoomJidText(const QString& room, const QString& service) {
  if (room.contains(QLatin1Char('@'))) return room;
  return room + QLatin1Char('@') + service;
}

bool RoomEntryDialog::OnInitDialog() {
  // A failed menu bar does not stop the set-up; the result is only reported at the end.
  bool ok = CreateMenuBar(kMenuOkCancel);
  service_address_ = hub_->preferences->service_address();
  CJabber* first = hub_->accounts->GetFirstAccount();
  if (first) {
    // Both members start equal. OnOK later overwrites nickname_text_ from the field, while
    // previous_nickname_ keeps the start value for JoinChatRoom. Without an account both stay
    // empty.
    nickname_text_ = Utf8ToCString(first->GetNickname());
    previous_nickname_ = nickname_text_;
  }
  // The service knows the user by one nickname in every room joined.
  if (hub_->buddies->CountChatRooms() > 0) nickname_->setEnabled(false);
  room_->setFocus(Qt::OtherFocusReason);
  // Copies the members into the fields, so it must follow the assignments above.
  UpdateData(false);
  return ok;
}

// Saving reads the fields into the members; otherwise the members are written to the fields. The
// two halves must cover the same three values.
void RoomEntryDialog::DoDataExchange(bool save) {
  if (save) {
    room_name_ = room_->text();
    service_address_ = service_->text();
    nickname_text_ = nickname_->text();
    return;
  }
  room_->setText(room_name_);
  service_->setText(service_address_);
  nickname_->setText(nickname_text_);
}

void RoomEntryDialog::Refuse(const QString& text, QLineEdit* field) {
  platform_ui::AfxMessageBox(text);
  field->setFocus(Qt::OtherFocusReason);
}

// Checks room, nickname and service in that order and stops at the first empty one, leaving the
// dialog open with the focus on that field. Nothing is stored or joined until all three are
// filled.
void RoomEntryDialog::OnOK() {
  // The checks below read the members, so the fields must be copied first.
  UpdateData(true);
  if (room_name_.isEmpty()) {
    Refuse(QStringLiteral("Room name can not be empty"), room_);
    return;
  }
  if (nickname_text_.isEmpty()) {
    Refuse(QStringLiteral("Nick name can not be empty"), nickname_);
    return;
  }
  if (service_address_.isEmpty()) {
    Refuse(QStringLiteral("Sericve address can not be empty"), service_);
    return;
  }
  const QString room = RoomJidText(room_name_, service_address_);
  hub_->preference_changes->SetNickname(nickname_text_);
  // Passes the nickname from the dialog's opening along with the new one.
  hub_->buddies->JoinChatRoom(room, nickname_text_, previous_nickname_);
  EndDialog(platform_ui::IDOK);
}
