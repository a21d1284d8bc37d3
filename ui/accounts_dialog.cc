// Sign-in and sign-off list.
#include "ui/accounts_dialog.h"

#include "app/account_directory.h"
#include "app/hub_commands.h"
#include "app/hub_services.h"
#include "app/jabber.h"
#include "ui/menu_resources.h"
#include "ui/ui_resources.h"

namespace {

using platform_ui::ControlTemplate;
using platform_ui::MenuBarTemplate;
using platform_ui::WindowTemplate;

// Lists the hub's accounts and acts on the marked one. The mode only picks the menu bar, and so
// which command the user is offered; OnCommand carries out both. Rows store account ids rather
// than pointers, and SignOff and SignIn look the account up afresh and check its state before
// acting, because the list is filled once and accounts can change or go while it is open.
constexpr ControlTemplate kPortrait[] = {{CAccountsDialog::kList, {0, 0, 160, 164}}};
constexpr ControlTemplate kLandscape[] = {{CAccountsDialog::kList, {0, 0, 214, 115}}};
constexpr ControlTemplate kSquare[] = {{CAccountsDialog::kList, {0, 0, 160, 115}}};
constexpr WindowTemplate kTemplate132{132, 160, 164, kPortrait};
constexpr WindowTemplate kTemplate141{141, 214, 115, kLandscape};
constexpr WindowTemplate kTemplate142{142, 160, 115, kSquare};

constexpr MenuBarTemplate kMenu134{134, {menu_ids::kSignOff, "Signoff"}, {platform_ui::IDOK, "Done"}};
constexpr MenuBarTemplate kMenu135{135, {menu_ids::kSignIn, "Signin"}, {platform_ui::IDOK, "Done"}};

}  // namespace

CAccountsDialog::CAccountsDialog(const HubServices* hub, int32_t mode)
    : DialogBase(platform_ui::OrientationTemplates{&kTemplate132, &kTemplate141, &kTemplate142}),
      hub_(hub),
      mode_(mode) {
  setObjectName(QStringLiteral("AccountsDialog"));
  setWindowTitle(QStringLiteral("Quorvane"));
  list_ = new platform_ui::ListCtrl(this);
  list_->setHeaderHidden(true);
  controls().Add(kList, list_);
}

bool CAccountsDialog::OnInitDialog() {
  DialogBase::OnInitDialog();
  if (!CreateMenuBar(mode_ == kSignOffMode ? kMenu134 : kMenu135)) return false;
  list_->SetImageList(&StatusImageList());
  // The column starts at width 0; Fill widens it to its contents after each row.
  list_->InsertColumn(0, QString(), 0);
  Fill();
  return true;
}

void CAccountsDialog::Fill() {
  list_->DeleteAllItems();
  // Each row goes in at the top, so the list shows the accounts in reverse.
  // A row holds the account's id: an account deleted while the list is open
  // is then simply not found.
  for (const auto& account : hub_->accounts->GetAccounts()) {
    const QString user = QString::fromStdString(account->GetUserName());
    // Image 0 is for signed-in accounts and 1 for every other state, so an account still
    // connecting shows the second image. The id stored here is what GetSelectedAccount reads back.
    list_->InsertItem(0, user, account->GetState() == kAccountSignedIn ? 0 : 1, account->GetAccountId());
    list_->resizeColumnToContents(0);
  }
}

CJabber* CAccountsDialog::GetSelectedAccount() const {
  const int row = list_->GetSelectionMark();
  if (row < 0) return nullptr;
  return hub_->accounts->FindAccountById(static_cast<int32_t>(list_->GetItemData(row)));
}

// Does nothing for an account that is signed out already. The question about rooms is asked only
// when the account has a thread, and a refusal leaves the account untouched. Order matters
// afterwards: the flags are set before Logout, so that they are in place when the connection ends.
void CAccountsDialog::SignOff() {
  CJabber* account = GetSelectedAccount();
  if (!account) return;
  if (IsSignedOut(account->GetState())) return;
  if (account->HasThread() && !hub_->commands->AskAboutRoomsBeforeLogout()) return;
  // The question ran its own loop: the account may be gone.
  account = GetSelectedAccount();
  if (!account) return;
  // The coming disconnection is final and counts as the user's.
  account->SetNoReconnect(true);
  account->SetUseDefaultStatus(true);
  // Asked again rather than remembered, since the thread may have ended while the question was
  // open.
  if (account->HasThread()) account->Logout();
}

void CAccountsDialog::SignIn() {
  CJabber* account = GetSelectedAccount();
  if (!account) return;
  // Anything but signed out is left alone, so a second tap during a sign-in doesn't start another.
  if (!IsSignedOut(account->GetState())) return;
  account->Login(false);
}

// True for both commands whatever the mode, matching OnCommand, which doesn't look at the mode
// either.
bool CAccountsDialog::HasHandler(int id) const {
  return id == menu_ids::kSignOff || id == menu_ids::kSignIn || DialogBase::HasHandler(id);
}

bool CAccountsDialog::OnCommand(int id) {
  if (id == menu_ids::kSignOff) {
    SignOff();
    return true;
  }
  if (id == menu_ids::kSignIn) {
    SignIn();
    return true;
  }
  return DialogBase::OnCommand(id);
}
