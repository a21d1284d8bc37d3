// Nickname conflict.
#include "ui/change_nick_dialog.h"

#include <QLabel>

#include "app/buddy.h"
#include "app/buddy_collection.h"
#include "app/hub_rooms.h"
#include "app/hub_services.h"
#include "app/hub_windows.h"
#include "app/text_conversion.h"
#include "platform/ui/message_box.h"
#include "ui/bottom_placement.h"
#include "ui/menu_resources.h"

namespace {

using platform_ui::ControlTemplate;
using platform_ui::WindowTemplate;

constexpr int kPrompt = 2121;

constexpr ControlTemplate kControls[] = {{kPrompt, {7, 5, 122, 17}},
                                         {CChangeNickDialog::kNameLabel, {16, 29, 25, 8}},
                                         {CChangeNickDialog::kNickname, {43, 26, 84, 13}}};
constexpr WindowTemplate kTemplate10075{10075, 136, 53, kControls};

}  // namespace

CChangeNickDialog::CChangeNickDialog(const HubServices* hub, CBuddy* room, const buzz::Jid& refused)
    : DialogBase(platform_ui::OrientationTemplates{&kTemplate10075, nullptr, nullptr}),
      hub_(hub),
      room_id_(room ? room->GetId() : -1),
      refused_(refused) {
  setObjectName(QStringLiteral("ChangeNickDialog"));
  auto* prompt = new QLabel(QStringLiteral("Nickname is already in use by another occupant"), this);
  prompt->setWordWrap(true);
  controls().Add(kPrompt, prompt);
  controls().Add(kNameLabel, new QLabel(QStringLiteral("Name:"), this));
  nickname_ = new QLineEdit(this);
  controls().Add(kNickname, nickname_);
}

bool CChangeNickDialog::OnInitDialog() {
  DialogBase::OnInitDialog();
  if (!CreateMenuBar(kMenuOkCancel)) return false;
  nickname_->setText(Utf8ToCString(refused_.resource()));
  PlaceAtScreenBottom(this, kTemplate10075);
  nickname_->setFocus(Qt::OtherFocusReason);
  nickname_->selectAll();
  return true;
}

void CChangeNickDialog::OnOK() {
  // Blanks around a name are no part of it, and blanks alone are no name: a
  // room refuses them, and the refusal would close the room's session.
  const QString nickname = nickname_->text().trimmed();
  if (nickname.isEmpty()) {
    // Said as the room dialogs say it; the field is ready for a name.
    platform_ui::AfxMessageBox(QStringLiteral("Nick name can not be empty"));
    nickname_->setFocus(Qt::OtherFocusReason);
    nickname_->selectAll();
    return;
  }
  CBuddy* room = hub_->buddies->FindById(room_id_);
  const buzz::Jid bare = room ? room->GetJid().ToBare() : refused_.ToBare();
  hub_->buddies->JoinChatRoom(Utf8ToCString(bare.ToString()), nickname, QString());
  // The name becomes the user's conference nickname when the room takes
  // it; one the room refuses in turn must not replace the one she had.
  hub_->rooms->KeepNicknameOnceTaken(bare, CStringToUtf8(nickname));
  EndDialog(platform_ui::IDOK);
}

void CChangeNickDialog::OnCancel() {
  CBuddy* room = hub_->buddies->FindById(room_id_);
  HubMainWindow* main = hub_->main_window;
  if (room && main) main->CloseChatSession(room, 1);
  EndDialog(platform_ui::IDCANCEL);
}
