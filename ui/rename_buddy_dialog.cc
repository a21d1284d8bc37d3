// Rename Buddy.
#include "ui/rename_buddy_dialog.h"

#include <QEvent>
#include <QLabel>

#include "app/buddy.h"
#include "app/buddy_account.h"
#include "app/buddy_collection.h"
#include "app/hub_services.h"
#include "app/hub_windows.h"
#include "app/registry_settings.h"
#include "app/text_conversion.h"
#include "platform/ui/message_box.h"
#include "ui/bottom_placement.h"
#include "ui/menu_resources.h"

namespace {

using platform_ui::ControlTemplate;
using platform_ui::WindowTemplate;

// Asks for a new name for a buddy, shows it at once in the buddy list and the chat tab, and stores
// it in the registry. The buddy is looked up by id when the dialog opens and again on
// confirmation, so either lookup may find nothing. Placement is repeated whenever the font
// changes.
constexpr int kOldLabel = 2101;
constexpr int kNewLabel = 2102;

// The labels start further left than the handheld's so that they fit the
// dialog font.
constexpr ControlTemplate kControls[] = {
    {kOldLabel, {4, 16, 47, 10}},
    {CRenameBuddyDialog::kOldName, {53, 14, 86, 14}},
    {kNewLabel, {4, 40, 47, 10}},
    {CRenameBuddyDialog::kNewName, {53, 38, 86, 14}},
};
constexpr WindowTemplate kTemplate10017{10017, 147, 65, kControls};

}  // namespace

// A null buddy is stored as -1. The old name's field is read-only, so only the new name can be
// edited.
CRenameBuddyDialog::CRenameBuddyDialog(const HubServices* hub, CBuddy* buddy)
    : DialogBase(platform_ui::OrientationTemplates{&kTemplate10017, nullptr, nullptr}),
      hub_(hub),
      buddy_id_(buddy ? buddy->GetId() : -1) {
  setObjectName(QStringLiteral("RenameBuddyDialog"));
  controls().Add(kOldLabel, new QLabel(QStringLiteral("Old Name"), this));
  controls().Add(kNewLabel, new QLabel(QStringLiteral("New Name"), this));
  old_name_ = new QLineEdit(this);
  old_name_->setReadOnly(true);
  new_name_ = new QLineEdit(this);
  controls().Add(kOldName, old_name_);
  controls().Add(kNewName, new_name_);
}

bool CRenameBuddyDialog::OnInitDialog() {
  DialogBase::OnInitDialog();
  if (!CreateMenuBar(kMenuOkCancel)) return false;
  // If the buddy is not found, the old name stays blank and the dialog still opens.
  if (CBuddy* buddy = hub_->buddies->FindById(buddy_id_)) {
    old_name_->setText(buddy->GetDisplayName());
  }
  Place();
  new_name_->setFocus(Qt::OtherFocusReason);
  return true;
}

void CRenameBuddyDialog::Place() { PlaceAtScreenBottom(this, kTemplate10017); }

// The base class handles the event first, so that Place runs after its own reaction to the new
// font.
void CRenameBuddyDialog::changeEvent(QEvent* event) {
  DialogBase::changeEvent(event);
  if (event->type() == QEvent::FontChange) Place();
}

void CRenameBuddyDialog::OnOK() {
  const QString name = new_name_->text();
  // Returning without EndDialog keeps the dialog open for another try.
  if (name.isEmpty()) {
    platform_ui::AfxMessageBox(QStringLiteral("BuddyName can't be empty."));
    return;
  }
  CBuddy* buddy = hub_->buddies->FindById(buddy_id_);
  // For a buddy that has gone, the dialog just closes and stores nothing.
  if (buddy) {
    buddy->SetName(name);
    if (HubMainWindow* main = hub_->main_window) {
      // The main window and its list view are each optional; the rename itself does not depend on
      // them.
      if (HubBuddyListView* view = main->GetBuddyListView()) view->UpdateBuddyRow(buddy, true);
      main->UpdateChatTab(buddy);
    }
    // Local names are kept per account; a buddy of none has nowhere to keep one.
    if (buddy->GetAccount()) {
      // The key uses the bare address, without a resource, so the name holds for the buddy
      // whichever resource is in use.
      hub_->registry->SetBuddyRename(Utf8ToCString(buddy->GetAccount()->GetUserName()),
                                     buddy->GetJid().ToBare(), name);
    }
  }
  EndDialog(platform_ui::IDOK);
}
