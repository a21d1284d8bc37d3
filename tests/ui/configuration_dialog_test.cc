// The account dialog: what it shows, what it refuses and what it saves.
#include "ui/configuration_dialog.h"

#include <QTest>

#include <algorithm>
#include <string>

#include "app/registry_settings.h"
#include "net/base/crypt_string.h"
#include "net/xmpp/constants.h"
#include "platform/data_protection.h"
#include "platform/registry.h"
#include "tests/support/scoped_environment.h"
#include "tests/ui/window_test_fixture.h"

namespace {

using platform_ui::DialogBase;

// One filling of the dialog. The user and password are written even when empty, which is how the
// refusal cases get an empty field, whereas an empty server or port leaves the Advanced page's own
// value alone. An Entry therefore cannot blank those two fields.
struct Entry {
  Entry(int type, QString user, QString password, QString server = QString(), QString port = QString(),
        bool ignore_bad_cert = false)
      : type(type), user(user), password(password), server(server), port(port), ignore_bad_cert(ignore_bad_cert) {}
  // Used directly as the row of the account type box, so the CLoginInfoDialog constants passed
  // here have to match the order of its rows.
  int type;
  QString user;
  QString password;
  // Set on the Advanced page after switching to it (empty: left as derived).
  QString server;
  QString port;
  // Written to the check box in both states: false unticks it even if the settings came with it
  // ticked.
  bool ignore_bad_cert;
};

// Drives the real dialog through the factory and compares three results: the caller's settings,
// the hub's list and what was stored. The hub, the factory, the recorded messages_ and the
// prepared answer_ come from the base fixture.
class ConfigurationDialogTest : public WindowTest {
 protected:
  // Runs the dialog for |settings|, fills it as |entry| says and confirms.
  // Returns what the dialog returned; |seen| gets the derived server shown
  // on the Advanced page.
  bool RunAndConfirm(buzz::XmppClientSettings* settings, bool existing, const Entry& entry,
                     QString* derived_server = nullptr, bool* ended = nullptr) {
    // The hook plays the user, so it has to be in place before the dialog is run. It captures the
    // arguments and locals by reference, which holds because it is taken out again before this
    // method returns.
    platform_ui::SetModalHook([&](DialogBase* shown) {
      // The cast is unchecked: the hook may be set only while the configuration dialog is the one
      // being run.
      auto* dialog = static_cast<CConfigurationDialog*>(shown);
      CConfigurationTabCtrl* tabs = dialog->tab_control();
      CLoginInfoDialog* login = tabs->login_page();
      login->account_type()->setCurrentIndex(entry.type);
      login->user_field()->setText(entry.user);
      login->password_field()->setText(entry.password);
      // The user taps "Advanced".
      QTest::mouseClick(tabs->strip(), Qt::LeftButton, {}, tabs->GetItemRect(1).center());
      // The login fields were filled before the switch because the server shown here is worked out
      // from the address typed there.
      CLoginSettingDialog* advanced = tabs->setting_page();
      EXPECT_TRUE(advanced->isVisible());
      // Read before the next two lines overwrite the fields, so the caller gets the dialog's own
      // proposal, joined as "example.org:5222".
      if (derived_server) *derived_server = advanced->server_field()->text() + ":" + advanced->port_field()->text();
      if (!entry.server.isEmpty()) advanced->server_field()->setText(entry.server);
      if (!entry.port.isEmpty()) advanced->port_field()->setText(entry.port);
      advanced->ignore_bad_cert()->setChecked(entry.ignore_bad_cert);
      dialog->OnCommand(platform_ui::IDOK);
      // Asked right after OK, while the dialog still exists. False means the confirmation was
      // refused and the dialog stayed open; the return value alone would not tell that from a
      // dialog closed without being confirmed.
      if (ended) *ended = dialog->ended();
    });
    bool confirmed = factory_.RunConfigurationDialog(hub_->services(), settings, existing);
    platform_ui::SetModalHook(nullptr);
    return confirmed;
  }

  // Loads through a new CRegistrySettings, so the tests compare what was written to the store and
  // not the records the hub holds in memory.
  std::vector<std::unique_ptr<buzz::XmppClientSettings>> StoredAccounts() {
    std::vector<std::unique_ptr<buzz::XmppClientSettings>> accounts;
    CRegistrySettings().LoadAccounts(&accounts);
    return accounts;
  }

  // Fetches the stored bytes without the decoding that LoadAccounts does. Index 0 is the first
  // account, so the calling test saves just one.
  std::vector<uint8_t> RawPasswordValue() {
    platform::RegKey key;
    std::string path = CRegistrySettings::KeyBelowRoot(QStringLiteral("accounts\\0")).toStdString();
    EXPECT_EQ(key.Open(platform::RegRoot::kCurrentUser, path), platform::RegResult::kOk);
    platform::RegType type;
    std::vector<uint8_t> data;
    key.QueryValue("pass", &type, &data);
    return data;
  }
};

TEST_F(ConfigurationDialogTest, NewJabberAccountIsSavedWithItsPasswordProtected) {
  buzz::XmppClientSettings settings;
  // The server stays empty and only the port is given, so the saved address mixes both sources:
  // host "example.org" derived from the user's address, port 5223 typed over the derived 5222. The
  // password holds a non-ASCII letter to exercise its encoding.
  Entry entry{CLoginInfoDialog::kJabber, QStringLiteral("alice@example.org"),
              QStringLiteral("S3cret-\u00FC-pw"), QString(), QStringLiteral("5223")};
  QString derived;
  ASSERT_TRUE(RunAndConfirm(&settings, false, entry, &derived));
  // The Advanced page showed the server derived from the address.
  EXPECT_EQ(derived, QStringLiteral("example.org:5222"));
  EXPECT_TRUE(messages_.empty());
  ASSERT_EQ(hub_->GetSettingsList().size(), 1u);
  EXPECT_EQ(hub_->GetAccounts().size(), 1u);
  EXPECT_FALSE(hub_->services()->reconnector->GetRegisterOnLogin());

  auto stored = StoredAccounts();
  ASSERT_EQ(stored.size(), 1u);
  EXPECT_EQ(stored[0]->user(), "alice");
  EXPECT_EQ(stored[0]->host(), "example.org");
  EXPECT_EQ(stored[0]->server().hostname(), "example.org");
  EXPECT_EQ(stored[0]->server().GetPort(), 5223);
  EXPECT_TRUE(stored[0]->use_tls());
  EXPECT_FALSE(stored[0]->ignore_bad_cert());
  // The letter U+00FC comes back as the two UTF-8 bytes C3 BC, so the password survives the
  // conversion from the field, the protection and the loading.
  EXPECT_EQ(stored[0]->pass().CopyToString(), "S3cret-\xC3\xBC-pw");

  std::vector<uint8_t> raw = RawPasswordValue();
  EXPECT_TRUE(platform::IsProtectedData(raw));
  std::string bytes(raw.begin(), raw.end());
  // Searches for the ASCII start of the password only, so the result does not depend on how the
  // letter after it is encoded.
  EXPECT_EQ(bytes.find("S3cret"), std::string::npos);
}

TEST_F(ConfigurationDialogTest, ANameWithoutDomainBelongsToTheDomainTheFormCameWith) {
  // The form a local test server prepares: its address and domain.
  buzz::XmppClientSettings settings;
  settings.set_server(talk_base::SocketAddress("127.0.0.1", 40123, false));
  settings.set_host("localhost");
  Entry entry{CLoginInfoDialog::kJabber, QStringLiteral("alice"), QStringLiteral("quorvane")};
  QString derived;
  ASSERT_TRUE(RunAndConfirm(&settings, false, entry, &derived));
  auto stored = StoredAccounts();
  ASSERT_EQ(stored.size(), 1u);
  EXPECT_EQ(stored[0]->user(), "alice");
  // Not the server's address, which no server serves as a domain.
  EXPECT_EQ(stored[0]->host(), "localhost");
  EXPECT_EQ(stored[0]->server().hostname(), "127.0.0.1");
  EXPECT_EQ(stored[0]->server().GetPort(), 40123);
}

// The local server's form again after a sign-in that failed with a domain
// typed by hand: a bare name is the local server's again, never
// "alice@<the failed domain>".
TEST_F(ConfigurationDialogTest, AfterAFailedSignInABareNameKeepsTheLocalServersDomain) {
  // Both variables must be set before the dialog runs. The record's own host is the failed "bad
  // host", so the expected "localhost" can only come from QUORVANE_DEFAULT_DOMAIN.
  testing_support::ScopedEnvironment server("QUORVANE_DEFAULT_SERVER", "127.0.0.1:40123");
  testing_support::ScopedEnvironment domain("QUORVANE_DEFAULT_DOMAIN", "localhost");
  buzz::XmppClientSettings settings;
  settings.set_server(talk_base::SocketAddress("127.0.0.1", 40123, false));
  settings.set_user("alice");
  settings.set_host("bad host");
  Entry entry{CLoginInfoDialog::kJabber, QStringLiteral("alice"), QStringLiteral("quorvane")};
  ASSERT_TRUE(RunAndConfirm(&settings, false, entry));
  auto stored = StoredAccounts();
  ASSERT_EQ(stored.size(), 1u);
  EXPECT_EQ(stored[0]->user(), "alice");
  EXPECT_EQ(stored[0]->host(), "localhost");
}

TEST_F(ConfigurationDialogTest, RefusedConfirmationsKeepTheDialogOpenAndTheCallersRecord) {
  // Taken from the service table, so the refused server and the expected message follow the table
  // if its first host changes.
  const std::string google = buzz::GetServiceNames().xmpp_hosts[0];
  struct Case {
    Entry entry;
    QString message;
  } cases[] = {
      {{CLoginInfoDialog::kJabber, QString(), QStringLiteral("pw")}, QStringLiteral("Username/Password can not be empty.")},
      {{CLoginInfoDialog::kJabber, QStringLiteral("bob@example.org"), QString()},
       QStringLiteral("Username/Password can not be empty.")},
      {{CLoginInfoDialog::kRegisterJabber, QStringLiteral("bob@example.org"), QStringLiteral("pw"),
        QString::fromStdString(google)},
       QStringLiteral("You can not register an account on ") + QString::fromStdString(google) +
           QStringLiteral(" using Quorvane.")},
  };
  for (const Case& c : cases) {
    messages_.clear();
    buzz::XmppClientSettings settings;
    // A marker value: if a refused confirmation copied the form into the caller's record, "keep"
    // would be replaced by the typed name.
    settings.set_user("keep");
    // Starts as true so that the false expected below has to come from the hook; if the hook did
    // not run, the test would fail.
    bool ended = true;
    EXPECT_FALSE(RunAndConfirm(&settings, false, c.entry, nullptr, &ended));
    EXPECT_FALSE(ended) << c.message.toStdString();
    ASSERT_EQ(messages_.size(), 1u);
    EXPECT_EQ(messages_[0], c.message);
    // Cancelled afterwards: nothing was written or added.
    EXPECT_EQ(settings.user(), "keep");
  }
  // Checked once after the loop, which covers all the cases, since they share one hub and one
  // store.
  EXPECT_TRUE(hub_->GetSettingsList().empty());
  EXPECT_TRUE(StoredAccounts().empty());
}

TEST_F(ConfigurationDialogTest, AccountTypesSetServerTlsAndCertificateCheck) {
  // The first case types other.example, port 1 and a ticked box, yet expects this host, port 5222
  // and an unticked box. The other types keep what the Advanced page holds.
  const std::string google = buzz::GetServiceNames().xmpp_hosts[0];
  struct Case {
    Entry entry;
    std::string server;
    int port;
    std::string domain;
    bool ignore_bad_cert;
    bool register_on_login;
  } cases[] = {
      // The service's own type overrides what the Advanced page held.
      {{CLoginInfoDialog::kGoogleTalk, QStringLiteral("g@gmail.com"), QStringLiteral("pw"),
        QStringLiteral("other.example"), QStringLiteral("1"), true},
       google, 5222, "gmail.com", false, false},
      // The maker's server: its host and domain, and the certificate stays
      // checked unless the box is ticked.
      {{CLoginInfoDialog::kRegisterMaker, QStringLiteral("m"), QStringLiteral("pw")},
       "velmora.net", 5222, "velmora.net", false, true},
      {{CLoginInfoDialog::kRegisterMaker, QStringLiteral("m"), QStringLiteral("pw"), QString(), QString(), true},
       "velmora.net", 5222, "velmora.net", true, true},
      // A bare name: the domain comes from the server.
      {{CLoginInfoDialog::kRegisterJabber, QStringLiteral("newuser"), QStringLiteral("pw"),
        QStringLiteral("xmpp.example.net"), QStringLiteral("5222")},
       "xmpp.example.net", 5222, "xmpp.example.net", false, true},
  };
  for (const Case& c : cases) {
    buzz::XmppClientSettings settings;
    ASSERT_TRUE(RunAndConfirm(&settings, false, c.entry));
    EXPECT_EQ(settings.server().hostname(), c.server);
    EXPECT_EQ(settings.server().GetPort(), c.port);
    EXPECT_EQ(settings.host(), c.domain);
    EXPECT_TRUE(settings.use_tls());
    EXPECT_EQ(settings.ignore_bad_cert(), c.ignore_bad_cert) << c.server;
    EXPECT_EQ(hub_->services()->reconnector->GetRegisterOnLogin(), c.register_on_login);
    // The hub's list grows with each case, so the account just confirmed is the last one.
    EXPECT_EQ(hub_->GetSettingsList().back()->server().hostname(), c.server);
  }
  // Four cases leave four stored accounts: a later confirmation adds a record and does not replace
  // an earlier one, even when two cases have the same user and server.
  EXPECT_EQ(StoredAccounts().size(), std::size(cases));
}

TEST_F(ConfigurationDialogTest, ExistingAccountShowsItsFieldsButNeverThePassword) {
  buzz::XmppClientSettings settings;
  settings.set_user("carol");
  settings.set_host("example.net");
  settings.set_pass(talk_base::CryptString(talk_base::InsecureCryptStringImpl("pw-123456")));
  settings.set_server(talk_base::SocketAddress("xmpp.example.net", 5223, false));
  settings.set_ignore_bad_cert(true);
  // Built directly and shown without a modal run, so the test can look at the fields before
  // anything is confirmed. The last argument marks the account as existing.
  CConfigurationDialog dialog(hub_->services(), &settings, true);
  dialog.EnsureInitialized();
  dialog.show();
  CLoginInfoDialog* login = dialog.tab_control()->login_page();
  CLoginSettingDialog* advanced = dialog.tab_control()->setting_page();
  EXPECT_EQ(login->user_field()->text(), QStringLiteral("carol@example.net"));
  EXPECT_EQ(login->account_type()->currentIndex(), CLoginInfoDialog::kJabber);
  EXPECT_EQ(login->password_field()->echoMode(), QLineEdit::Password);
  EXPECT_FALSE(login->password_field()->displayText().contains(QStringLiteral("pw-123456")));
  EXPECT_EQ(advanced->server_field()->text(), QStringLiteral("xmpp.example.net"));
  EXPECT_EQ(advanced->port_field()->text(), QStringLiteral("5223"));
  EXPECT_TRUE(advanced->ignore_bad_cert()->isChecked());
  // The menu depends on the existing flag: 10002 here, 138 for the new account in the next test.
  EXPECT_EQ(dialog.menu_bar()->menu_id(), 10002);

  // Cancel leaves the record as it was.
  login->user_field()->setText(QStringLiteral("someone@else"));
  // The edit above stays in the dialog; the caller's record is written only on a confirmation that
  // is accepted.
  dialog.OnCommand(platform_ui::IDCANCEL);
  EXPECT_EQ(dialog.end_code(), platform_ui::IDCANCEL);
  EXPECT_EQ(settings.user(), "carol");
}

TEST_F(ConfigurationDialogTest, AddressAndPortFieldsAreReadAsTheUserTypedThem) {
  buzz::XmppClientSettings settings;
  CConfigurationDialog dialog(hub_->services(), &settings, false);
  dialog.EnsureInitialized();
  CLoginInfoDialog* login = dialog.tab_control()->login_page();
  login->user_field()->setText(QStringLiteral("name@dom@x"));
  // Copies the fields into the working copy without confirming. The name is split at the first
  // "@", so "name@dom@x" gives user "name" and host "dom@x".
  login->Exchange(true);
  EXPECT_EQ(dialog.working_copy().user(), "name");
  EXPECT_EQ(dialog.working_copy().host(), "dom@x");
  EXPECT_EQ(dialog.menu_bar()->menu_id(), 138);

  // Leading digits count and reading stops at the first other character, so "52x2" gives 52. Text
  // with no leading digit gives 0, and so does 99999, which is above the largest port, 65535.
  EXPECT_EQ(CLoginSettingDialog::ParsePort(QStringLiteral("52x2")), 52);
  EXPECT_EQ(CLoginSettingDialog::ParsePort(QStringLiteral("abc")), 0);
  EXPECT_EQ(CLoginSettingDialog::ParsePort(QStringLiteral("99999")), 0);
  EXPECT_EQ(CLoginSettingDialog::ParsePort(QStringLiteral("5222")), 5222);
}

TEST_F(ConfigurationDialogTest, ArrowKeysHandTheFocusBetweenTabsAndPages) {
  buzz::XmppClientSettings settings;
  CConfigurationDialog dialog(hub_->services(), &settings, false);
  dialog.EnsureInitialized();
  dialog.show();
  dialog.activateWindow();
  CConfigurationTabCtrl* tabs = dialog.tab_control();
  CLoginInfoDialog* login = tabs->login_page();
  // Asks the dialog for its focus widget, not the application, so the answer concerns this window
  // alone. A new dialog starts in the user field.
  EXPECT_EQ(dialog.focusWidget(), login->user_field());

  // Down from the password field and Up from the account type box both leave the page for the tab
  // strip. Down from the strip enters at the user field, not at the account type box.
  login->password_field()->setFocus();
  QTest::keyClick(login->password_field(), Qt::Key_Down);
  EXPECT_EQ(dialog.focusWidget(), tabs->strip());
  QTest::keyClick(tabs->strip(), Qt::Key_Down);
  EXPECT_EQ(dialog.focusWidget(), login->user_field());
  login->account_type()->setFocus();
  QTest::keyClick(login->account_type(), Qt::Key_Up);
  EXPECT_EQ(dialog.focusWidget(), tabs->strip());

  // Showing the page with true also moves the focus to its server field. Up from there and Down
  // from the certificate box lead back to the strip.
  tabs->ShowPage(1, true);
  CLoginSettingDialog* advanced = tabs->setting_page();
  EXPECT_EQ(dialog.focusWidget(), advanced->server_field());
  QTest::keyClick(advanced->server_field(), Qt::Key_Up);
  EXPECT_EQ(dialog.focusWidget(), tabs->strip());
  advanced->ignore_bad_cert()->setFocus();
  QTest::keyClick(advanced->ignore_bad_cert(), Qt::Key_Down);
  EXPECT_EQ(dialog.focusWidget(), tabs->strip());
}

TEST_F(ConfigurationDialogTest, DeleteAsksFirstAndRemovesEverySetting) {
  buzz::XmppClientSettings first;
  ASSERT_TRUE(RunAndConfirm(&first, false, {CLoginInfoDialog::kJabber, QStringLiteral("a@example.org"),
                                            QStringLiteral("pw")}));
  ASSERT_EQ(StoredAccounts().size(), 1u);
  // Stays -1 until the exit handler runs, which separates "not called" from an exit with code 0.
  int exit_code = -1;
  CConfigurationDialog::SetExitHandlerForTesting([&](int code) { exit_code = code; });

  answer_ = platform_ui::IDCANCEL;
  {
    CConfigurationDialog dialog(hub_->services(), hub_->GetSettingsList().front().get(), true);
    dialog.EnsureInitialized();
    dialog.OnCommand(32801);
    // Declining the question still ends the dialog with IDOK, so the end code does not show
    // whether anything was deleted; the exit code and the stored accounts do.
    EXPECT_EQ(dialog.end_code(), platform_ui::IDOK);
  }
  EXPECT_EQ(exit_code, -1);
  EXPECT_EQ(StoredAccounts().size(), 1u);

  answer_ = platform_ui::IDOK;
  {
    CConfigurationDialog dialog(hub_->services(), hub_->GetSettingsList().front().get(), true);
    dialog.EnsureInitialized();
    dialog.OnCommand(32801);
  }
  EXPECT_EQ(exit_code, 0);
  EXPECT_TRUE(StoredAccounts().empty());
  EXPECT_EQ(messages_.back(),
            QStringLiteral("Are you sure you want to delete all setings? The application will exit after this!"));
  // The handler refers to the local exit_code, so it has to be removed before the test returns.
  CConfigurationDialog::SetExitHandlerForTesting(nullptr);
}

}  // namespace
