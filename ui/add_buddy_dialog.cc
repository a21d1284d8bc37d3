// The single "Add Buddy" dialog.
#include "ui/add_buddy_dialog.h"

#include <QLabel>

#include "app/account_directory.h"
#include "app/hub_services.h"
#include "app/jabber.h"
#include "app/server_address.h"
#include "app/text_conversion.h"
#include "platform/ui/device_screen.h"
#include "platform/ui/message_box.h"
#include "ui/add_multiple_buddy_dialog.h"
#include "ui/bottom_placement.h"
#include "ui/menu_resources.h"
#include "ui/ui_resources.h"

namespace {

using platform_ui::ControlTemplate;
using platform_ui::WindowTemplate;

// Asks for one id and adds it as a buddy to the first account. The text moves between the field
// and buddy_id_ through DoDataExchange, and OnOK then takes it through a chain of checks: not
// empty, an address once completed, not listed yet. A failed check returns the focus to the field
// and keeps the dialog open; only after the last one does AddBuddy run.
constexpr int kIdLabel = 2001;

// Both layouts leave 4 units free on each side of the field: 4 + 152 = 156 of 160 here, 4 + 206 =
// 210 of 214 in landscape.
constexpr ControlTemplate kPortrait131[] = {
    {kIdLabel, {4, 4, 150, 10}},
    {CAddBuddyDialog::kBuddyId, {4, 15, 152, 13}},
};
constexpr ControlTemplate kLandscape10008[] = {
    {kIdLabel, {4, 4, 200, 10}},
    {CAddBuddyDialog::kBuddyId, {4, 15, 206, 13}},
};
constexpr WindowTemplate kTemplate131{131, 160, 32, kPortrait131};
constexpr WindowTemplate kTemplate10007{10007, 160, 32, kPortrait131};
constexpr WindowTemplate kTemplate10008{10008, 214, 32, kLandscape10008};

}  // namespace

CAddBuddyDialog::CAddBuddyDialog(const HubServices* hub)
    : DialogBase(
          platform_ui::OrientationTemplates{&kTemplate131, &kTemplate10008, &kTemplate10007}),
      hub_(hub) {
  setWindowIcon(ProgramIcon());
  auto* label = new QLabel(QStringLiteral("Email Id"), this);
  label->setTextFormat(Qt::PlainText);
  id_ = new QLineEdit(this);
  controls().Add(kIdLabel, label);
  controls().Add(kBuddyId, id_);
}

// The focus is set only after the dialog has its place at the bottom. The result is that of the
// menu bar alone.
bool CAddBuddyDialog::OnInitDialog() {
  bool ok = CreateMenuBar(kMenuOkCancel);
  PlaceAtBottom();
  id_->setFocus(Qt::OtherFocusReason);
  UpdateData(false);
  return ok;
}

// The templates chosen here must match those given to the constructor for each orientation, or the
// dialog would be placed by one size and laid out by another.
void CAddBuddyDialog::PlaceAtBottom() {
  const platform_ui::Orientation orientation = platform_ui::DeviceScreen::Get().CurrentOrientation();
  const WindowTemplate& tmpl = orientation == platform_ui::Orientation::kLandscape ? kTemplate10008
                               : orientation == platform_ui::Orientation::kSquare  ? kTemplate10007
                                                                                   : kTemplate131;
  PlaceAtScreenBottom(this, tmpl);
}

void CAddBuddyDialog::OnSize() {
  RelayoutForOrientation();
}

void CAddBuddyDialog::DoDataExchange(bool save) {
  if (save) {
    // Trimming turns an entry of blanks into an empty one, which OnOK then refuses.
    buddy_id_ = id_->text().trimmed();
  } else {
    id_->setText(buddy_id_);
  }
}

void CAddBuddyDialog::OnOK() {
  UpdateData(true);
  // An empty id would become a roster item without a JID.
  if (buddy_id_.isEmpty()) {
    platform_ui::AfxMessageBox(QString::fromLatin1(CAddMultipleBuddyDialog::kEmptyIdMessage));
    id_->setFocus(Qt::OtherFocusReason);
    return;
  }
  CJabber* first = hub_->accounts->GetFirstAccount();
  if (!first) {
    EndDialog(platform_ui::IDOK);
    return;
  }
  // The first account's host is handed over to complete an id typed without one. An empty result
  // means that no address could be made of it.
  const std::string jid = CompleteBuddyJid(CStringToUtf8(buddy_id_), first->GetSettings()->host());
  if (jid.empty()) {
    platform_ui::AfxMessageBox(CAddMultipleBuddyDialog::NotAnAddressMessage(buddy_id_));
    id_->setFocus(Qt::OtherFocusReason);
    return;
  }
  if (CAddMultipleBuddyDialog::TellIfListed(hub_, first, jid)) {
    id_->setFocus(Qt::OtherFocusReason);
    return;
  }
  // From here buddy_id_ holds the completed address, not the text as typed.
  buddy_id_ = Utf8ToCString(jid);
  first->AddBuddy(jid);
  EndDialog(platform_ui::IDOK);
}
