// The newcomer's path of the README against a real Prosody, as
// `scripts/run --local-server` sets it up: no account yet, the new-account
// form points at the local server; typing a bare user name and the password
// and pressing Enter signs in as that user of the server's domain.
#include <QTest>

#include <stdlib.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <string>

#include "app/jabber.h"
#include "app/main_app.h"
#include "tests/support/build_paths.h"
#include "tests/support/deadline.h"
#include "tests/support/scoped_environment.h"
#include "tests/support/scratch_folder.h"
#include "tests/support/subprocess.h"
#include "tests/support/wait_until.h"
#include "tests/ui/xmpp_window_test_fixture.h"
#include "ui/configuration_dialog.h"
#include "ui/login_info_dialog.h"
#include "ui/main_dialog.h"
#include "ui/menu_resources.h"

namespace {

class NewcomerPathItest : public XmppWindowTest {
 protected:
  void TearDown() override {
    unsetenv("QUORVANE_DEFAULT_SERVER");
    unsetenv("QUORVANE_DEFAULT_DOMAIN");
    unsetenv("QUORVANE_DEFAULT_CONFERENCE");
    XmppWindowTest::TearDown();
  }
};

TEST_F(NewcomerPathItest, ABareNameAndThePasswordThenEnterSignInAtTheLocalServer) {
  testing_support::RunWithDeadline([&] {
    const std::string address = "127.0.0.1:" + std::to_string(server_.port());
    setenv("QUORVANE_DEFAULT_SERVER", address.c_str(), 1);
    setenv("QUORVANE_DEFAULT_DOMAIN", testing_support::ProsodyServer::kDomain, 1);
    setenv("QUORVANE_DEFAULT_CONFERENCE", testing_support::ProsodyServer::kConferenceDomain, 1);
    NewHub();
    bool form_shown = false, signed_in = false;
    std::string user, domain;
    QString conference;
    platform_ui::SetModalHook([&](platform_ui::DialogBase* shown) {
      if (auto* form = dynamic_cast<CConfigurationDialog*>(shown)) {
        form_shown = true;
        CLoginInfoDialog* login = form->tab_control()->login_page();
        login->user_field()->setFocus();
        QTest::keyClicks(login->user_field(), QStringLiteral("alice"));
        login->password_field()->setFocus();
        QTest::keyClicks(login->password_field(), QString::fromLatin1(kPassword));
        QTest::keyClick(login->password_field(), Qt::Key_Return);
        return;
      }
      auto* window = dynamic_cast<CMainDialog*>(shown);
      ASSERT_NE(window, nullptr);
      CJabber* account = hub_->GetFirstAccount();
      ASSERT_NE(account, nullptr);
      signed_in = ProcessEventsUntil([&] { return account->GetState() == 3; });
      user = account->GetSettings()->user();
      domain = account->GetSettings()->host();
      conference = hub_->services()->preferences->service_address();
      window->OnCommand(menu_ids::kExit);
    });
    hub_->Run();
    EXPECT_TRUE(form_shown);
    EXPECT_TRUE(signed_in) << (messages_.empty() ? std::string() : messages_.front().toStdString());
    EXPECT_EQ(user, "alice");
    EXPECT_EQ(domain, "localhost");
    EXPECT_EQ(conference, QStringLiteral("conference.localhost"));
  });
}

// A second start with the same settings hands its command line to the
// running program and ends successfully; the running one goes on.
TEST(NewcomerSecondStartTest, ASecondStartWithTheSameSettingsHandsOverAndExitsZero) {
  testing_support::ScratchFolder scratch;
  ASSERT_TRUE(scratch.ok());
  const std::string runtime = scratch / "runtime";
  ASSERT_EQ(mkdir(runtime.c_str(), 0700), 0);
  testing_support::ScopedEnvironment home("QUORVANE_HOME", scratch / "home");
  testing_support::ScopedEnvironment runtime_env("XDG_RUNTIME_DIR", runtime);
  testing_support::ScopedEnvironment platform("QT_QPA_PLATFORM", "offscreen");
  // The first start waits in the new-account form, listening for others.
  testing_support::Subprocess first;
  ASSERT_TRUE(first.Start({testing_support::ProgramPath()}));
  auto listening = [&] {
    std::error_code ignored;
    for (const auto& entry : std::filesystem::directory_iterator(runtime + "/quorvane", ignored)) {
      if (entry.path().extension() == ".sock") return true;
    }
    return false;
  };
  // A generous bound: a sanitizer build starts slowly on a busy machine.
  bool ended = false;
  ASSERT_TRUE(testing_support::WaitUntil([&] { return listening() || (ended = first.TryReap()); },
                                         std::chrono::seconds(120)) &&
              !ended)
      << "the first start never listened (exit code " << first.exit_code() << ")";
  std::string out;
  EXPECT_EQ(testing_support::RunPeer({testing_support::ProgramPath(), "AppRunAtTime"}, &out), 0)
      << out;
  EXPECT_FALSE(first.TryReap()) << "the first start ended";
  first.Stop();
}

}  // namespace
