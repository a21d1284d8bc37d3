// Chat page frame.
#include "ui/chat_dialog.h"

#include <QFrame>

#include "app/buddy.h"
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
      buddy_(nullptr),
      tabs_(tabs) {
  auto* list = new QFrame(this);
  list->setFrameShape(QFrame::StyledPanel);
  list->setAutoFillBackground(true);
  QPalette white = list->palette();
  white.setColor(QPalette::Window, Qt::white);
  list->setPalette(white);
  entry_ = new QLineEdit(this);
  controls().Add(kMessageList, list);
  controls().Add(kEntryField, entry_);
  ShowBuddy(buddy);
}

void CChatDialog::ShowBuddy(CBuddy* buddy) {
  buddy_ = buddy;
  if (buddy_) buddy_->SetUnread(false);
}

void CChatDialog::FocusEntry() { entry_->setFocus(Qt::OtherFocusReason); }
