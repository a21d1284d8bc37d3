// Private message to a room participant.
#include "ui/private_message_dialog.h"

#include <QLabel>

#include <memory>

#include "app/account_directory.h"
#include "app/buddy.h"
#include "app/buddy_collection.h"
#include "app/chat_room.h"
#include "app/hub_rooms.h"
#include "app/hub_services.h"
#include "app/hub_windows.h"
#include "app/jabber.h"
#include "app/message.h"
#include "app/text_conversion.h"
#include "ui/bottom_placement.h"
#include "ui/buddy_list_tab_ctrl.h"
#include "ui/chat_dialog.h"
#include "ui/main_dialog.h"
#include "ui/menu_resources.h"
#include "ui/multiline_list.h"

namespace {

using platform_ui::ControlTemplate;
using platform_ui::WindowTemplate;

// Asks for one line of text and sends it privately to a room participant, then echoes it in the
// room's own conversation. The dialog keeps the room's id rather than its pointer, and OnOK looks
// up the room and its account again before it sends. The echo is laid out for the chat page's list
// when there is one.
constexpr int kPrompt = 2111;

constexpr ControlTemplate kControls[] = {{kPrompt, {13, 6, 121, 9}},
                                         {CPrivateMessageDialog::kText, {13, 20, 121, 37}}};
constexpr WindowTemplate kTemplate10074{10074, 147, 65, kControls};

// Null when the main window is of another type, or has no tab strip yet; callers must check.
CChatDialog* ChatPage(const HubServices* hub) {
  auto* main = dynamic_cast<CMainDialog*>(hub->main_window);
  return main && main->tab_strip() ? main->tab_strip()->chat_page() : nullptr;
}

}  // namespace

// A null room is stored as -1, and the lookup in OnOK then decides whether anything is sent.
CPrivateMessageDialog::CPrivateMessageDialog(const HubServices* hub, CBuddy* room,
                                             const buzz::Jid& participant)
    : DialogBase(platform_ui::OrientationTemplates{&kTemplate10074, nullptr, nullptr}),
      hub_(hub),
      room_id_(room ? room->GetId() : -1),
      participant_(participant) {
  setObjectName(QStringLiteral("PrivateMessageDialog"));
  controls().Add(kPrompt, new QLabel(QStringLiteral("Enter your private message:"), this));
  text_ = new QLineEdit(this);
  controls().Add(kText, text_);
}

bool CPrivateMessageDialog::OnInitDialog() {
  DialogBase::OnInitDialog();
  if (!CreateMenuBar(kMenuOkCancel)) return false;
  PlaceAtScreenBottom(this, kTemplate10074);
  text_->setFocus(Qt::OtherFocusReason);
  return true;
}

void CPrivateMessageDialog::OnOK() {
  const QString text = text_->text();
  // The room may have gone while the dialog was open, so both the room and its account can be null
  // here.
  CBuddy* room = hub_->buddies->FindById(room_id_);
  CJabber* account = room ? hub_->accounts->GetAccountOf(room) : nullptr;
  // With no text, or no account to send through, the dialog closes without sending or echoing.
  if (!text.isEmpty() && account) {
    account->SendChatMessage(participant_, CStringToUtf8(text));
    const QString line = QStringLiteral("You say to ") + Utf8ToCString(participant_.resource()) +
                         QStringLiteral(": ") + text;
    // The user's colour is that of the nickname the user has in this room.
    auto* joined = dynamic_cast<CChatRoom*>(room);
    // Without a nickname in the room, or if the buddy is not a chat room, the account's nickname
    // picks the colour.
    const int32_t colour = hub_->rooms->ColourFor(joined && !joined->GetOwnNickname().empty()
                                                      ? joined->GetOwnNickname()
                                                      : account->GetNickname());
    CChatDialog* chat = ChatPage(hub_);
    const int32_t width = chat ? chat->message_list()->GetTextWidth() : 0;
    // The message is added even without a chat page, then with width 0; only the scrolling and
    // repainting need the page.
    room->AddMessage(
        std::make_unique<CStringMessage>(room, line, width, CMessage::kSent, true, colour));
    if (chat) {
      chat->message_list()->ScrollToLatest();
      chat->update();
    }
  }
  EndDialog(platform_ui::IDOK);
}
