// "Login Information" page.
#include "ui/login_info_dialog.h"

#include <QAbstractItemView>
#include <QLabel>

#include "app/server_address.h"
#include "net/base/crypt_string.h"
#include "net/xmpp/constants.h"
#include "platform/ui/tab_ctrl.h"
#include "platform/ui/virtual_keys.h"
#include "ui/account_page_templates.h"

namespace {

using platform_ui::ControlTemplate;
using platform_ui::WindowTemplate;

// Edits the account type, user address and password of a settings object owned by the account
// dialog. OnInitPage loads the fields through Exchange(false), and Exchange(true) writes them
// back, splitting the address into user and host. The domain remembered at construction fills in
// for a name typed without one. The chosen account type is not written to the settings; it has to
// be read through GetAccountType.
constexpr int kTypeLabel = 2001;
constexpr int kUserLabel = 2002;
constexpr int kPasswordLabel = 2003;

constexpr ControlTemplate kPortrait134[] = {
    {kTypeLabel, {4, 4, 148, 10}},     {CLoginInfoDialog::kAccountType, {4, 15, 148, 13}},
    {kUserLabel, {4, 34, 148, 10}},    {CLoginInfoDialog::kUserField, {4, 45, 148, 13}},
    {kPasswordLabel, {4, 64, 148, 10}}, {CLoginInfoDialog::kPasswordField, {4, 75, 148, 13}},
};
constexpr ControlTemplate kSquare148[] = {
    {kTypeLabel, {4, 2, 148, 10}},     {CLoginInfoDialog::kAccountType, {4, 12, 148, 13}},
    {kUserLabel, {4, 28, 148, 10}},    {CLoginInfoDialog::kUserField, {4, 38, 148, 13}},
    {kPasswordLabel, {4, 54, 148, 10}}, {CLoginInfoDialog::kPasswordField, {4, 64, 148, 13}},
};
constexpr ControlTemplate kLandscape147[] = {
    {kTypeLabel, {4, 6, 56, 10}},     {CLoginInfoDialog::kAccountType, {62, 4, 142, 13}},
    {kUserLabel, {4, 25, 56, 10}},    {CLoginInfoDialog::kUserField, {62, 23, 142, 13}},
    {kPasswordLabel, {4, 44, 56, 10}}, {CLoginInfoDialog::kPasswordField, {62, 42, 142, 13}},
};
constexpr WindowTemplate kTemplate134{134, 156, 150, kPortrait134};
constexpr WindowTemplate kTemplate148{148, 156, 100, kSquare148};
constexpr WindowTemplate kTemplate147{147, 208, 100, kLandscape147};

}  // namespace

CLoginInfoDialog::CLoginInfoDialog(buzz::XmppClientSettings* settings, QWidget* parent)
    : PageBase(platform_ui::OrientationTemplates{&kTemplate134, &kTemplate147, &kTemplate148},
               parent),
      settings_(settings),
      // The local server's domain, never one a failed sign-in left in the
      // settings (the form is shown again after it).
      form_domain_(LocalServerDomain().empty() ? settings->host() : LocalServerDomain()) {
  auto* type_label = new QLabel(QStringLiteral("Account Type:"), this);
  auto* user_label = new QLabel(QStringLiteral("User Name:"), this);
  auto* password_label = new QLabel(QStringLiteral("Password:"), this);
  type_ = new QComboBox(this);
  // The entries must stay in the order of the AccountType enum, because GetAccountType returns the
  // bare index and Exchange selects by enum value.
  type_->addItem(QStringLiteral("Google Talk"));
  type_->addItem(QStringLiteral("Jabber"));
  type_->addItem(QStringLiteral("Register new Jabber account"));
  type_->addItem(QStringLiteral("Register new ") + QString::fromLatin1(kMakerXmppDomain) +
                 QStringLiteral(" account"));
  user_ = new QLineEdit(this);
  password_ = new QLineEdit(this);
  // The stored password is never shown, copied or dragged out of the field.
  password_->setEchoMode(QLineEdit::Password);
  password_->setContextMenuPolicy(Qt::NoContextMenu);
  password_->setDragEnabled(false);
  controls().Add(kTypeLabel, type_label);
  controls().Add(kUserLabel, user_label);
  controls().Add(kPasswordLabel, password_label);
  controls().Add(kAccountType, type_);
  controls().Add(kUserField, user_);
  controls().Add(kPasswordField, password_);
  setTabOrder(type_, user_);
  setTabOrder(user_, password_);
}

void CLoginInfoDialog::OnInitPage() { Exchange(false); }

int CLoginInfoDialog::GetAccountType() const { return type_->currentIndex(); }

void CLoginInfoDialog::Exchange(bool save) {
  if (!save) {
    QString user = QString::fromStdString(settings_->user());
    // An empty user stays an empty field instead of becoming a lone "@domain", and a stored name
    // that already has an '@' gets no second domain.
    if (!user.isEmpty() && !user.contains(QLatin1Char('@'))) {
      user += QLatin1Char('@') + QString::fromStdString(settings_->host());
    }
    user_->setText(user);
    std::string password = settings_->pass().CopyToString();
    password_->setText(QString::fromUtf8(password.data(), static_cast<qsizetype>(password.size())));
    // Overwrites this temporary copy once the field has its text.
    std::fill(password.begin(), password.end(), '\0');
    const std::string& host = settings_->server().hostname();
    const std::string& google = buzz::GetServiceNames().xmpp_hosts[0];
    // Compares only the start of the host name: a host equal to the service's first host, or
    // beginning with it, counts as Google Talk, and so does an empty host. Any other host selects
    // Jabber. The two registration entries are never preselected.
    bool jabber = !host.empty() && host.compare(0, google.size(), google) != 0;
    type_->setCurrentIndex(jabber ? kJabber : kGoogleTalk);
    return;
  }
  // A blank typed or pasted around the name (or the domain) is no part of
  // it: stored, it would fail every sign-in as a wrong password.
  const QString typed = user_->text().trimmed();
  // The first '@' divides the address, and both parts are trimmed: "ann @ example.org" gives "ann"
  // and "example.org", while "a@b@c" gives "a" and "b@c".
  const qsizetype at = typed.indexOf(QLatin1Char('@'));
  if (at >= 0) {
    settings_->set_user(typed.left(at).trimmed().toStdString());
    settings_->set_host(typed.mid(at + 1).trimmed().toStdString());
  } else {
    settings_->set_user(typed.toStdString());
    // A form that came with a domain of its own (a local test server names
    // one) keeps it; otherwise the domain follows the server, as a fresh
    // form's default is only the service's mail domain.
    const bool own_domain = form_domain_ != buzz::GetServiceNames().mail_domain;
    // With a form domain of "test.local", a plain "ann" is saved with host "test.local"; with the
    // service's mail domain it is saved with an empty host.
    settings_->set_host(own_domain ? form_domain_ : std::string());
  }
  // The password is not trimmed as the name is, since blanks may belong to it. UTF-8 matches the
  // decoding used on loading.
  QByteArray password = password_->text().toUtf8();
  settings_->set_pass(talk_base::CryptString(std::make_unique<talk_base::InsecureCryptStringImpl>(
      std::string_view(password.constData(), static_cast<size_t>(password.size())))));
  // Must follow set_pass, whose argument is built from a view into this buffer.
  password.fill('\0');
}

// Up from the account type and Down from the password lead out to the tab strip. While the type's
// list is open, Up is left to the list so that it can move between entries.
bool CLoginInfoDialog::PreTranslateKey(const platform_ui::KeyMessage& key) {
  if (!key.down) return false;
  bool to_tabs = (key.vk == platform_ui::VK_UP && key.target == type_ && !type_->view()->isVisible()) ||
                 (key.vk == platform_ui::VK_DOWN && key.target == password_);
  if (!to_tabs) return false;
  FocusOwningTabStrip(this);
  return true;
}
