// A settings file that cannot be written, as the user meets it at the start
// of the program with its real windows: one message box naming the file
// and what is not kept, then the main window as usual.
#include <sys/stat.h>
#include <unistd.h>

#include <QApplication>
#include <QDir>
#include <QMessageBox>
#include <QTimer>

#include "app/registry_settings.h"
#include "platform/registry.h"
#include "tests/support/build_paths.h"
#include "tests/support/file_mode_rights.h"
#include "tests/support/fresh_process.h"
#include "tests/ui/window_test_fixture.h"
#include "ui/main_dialog.h"
#include "ui/menu_resources.h"

namespace {

using SettingsFaultsWindowTest = WindowTest;

TEST_F(SettingsFaultsWindowTest, AReadOnlySettingsFileIsToldInOneBoxAndTheMainWindowOpens) {
  EXPECT_IN_FRESH_PROCESS({
    std::vector<std::unique_ptr<buzz::XmppClientSettings>> accounts;
    auto settings = std::make_unique<buzz::XmppClientSettings>();
    settings->set_user("alice");
    settings->set_host("localhost");
    settings->set_pass(talk_base::CryptString(talk_base::InsecureCryptStringImpl("pw")));
    settings->set_server(talk_base::SocketAddress("127.0.0.1", 1, false));
    accounts.push_back(std::move(settings));
    ASSERT_TRUE(CRegistrySettings().SaveAccounts(accounts).ok());
    // Let go of the file, as at the end of a run.
    home_->Switch("elsewhere");
    {
      platform::RegKey touch;
      ASSERT_EQ(touch.Create(platform::RegRoot::kCurrentUser, "x"), platform::RegResult::kOk);
    }
    home_->Switch();
    const std::string db = home_->path() + "/" + platform::kRegistryFileName;
    ASSERT_EQ(chmod(db.c_str(), 0400), 0);
    testing_support::GiveUpWritingPastFileModes();

    // The real box: shot and answered as the user would.
    platform_ui::SetMessageBoxResponder(nullptr);
    QStringList boxes;
    QTimer watcher;
    QObject::connect(&watcher, &QTimer::timeout, [&] {
      auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
      if (!box || !box->isVisible()) return;
      boxes.append(box->text());
      QDir(QString::fromUtf8(testing_support::BuildDir())).mkpath(QStringLiteral("screenshots"));
      box->grab().save(QString::fromStdString(
          testing_support::BuildPath("screenshots/settings-cannot-be-saved.png")));
      box->accept();
    });
    watcher.start(20);
    bool main_window = false;
    platform_ui::SetModalHook([&](platform_ui::DialogBase* shown) {
      auto* window = dynamic_cast<CMainDialog*>(shown);
      if (!window) return;
      main_window = true;
      window->OnCommand(menu_ids::kExit);
    });
    NewHub();
    hub_->Run();
    watcher.stop();

    EXPECT_TRUE(main_window) << "the program runs on";
    ASSERT_EQ(boxes.size(), 1) << boxes.join(QStringLiteral(" | ")).toStdString();
    const std::string told = boxes[0].toStdString();
    EXPECT_NE(told.find("Settings cannot be saved to " + db + ": the file is read-only."),
              std::string::npos)
        << told;
    hub_.reset();
  });
}

}  // namespace
