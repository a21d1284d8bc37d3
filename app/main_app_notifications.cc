// What activating an account's entry in the notification list does.
#include <QString>

#include <algorithm>

#include "app/buddy.h"
#include "app/buddy_collection.h"
#include "app/hub_windows.h"
#include "app/jabber.h"
#include "app/main_app.h"
#include "app/notification_info.h"

// Asks the question that fits the state of the account behind a notification entry and, on OK,
// connects it or logs it out. The account is looked up again by id after each question, and
// nothing more happens if it has gone. HandleAccountNotice is the other end: it adds an entry for
// an account and connects this handler to it.
void CMainApp::OnAccountNotificationActivated(NotificationInfoStruct* entry) {
  CJabber* account = FindAccountByInformer(entry->informer);
  if (!account) return;
  // Held by id: the question runs a loop in which the account may go.
  const int32_t account_id = account->GetAccountId();
  const QString caption = QStringLiteral("Quorvane");
  switch (account->GetState()) {
    case kAccountIdle:
    case kAccountClosed:
      if (!windows_->AskOkCancel(QStringLiteral("Do you want to connect?"), caption)) return;
      if (!FindAccountById(account_id)) return;
      reconnector_.Reconnect();
      return;
    case kAccountConnecting:
    case kAccountLoggingIn:
    case kAccountSignedIn: {
      const QString question = account->GetState() == kAccountSignedIn
                                   ? QStringLiteral("Do you want to logout?")
                                   : QStringLiteral("Do you want to stop connecting?");
      if (!windows_->AskOkCancel(question, caption)) return;
      account = FindAccountById(account_id);
      if (!account) return;
      // The rooms question is asked only when the account has a thread; refusing it leaves the
      // account's two flags untouched.
      if (account->HasThread() && !AskAboutRoomsBeforeLogout()) return;
      account = FindAccountById(account_id);
      if (!account) return;
      account->SetNoReconnect(true);
      account->SetUseDefaultStatus(true);
      if (account->HasThread()) account->Logout();
      return;
    }
    default:
      return;
  }
}

void CMainApp::HandleAccountNotice(CJabber* account) {
  // A null result from Add connects nothing.
  if (NotificationInfoStruct* created =
          notifications_.Add(account, NotificationInfoStruct::kPersistent)) {
    created->SignalActivated.connect(this, &CMainApp::OnAccountNotificationActivated);
  }
}
