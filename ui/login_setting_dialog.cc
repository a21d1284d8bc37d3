// "Advanced" page.
#include "ui/login_setting_dialog.h"

#include <QAbstractItemView>
#include <QLabel>

#include "platform/ui/virtual_keys.h"
#include "ui/account_page_templates.h"

namespace {

using platform_ui::ControlTemplate;
using platform_ui::WindowTemplate;

// Edits the server address, port and two TLS options of a settings object owned by the account
// dialog. OnInitPage fills the fields through Exchange(false), and Exchange(true) writes them
// back, with ParsePort turning the port text into a number. The stored address is replaced only
// when host or port differ, while the two check boxes are written on every save.
constexpr int kServerLabel = 2011;
constexpr int kPortLabel = 2012;

constexpr ControlTemplate kPortrait135[] = {
    {kServerLabel, {4, 4, 148, 10}}, {CLoginSettingDialog::kServerField, {4, 15, 148, 13}},
    {kPortLabel, {4, 34, 148, 10}},  {CLoginSettingDialog::kPortField, {4, 45, 50, 13}},
    {CLoginSettingDialog::kUseTls, {4, 66, 148, 12}},
    {CLoginSettingDialog::kIgnoreBadCert, {4, 82, 148, 12}},
};
constexpr ControlTemplate kSquare150[] = {
    {kServerLabel, {4, 2, 148, 10}}, {CLoginSettingDialog::kServerField, {4, 12, 148, 13}},
    {kPortLabel, {4, 28, 148, 10}},  {CLoginSettingDialog::kPortField, {4, 38, 50, 13}},
    {CLoginSettingDialog::kUseTls, {4, 56, 148, 12}},
    {CLoginSettingDialog::kIgnoreBadCert, {4, 70, 148, 12}},
};
constexpr ControlTemplate kLandscape149[] = {
    {kServerLabel, {4, 6, 40, 10}}, {CLoginSettingDialog::kServerField, {46, 4, 158, 13}},
    {kPortLabel, {4, 25, 40, 10}},  {CLoginSettingDialog::kPortField, {46, 23, 50, 13}},
    {CLoginSettingDialog::kUseTls, {4, 42, 200, 12}},
    {CLoginSettingDialog::kIgnoreBadCert, {4, 56, 200, 12}},
};
constexpr WindowTemplate kTemplate135{135, 156, 150, kPortrait135};
constexpr WindowTemplate kTemplate150{150, 156, 100, kSquare150};
constexpr WindowTemplate kTemplate149{149, 208, 100, kLandscape149};

}  // namespace

CLoginSettingDialog::CLoginSettingDialog(buzz::XmppClientSettings* settings, QWidget* parent)
    : PageBase(platform_ui::OrientationTemplates{&kTemplate135, &kTemplate149, &kTemplate150}, parent),
      settings_(settings) {
  auto* server_label = new QLabel(QStringLiteral("Server:"), this);
  auto* port_label = new QLabel(QStringLiteral("Port:"), this);
  server_ = new QLineEdit(this);
  port_ = new QLineEdit(this);
  // This is a hint to on-screen keyboards and does not filter the text, so ParsePort still has to
  // cope with other characters.
  port_->setInputMethodHints(Qt::ImhDigitsOnly);
  use_tls_ = new QCheckBox(QStringLiteral("Use TLS"), this);
  ignore_bad_cert_ = new QCheckBox(QStringLiteral("Ignore Bad Certificate"), this);
  controls().Add(kServerLabel, server_label);
  controls().Add(kPortLabel, port_label);
  controls().Add(kServerField, server_);
  controls().Add(kPortField, port_);
  controls().Add(kUseTls, use_tls_);
  controls().Add(kIgnoreBadCert, ignore_bad_cert_);
}

void CLoginSettingDialog::OnInitPage() { Exchange(false); }

// "5222abc" gives 5222, while " 5222" and "-1" give 0 because their first character is no digit.
int CLoginSettingDialog::ParsePort(const QString& text) {
  long value = 0;
  for (QChar c : text) {
    if (c < QLatin1Char('0') || c > QLatin1Char('9')) break;
    value = value * 10 + (c.unicode() - '0');
    // Checked after each digit, so the value never grows past 655359 and cannot overflow: "70000"
    // reaches 7000, then 70000, and returns 0.
    if (value > 65535) return 0;
  }
  return static_cast<int>(value);
}

void CLoginSettingDialog::Exchange(bool save) {
  if (!save) {
    server_->setText(QString::fromStdString(settings_->server().HostAsString()));
    port_->setText(QString::number(settings_->server().GetPort()));
    use_tls_->setChecked(settings_->use_tls());
    ignore_bad_cert_->setChecked(settings_->ignore_bad_cert());
    return;
  }
  std::string server = server_->text().toStdString();
  int port = ParsePort(port_->text());
  // Compares the parsed port, not its text: "5222x" equals a stored 5222 and changes nothing. An
  // empty port field counts as 0. When both parts match, the existing address object stays in
  // place with whatever else it holds.
  if (server != settings_->server().HostAsString() || port != settings_->server().GetPort()) {
    settings_->set_server(talk_base::SocketAddress(server, port, false));
  }
  settings_->set_use_tls(use_tls_->isChecked());
  settings_->set_ignore_bad_cert(ignore_bad_cert_->isChecked());
}

// Up from the first field and Down from the last check box move the focus to the tab strip. Other
// keys return false and are not consumed here.
bool CLoginSettingDialog::PreTranslateKey(const platform_ui::KeyMessage& key) {
  if (!key.down) return false;
  bool to_tabs = (key.vk == platform_ui::VK_UP && key.target == server_) ||
                 (key.vk == platform_ui::VK_DOWN && key.target == ignore_bad_cert_);
  if (!to_tabs) return false;
  FocusOwningTabStrip(this);
  return true;
}
