// Page 0 of the account dialog, "Login Information": the account type, the
// user's address and the password, edited in the dialog's working copy.
#ifndef QUORVANE_UI_LOGIN_INFO_DIALOG_H_
#define QUORVANE_UI_LOGIN_INFO_DIALOG_H_

#include <QComboBox>
#include <QLineEdit>
#include <QString>

#include "net/xmpp/xmpp_client_settings.h"
#include "platform/ui/page_base.h"

class CLoginInfoDialog : public platform_ui::PageBase {
  Q_OBJECT

 public:
  static constexpr int kUserField = 1011;
  static constexpr int kPasswordField = 1012;
  static constexpr int kAccountType = 1014;

  enum AccountType { kGoogleTalk = 0, kJabber = 1, kRegisterJabber = 2, kRegisterMaker = 3 };

  // |settings| is the dialog's working copy; not owned.
  CLoginInfoDialog(buzz::XmppClientSettings* settings, QWidget* parent);

  // Fields from the working copy (false) or into it (true).
  void Exchange(bool save);
  int GetAccountType() const;

  QLineEdit* user_field() const { return user_; }
  QLineEdit* password_field() const { return password_; }
  QComboBox* account_type() const { return type_; }

  bool PreTranslateKey(const platform_ui::KeyMessage& key) override;

 protected:
  void OnInitPage() override;

 private:
  buzz::XmppClientSettings* settings_;
  QComboBox* type_;
  QLineEdit* user_;
  QLineEdit* password_;
  // The domain the form came with (a local test server names its own): a
  // user name typed without '@' belongs to it.
  std::string form_domain_;
};

#endif  // QUORVANE_UI_LOGIN_INFO_DIALOG_H_
