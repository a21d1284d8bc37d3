// The sign-in and sign-off list: with more than one account, Login and
// Logout open it, listing every account with a signed-in or signed-out icon,
// and the user signs single accounts in (mode 3) or off (mode 2).
#ifndef QUORVANE_UI_ACCOUNTS_DIALOG_H_
#define QUORVANE_UI_ACCOUNTS_DIALOG_H_

#include <cstdint>

#include "platform/ui/dialog_base.h"
#include "platform/ui/list_ctrl.h"

class CJabber;
struct HubServices;

class CAccountsDialog : public platform_ui::DialogBase {
  Q_OBJECT

 public:
  static constexpr int kList = 1001;
  static constexpr int32_t kSignOffMode = 2;
  static constexpr int32_t kSignInMode = 3;

  CAccountsDialog(const HubServices* hub, int32_t mode);

  platform_ui::ListCtrl* account_list() const { return list_; }
  // The account of the marked row; null when none is marked or the account
  // went meanwhile.
  CJabber* GetSelectedAccount() const;

  bool OnCommand(int id) override;
  bool HasHandler(int id) const override;

 protected:
  bool OnInitDialog() override;

 private:
  void Fill();
  void SignOff();
  void SignIn();

  const HubServices* hub_;
  int32_t mode_;
  platform_ui::ListCtrl* list_;
};

#endif  // QUORVANE_UI_ACCOUNTS_DIALOG_H_
