// Chat page frame.
#include "ui/chat_dialog.h"

#include <QFrame>

#include <memory>

#include "app/buddy.h"
#include "app/buddy_collection.h"
#include "app/jabber.h"
#include "app/main_app.h"
#include "app/message.h"
#include "app/notification_info.h"
#include "app/text_conversion.h"
#include "ui/multiline_list.h"
#include "ui/buddy_list_tab_ctrl.h"

namespace {

using platform_ui::ControlTemplate;
using platform_ui::WindowTemplate;

constexpr ControlTemplate kPortrait[] = {{CChatDialog::kMessageList, {0, 0, 160, 120}},
                                         {CChatDialog::kEntryField, {0, 122, 160, 20}}};
constexpr ControlTemplate kLandscape[] = {{CChatDialog::kMessageList, {0, 0, 214, 70}},
                                          {CChatDialog::kEntryField, {0, 72, 214, 16}}};
constexpr WindowTemplate kTemplate10001{10001, 160, 142, kPortrait};
constexpr WindowTemplate kTemplateWide{10004, 214, 88, kLandscape};

}  // namespace

CChatDialog::CChatDialog(CMainApp* app, CBuddy* buddy, CBuddyListTabCtrl* tabs)
    : PageBase(platform_ui::OrientationTemplates{&kTemplate10001, &kTemplateWide, &kTemplateWide},
               tabs),
      app_(app),
      tabs_(tabs) {
  list_ = new CMultilineList(app_->GetBuddyCollection(), this);
  list_->setFrameShape(QFrame::StyledPanel);
  entry_ = new QLineEdit(this);
  // The box is several lines high; the text starts at its top.
  entry_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  controls().Add(kMessageList, list_);
  controls().Add(kEntryField, entry_);
  // Enter sends and never inserts a line break.
  connect(entry_, &QLineEdit::returnPressed, this, &CChatDialog::SendEnteredText);
  ShowBuddy(buddy);
}

CBuddy* CChatDialog::GetBuddy() const {
  return buddy_id_ == kNoBuddy ? nullptr : app_->GetBuddyCollection()->FindById(buddy_id_);
}

void CChatDialog::ShowBuddy(CBuddy* buddy) {
  CBuddy* shown = GetBuddy();
  if (shown != buddy) {
    entry_->clear();
    if (shown) shown->SignalHistoryChanged.disconnect(this);
    if (buddy) buddy->SignalHistoryChanged.connect(this, &CChatDialog::OnHistoryChanged);
  }
  buddy_id_ = buddy ? buddy->GetId() : kNoBuddy;
  app_->SetCurrentChatBuddy(buddy);
  if (!buddy) {
    list_->SetMessages(CMultilineList::kNoBuddy);
    return;
  }
  const int32_t width = list_->GetTextWidth();
  if (width != buddy->GetMessageWidth()) {
    buddy->SetMessageWidth(width);
    buddy->RelayoutMessages();
  }
  list_->SetMessages(buddy_id_);
  if (NotificationInfoStruct* entry = app_->FindNotification(0, buddy)) app_->RemoveNotification(entry);
  buddy->SetUnread(false);
}

void CChatDialog::SendEnteredText() {
  const QString text = entry_->text();
  CBuddy* buddy = GetBuddy();
  if (!text.isEmpty() && buddy) {
    app_->SendTextToBuddy(buddy, text);
    // A room echoes the line back; it is added to the history then.
    if (!buddy->IsChatRoom()) {
      QString line = text;
      bool prefixed = false;
      if (app_->GetShowSender() || buddy->GetHistory().empty() ||
          !buddy->IsLastMessageOfType(CMessage::kSent)) {
        auto* account = dynamic_cast<CJabber*>(buddy->GetAccount());
        QString name = account ? Utf8ToCString(account->GetUserName()) : QString();
        const qsizetype at = name.indexOf(QLatin1Char('@'));
        if (at > 0) name = name.left(at);
        line = name + QStringLiteral(": ") + text;
        prefixed = true;
      }
      buddy->AddMessage(std::make_unique<CStringMessage>(buddy, line, list_->GetTextWidth(),
                                                         CMessage::kSent, prefixed, 0));
      list_->ScrollToLatest();
    }
  }
  entry_->clear();
  entry_->setFocus(Qt::OtherFocusReason);
}

void CChatDialog::OnHistoryChanged() { list_->ScrollToLatest(); }

void CChatDialog::FocusEntry() { entry_->setFocus(Qt::OtherFocusReason); }
