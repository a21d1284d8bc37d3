// Page 1 of the account dialog, "Advanced": server, port, TLS and the
// certificate check, edited in the dialog's working copy.
#ifndef QUORVANE_UI_LOGIN_SETTING_DIALOG_H_
#define QUORVANE_UI_LOGIN_SETTING_DIALOG_H_

#include <QCheckBox>
#include <QLineEdit>

#include "net/xmpp/xmpp_client_settings.h"
#include "platform/ui/page_base.h"

class CLoginSettingDialog : public platform_ui::PageBase {
  Q_OBJECT

 public:
  static constexpr int kServerField = 1006;
  static constexpr int kPortField = 1013;
  static constexpr int kUseTls = 1016;
  static constexpr int kIgnoreBadCert = 1033;

  CLoginSettingDialog(buzz::XmppClientSettings* settings, QWidget* parent);

  void Exchange(bool save);

  QLineEdit* server_field() const { return server_; }
  QLineEdit* port_field() const { return port_; }
  QCheckBox* use_tls() const { return use_tls_; }
  QCheckBox* ignore_bad_cert() const { return ignore_bad_cert_; }

  bool PreTranslateKey(const platform_ui::KeyMessage& key) override;

  // The port field's decimal value, read up to the first non-digit (0 when
  // it starts with none); values beyond a port's range give 0.
  static int ParsePort(const QString& text);

 protected:
  void OnInitPage() override;

 private:
  buzz::XmppClientSettings* settings_;
  QLineEdit* server_;
  QLineEdit* port_;
  QCheckBox* use_tls_;
  QCheckBox* ignore_bad_cert_;
};

#endif  // QUORVANE_UI_LOGIN_SETTING_DIALOG_H_
