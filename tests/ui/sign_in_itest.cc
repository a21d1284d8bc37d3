// The program's first start against a real Prosody: with no account the
// account dialog opens; the account made there signs in and tab 0 of the
// main window shows the status, a status choice shows there at once; Exit
// ends the run.
#include <QCoreApplication>
#include <QDir>
#include <QLineEdit>
#include <QTest>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/jabber.h"
#include "app/main_app.h"
#include "app/registry_settings.h"
#include "tests/support/build_paths.h"
#include "tests/support/deadline.h"
#include "tests/support/prosody_server.h"
#include "tests/support/qt_events.h"
#include "tests/support/test_ca.h"
#include "tests/support/wait_until.h"
#include "tests/ui/modal_player.h"
#include "tests/ui/window_test_fixture.h"
#include "ui/buddy_list_tab_ctrl.h"
#include "ui/configuration_dialog.h"
#include "ui/login_info_dialog.h"
#include "ui/login_setting_dialog.h"
#include "ui/main_dialog.h"
#include "ui/menu_resources.h"

namespace {

using testing_support::ProcessEventsUntil;

class SignInTest : public WindowTest {
 protected:
  void SetUp() override {
    ASSERT_TRUE(testing_support::TestCa::Get().ok());
    WindowTest::SetUp();
    ASSERT_TRUE(server_.AddUser("alice", "alice-pw"));
    ASSERT_TRUE(server_.Start());
  }

  testing_support::ProsodyServer server_;
};

TEST_F(SignInTest, FirstStartAsksForAnAccountSignsInAndShowsTheStatus) {
  testing_support::RunWithDeadline([&] {
    bool asked = false;
    bool signed_in = false;
    QString caption;
    int image = -1;
    QString busy_caption;
    int busy_image = -1;
    platform_ui::SetModalHook([&](platform_ui::DialogBase* shown) {
      if (auto* dialog = dynamic_cast<CConfigurationDialog*>(shown)) {
        asked = true;
        CLoginInfoDialog* login = dialog->tab_control()->login_page();
        login->account_type()->setCurrentIndex(CLoginInfoDialog::kJabber);
        login->user_field()->setText(QStringLiteral("alice@localhost"));
        login->password_field()->setText(QStringLiteral("alice-pw"));
        dialog->tab_control()->ShowPage(1, true);
        CLoginSettingDialog* advanced = dialog->tab_control()->setting_page();
        advanced->server_field()->setText(QStringLiteral("localhost"));
        advanced->port_field()->setText(QString::number(server_.port()));
        dialog->OnCommand(platform_ui::IDOK);
        return;
      }
      auto* window = dynamic_cast<CMainDialog*>(shown);
      ASSERT_NE(window, nullptr);
      signed_in = ProcessEventsUntil([&] {
        CJabber* account = hub_->GetFirstAccount();
        return account && account->GetState() == 3 && window->tab_strip()->GetItem(0).image == 0;
      });
      caption = window->tab_strip()->GetItem(0).text;
      QDir(QString::fromUtf8(testing_support::BuildDir())).mkpath(QStringLiteral("screenshots"));
      window->grab().save(QString::fromStdString(
          testing_support::BuildPath("screenshots/main-window-signed-in.png")));
      image = window->tab_strip()->GetItem(0).image;
      // A status choice shows at once on tab 0.
      window->OnCommand(60311);
      busy_caption = window->tab_strip()->GetItem(0).text;
      busy_image = window->tab_strip()->GetItem(0).image;
      window->OnCommand(menu_ids::kExit);
    });
    hub_->Run();
    EXPECT_TRUE(asked);
    EXPECT_TRUE(signed_in);
    EXPECT_EQ(image, 0);
    EXPECT_NE(caption, QStringLiteral("Offline"));
    EXPECT_FALSE(caption.isEmpty());
    EXPECT_EQ(busy_caption, QStringLiteral("Busy"));
    EXPECT_EQ(busy_image, 2);
    EXPECT_EQ(hub_->GetMainWindow(), nullptr);
  });
}

// A blank typed before or after the user name is no part of it: the form
// that makes the account at the first start and the form that edits it
// later both store the bare name, and the account signs in with it.
TEST_F(SignInTest, BlanksAroundTheUserNameAreNotStoredAndTheAccountSignsIn) {
  testing_support::RunWithDeadline([&] {
    struct Row {
      const char* form;
      std::string stored_user;
      std::string stored_domain;
      bool signed_in = false;
    };
    Row rows[] = {{"new-account form", {}, {}, false}, {"account form", {}, {}, false}};
    auto stored = [](Row* row) {
      CRegistrySettings registry;
      std::vector<std::unique_ptr<buzz::XmppClientSettings>> accounts;
      registry.LoadAccounts(&accounts);
      if (accounts.empty()) return;
      row->stored_user = accounts.front()->user();
      row->stored_domain = accounts.front()->host();
    };
    // A refused sign-in opens the account's form again by itself.
    bool form_asked = false;
    int reopened = 0;
    auto signed_in_anew = [&] {
      bool left = false;
      const int refused = reopened;
      bool in = false;
      ProcessEventsUntil([&] {
        CJabber* account = hub_->GetFirstAccount();
        in = account && account->GetState() == kAccountSignedIn;
        left = left || !in;
        return (left && in) || reopened > refused;
      });
      return in && reopened == refused;
    };
    platform_ui::SetModalHook([&](platform_ui::DialogBase* shown) {
      if (auto* dialog = dynamic_cast<CConfigurationDialog*>(shown)) {
        CLoginInfoDialog* login = dialog->tab_control()->login_page();
        QLineEdit* user = login->user_field();
        if (user->text().isEmpty()) {
          // The new-account form: everything typed, the name between blanks.
          login->account_type()->setCurrentIndex(CLoginInfoDialog::kJabber);
          QTest::keyClicks(user, QStringLiteral("  alice@localhost "));
          QTest::keyClicks(login->password_field(), QStringLiteral("alice-pw"));
          dialog->tab_control()->ShowPage(1, true);
          CLoginSettingDialog* advanced = dialog->tab_control()->setting_page();
          advanced->server_field()->clear();
          QTest::keyClicks(advanced->server_field(), QStringLiteral("localhost"));
          advanced->port_field()->clear();
          QTest::keyClicks(advanced->port_field(), QString::number(server_.port()));
          // The form's "Ok" soft key.
          QTest::mouseClick(dialog->menu_bar()->left_key(), Qt::LeftButton);
          return;
        }
        if (!form_asked) {
          ++reopened;
          QTest::mouseClick(dialog->menu_bar()->right_key(), Qt::LeftButton);
          return;
        }
        form_asked = false;
        // The account form: a blank put before and after the name shown.
        user->setFocus();
        QTest::keyClick(user, Qt::Key_Home);
        QTest::keyClicks(user, QStringLiteral(" "));
        QTest::keyClick(user, Qt::Key_End);
        QTest::keyClicks(user, QStringLiteral("  "));
        // "Login" in the form's Menu.
        ModalPlayer player;
        player.PickCommand(platform_ui::IDOK);
        QTest::mouseClick(dialog->menu_bar()->left_key(), Qt::LeftButton);
        ProcessEventsUntil([] { return ModalPlayer::Idle(); });
        return;
      }
      auto* window = dynamic_cast<CMainDialog*>(shown);
      ASSERT_NE(window, nullptr);
      rows[0].signed_in = signed_in_anew();
      stored(&rows[0]);
      // A connected account is signed off first (Ok to the question), then
      // its form opens.
      window->OnCommand(menu_ids::kEditJabberAccount);
      ProcessEventsUntil([&] {
        CJabber* account = hub_->GetFirstAccount();
        return account && IsSignedOut(account->GetState());
      });
      form_asked = true;
      window->OnCommand(menu_ids::kEditJabberAccount);
      rows[1].signed_in = signed_in_anew();
      stored(&rows[1]);
      window->OnCommand(menu_ids::kExit);
    });
    hub_->Run();
    for (const Row& row : rows) {
      SCOPED_TRACE(row.form);
      EXPECT_EQ(row.stored_user, "alice") << "stored user name";
      EXPECT_EQ(row.stored_domain, "localhost") << "stored domain";
      EXPECT_TRUE(row.signed_in) << "signed in with it";
    }
    EXPECT_EQ(reopened, 0) << "forms the program reopened on a refused sign-in";
    // Nothing said the name or password was wrong or empty.
    for (const QString& message : messages_) {
      EXPECT_EQ(message.toStdString(),
                "Can't edit a connected Account. Do you want to signoff now?");
    }
  });
}

}  // namespace
