// Custom status editor.
#include "ui/edit_custom_status_dialog.h"

#include <QLabel>

#include "app/account_directory.h"
#include "app/hub_services.h"
#include "app/jabber.h"
#include "app/registry_settings.h"
#include "platform/ui/message_box.h"
#include "ui/bottom_placement.h"
#include "ui/main_dialog.h"
#include "ui/menu_resources.h"

namespace {

using platform_ui::ControlTemplate;
using platform_ui::WindowTemplate;

constexpr int kHeading = 2132;
// The text and the box use the public ids of the class; only the heading needs a private one.
constexpr ControlTemplate kControls[] = {{kHeading, {7, 4, 133, 9}},
                                         {CEditCustomStatusDialog::kText, {7, 15, 133, 14}},
                                         {CEditCustomStatusDialog::kBusy, {7, 32, 133, 12}}};
constexpr WindowTemplate kTemplate10028{10028, 147, 48, kControls};

}  // namespace

// The two null templates stand where landscape and square layouts would go: this dialog has one
// layout for every orientation.
CEditCustomStatusDialog::CEditCustomStatusDialog(const HubServices* hub, CMainDialog* main_window)
    : DialogBase(platform_ui::OrientationTemplates{&kTemplate10028, nullptr, nullptr}),
      hub_(hub),
      main_(main_window) {
  setObjectName(QStringLiteral("EditCustomStatusDialog"));
  setWindowTitle(QStringLiteral("Quorvane"));
  controls().Add(kHeading, new QLabel(QStringLiteral("Custom Status"), this));
  text_ = new QLineEdit(this);
  controls().Add(kText, text_);
  busy_ = new QCheckBox(QStringLiteral("Show busy icon"), this);
  controls().Add(kBusy, busy_);
}

bool CEditCustomStatusDialog::OnInitDialog() {
  DialogBase::OnInitDialog();
  // A failed menu bar ends the set-up here, before the dialog is placed or the text gets the
  // focus.
  if (!CreateMenuBar(kMenuOkCancel)) return false;
  PlaceAtScreenBottom(this, kTemplate10028);
  text_->setFocus(Qt::OtherFocusReason);
  return true;
}

// Refuses an empty text and stays open; otherwise it remembers the text first and applies it
// second, so the text is kept even when no account is signed in.
void CEditCustomStatusDialog::OnOK() {
  const QString text = text_->text();
  if (text.isEmpty()) {
    platform_ui::AfxMessageBox(QStringLiteral("Enter custom status message or select cancel."));
    return;
  }
  const bool busy = busy_->isChecked();
  // Points at the main window's own list, so the changes below show there at once and need no
  // copying back.
  QStringList* list = busy ? main_->mutable_custom_busy() : main_->mutable_custom_online();
  // A known text is neither moved to the end nor saved again. With A, B, C, D stored, entering E
  // leaves B, C, D, E, while entering A changes nothing.
  if (!list->contains(text)) {
    list->append(text);
    if (list->size() > kMaxRecent) list->removeFirst();
    CRegistrySettings* settings = hub_->registry;
    if (busy) {
      settings->SetCustomStatusBusyList(*list);
    } else {
      settings->SetCustomStatusOnlineList(*list);
    }
    // Written out only when the list has changed.
    settings->Flush();
  }
  CJabber* account = hub_->accounts->GetFirstAccount();
  // Without an account, or with one not signed in, the current status stays as it is and the
  // dialog still closes with IDOK.
  if (account && account->GetState() == kAccountSignedIn) {
    main_->SetStatusText(text);
    if (busy) {
      main_->SetStatusBusy();
    } else {
      main_->SetStatusAvailable();
    }
  }
  EndDialog(platform_ui::IDOK);
}
