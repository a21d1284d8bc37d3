// The dialogs the main window's commands open: the custom status editor
// (recent lists of four, saved), the new-version dialog (numeric version
// order, the download address as one browser argument, an orderly end) and
// the sign-in list (rows, marks, states that do nothing).
#include <QDir>
#include <QLabel>

#include <memory>
#include <string>
#include <vector>

#include "app/jabber.h"
#include "app/maker_defaults.h"
#include "app/program_version.h"
#include "app/registry_settings.h"
#include "platform/ui/shell.h"
#include "tests/support/build_paths.h"
#include "tests/support/screenshots.h"
#include "tests/ui/window_test_fixture.h"
#include "ui/accounts_dialog.h"
#include "ui/configuration_dialog.h"
#include "ui/edit_custom_status_dialog.h"
#include "ui/main_dialog.h"
#include "ui/menu_resources.h"
#include "ui/ota_dialog.h"

namespace {

using testing_support::ScreenshotPath;

// Drives the dialogs by sending them commands and reading back their texts, end codes and stored
// settings. Modal dialogs are played through a hook that runs while they are up, browser launches
// go to a shell handler, and the fixture collects message box texts. The main window is built on
// first use and dropped whenever the hub is replaced, since it works on that hub's services.
// Several tests read settings through a fresh CRegistrySettings or a new hub, so that they see
// what was stored and not what is held in memory. The version order test needs none of this and
// stands outside the fixture.
class MenuDialogsTest : public WindowTest {
 protected:
  // The handler may refer to a finished test's locals, so it is cleared first; the window goes
  // before the base teardown because it uses the hub's services.
  void TearDown() override {
    platform_ui::SetShellHandler(nullptr);
    window_.reset();
    WindowTest::TearDown();
  }

  // Builds the window on first use; after a reset, the next call makes a new one on the current
  // hub.
  CMainDialog* Window() {
    if (!window_) {
      window_ = std::make_unique<CMainDialog>(hub_->services());
      window_->resize(240, 320);
      window_->EnsureInitialized();
      window_->show();
    }
    return window_.get();
  }

  // Stores the accounts; with |load| the hub holds them as at the start of
  // its run.
  void StoreAccounts(const std::vector<std::string>& users, bool load = true) {
    std::vector<std::unique_ptr<buzz::XmppClientSettings>> accounts;
    for (const std::string& user : users) {
      auto settings = std::make_unique<buzz::XmppClientSettings>();
      settings->set_user(user);
      settings->set_host("example.org");
      // A loopback address, so an account that did try to connect would not leave this machine.
      settings->set_server(talk_base::SocketAddress("127.0.0.1", 1, false));
      accounts.push_back(std::move(settings));
    }
    CRegistrySettings registry;
    registry.SaveAccounts(accounts);
    registry.Flush();
    // The window was built on the old hub's services, so it has to go before NewHub replaces that
    // hub.
    window_.reset();
    NewHub();
    if (!load) return;
    CMainApp::SettingsList& list = hub_->GetSettingsList();
    CRegistrySettings().LoadAccounts(&list);
    // The hub is handed plain pointers; the settings stay owned by its own list, which must keep
    // them.
    for (auto& settings : list) hub_->AddAccount(settings.get());
  }

  // Runs the editor with |text| and the busy box, as the user would.
  int Edit(const QString& text, bool busy) {
    // The hook is set before DoModal, which would otherwise wait for a person. A failed ASSERT
    // inside it leaves only the hook, not the test.
    platform_ui::SetModalHook([&](platform_ui::DialogBase* shown) {
      auto* editor = dynamic_cast<CEditCustomStatusDialog*>(shown);
      ASSERT_NE(editor, nullptr);
      editor->text_field()->setText(text);
      editor->busy_box()->setChecked(busy);
      editor->OnCommand(platform_ui::IDOK);
    });
    CEditCustomStatusDialog editor(hub_->services(), Window());
    const int code = editor.DoModal();
    platform_ui::SetModalHook(nullptr);
    return code;
  }

  std::unique_ptr<CMainDialog> window_;
};

TEST_F(MenuDialogsTest, CustomStatusesKeepTheFourMostRecentAndPersist) {
  for (const char* text : {"one", "two", "three", "four"}) EXPECT_EQ(Edit(QString::fromUtf8(text), true), platform_ui::IDOK);
  const QStringList four = {QStringLiteral("one"), QStringLiteral("two"), QStringLiteral("three"),
                            QStringLiteral("four")};
  // The list runs from oldest to newest: new texts join at the end, and the front is what drops
  // out.
  EXPECT_EQ(*Window()->mutable_custom_busy(), four);
  // An existing one again changes nothing; a fifth drops the oldest.
  Edit(QStringLiteral("two"), true);
  EXPECT_EQ(*Window()->mutable_custom_busy(), four);
  Edit(QStringLiteral("five"), true);
  const QStringList latest = {QStringLiteral("two"), QStringLiteral("three"), QStringLiteral("four"),
                              QStringLiteral("five")};
  EXPECT_EQ(*Window()->mutable_custom_busy(), latest);
  // Case matters; the other list is apart.
  Edit(QStringLiteral("Two"), false);
  EXPECT_EQ(*Window()->mutable_custom_online(), QStringList{QStringLiteral("Two")});
  // Signed out: stored, but no status was set.
  EXPECT_EQ(Window()->status_text(), QStringLiteral("Offline"));

  // An empty text is refused with the dialog left open.
  platform_ui::SetModalHook([&](platform_ui::DialogBase* shown) {
    // The text field has not been touched, so OK meets an empty text.
    shown->OnCommand(platform_ui::IDOK);
    EXPECT_FALSE(shown->ended());
    // The refused dialog is still running; Cancel ends it so that DoModal can return.
    shown->OnCommand(platform_ui::IDCANCEL);
  });
  {
    CEditCustomStatusDialog editor(hub_->services(), Window());
    EXPECT_EQ(editor.DoModal(), platform_ui::IDCANCEL);
  }
  platform_ui::SetModalHook(nullptr);
  // Exactly one box also shows that none of the earlier edits raised a message.
  ASSERT_EQ(messages_.size(), 1u);
  EXPECT_EQ(messages_[0], QStringLiteral("Enter custom status message or select cancel."));

  // The next start offers them again.
  window_.reset();
  // With both window and hub replaced, the lists below can only come from the stored settings.
  NewHub();
  EXPECT_EQ(*Window()->mutable_custom_busy(), latest);
  EXPECT_EQ(*Window()->mutable_custom_online(), QStringList{QStringLiteral("Two")});

  CEditCustomStatusDialog editor(hub_->services(), Window());
  editor.EnsureInitialized();
  editor.text_field()->setText(QStringLiteral("In the garden"));
  editor.busy_box()->setChecked(true);
  editor.show();
  QCoreApplication::processEvents();
  EXPECT_TRUE(editor.grab().save(ScreenshotPath(QStringLiteral("custom-status-editor"))));
}

TEST(VersionOrderTest, DotSeparatedNumbersCompareAsNumbers) {
  struct Case {
    const char* a;
    const char* b;
    int order;
  };
  // As text "1.2" sorts after "1.19", but as numbers 2 is below 19, hence -1. A missing part
  // counts as zero (1.19.0 equals 1.19), text without digits counts as 0, and trailing letters are
  // ignored (1.19b equals 1.19). The twenty-digit number is beyond 64 bits and must still rank
  // above 1.
  const Case cases[] = {
      {"1.2", "1.19", -1}, {"1.19", "1.2", 1},   {"1.19", "1.19", 0}, {"1.20", "1.19", 1},
      {"2.0", "1.19", 1},  {"1.19.1", "1.19", 1}, {"1.19.0", "1.19", 0}, {"1.9", "1.10", -1},
      {"", "1.19", -1},    {"junk", "0", 0},      {" 1.21 ", "1.19", 1}, {"1.19b", "1.19", 0},
      {"99999999999999999999", "1", 1},
  };
  for (const Case& c : cases) {
    const int got = COTADialog::CompareVersions(QString::fromUtf8(c.a), QString::fromUtf8(c.b));
    // Reduces the result to its sign, so a return of 7 counts as 1 - 0 = 1 and only the direction
    // matters.
    EXPECT_EQ((got > 0) - (got < 0), c.order) << c.a << " vs " << c.b;
  }
  EXPECT_FALSE(COTADialog::IsNewer(QStringLiteral("1.2"), ProgramVersion()));
  EXPECT_TRUE(COTADialog::IsNewer(QStringLiteral("1.20"), ProgramVersion()));
}

TEST_F(MenuDialogsTest, NewVersionDialogLinesMenusAndLeaving) {
  hub_->SetLatestVersion(QStringLiteral("1.20"));
  std::vector<QString> opened;
  // Records the address instead of starting a browser; returning true reports that the start
  // succeeded.
  platform_ui::SetShellHandler([&](platform_ui::ShellAction action, const QString& target) {
    EXPECT_EQ(action, platform_ui::ShellAction::kOpenUrl);
    opened.push_back(target);
    return true;
  });
  {
    COTADialog dialog(hub_->services(), false);
    dialog.EnsureInitialized();
    EXPECT_EQ(dialog.current_line()->text(), QStringLiteral("The current version is: 1.19"));
    EXPECT_EQ(dialog.new_line()->text(), QStringLiteral("The new version is: 1.20"));
    EXPECT_EQ(dialog.menu_bar()->menu_id(), 156);
    EXPECT_EQ(dialog.menu_bar()->right_key()->text(), QStringLiteral("Cancel"));
    dialog.show();
    QCoreApplication::processEvents();
    EXPECT_TRUE(dialog.grab().save(ScreenshotPath(QStringLiteral("new-version-dialog"))));
    // Cancel returns to the program unchanged.
    dialog.OnCommand(platform_ui::IDCANCEL);
    EXPECT_EQ(dialog.end_code(), platform_ui::IDCANCEL);
    EXPECT_FALSE(dialog.quit_requested());
  }
  EXPECT_TRUE(opened.empty());

  // A mandatory update shows Exit, and leaving ends the program in order.
  struct Case {
    bool mandatory;
    int command;
    bool opens;
  };
  // The mandatory flag changes the menu and the right key, while the command decides whether the
  // browser opens. Accepting an optional update quits too; only cancelling an optional one, tested
  // above, keeps the program running.
  for (const Case& c : {Case{true, platform_ui::IDCANCEL, false}, Case{true, platform_ui::IDOK, true},
                        Case{false, platform_ui::IDOK, true}}) {
    // The list is shared by all rows, so addresses from the previous row must not be counted.
    opened.clear();
    CMainDialog* window = Window();
    window->SetStatusText(QStringLiteral("x"));
    COTADialog dialog(hub_->services(), c.mandatory);
    dialog.EnsureInitialized();
    EXPECT_EQ(dialog.menu_bar()->menu_id(), c.mandatory ? 10006 : 156);
    EXPECT_EQ(dialog.menu_bar()->right_key()->text(), c.mandatory ? QStringLiteral("Exit") : QStringLiteral("Cancel"));
    // The main window is the hub's only while it runs; the dialog reaches it
    // through the hub.
    EXPECT_EQ(hub_->GetMainWindow(), nullptr);
    dialog.OnCommand(c.command);
    // Code 0, rather than IDOK or IDCANCEL, sets an end that quits the program apart from a plain
    // dismissal.
    EXPECT_EQ(dialog.end_code(), 0);
    EXPECT_TRUE(dialog.quit_requested());
    EXPECT_EQ(opened.size(), c.opens ? 1u : 0u);
    if (c.opens) {
      EXPECT_EQ(opened[0], QString::fromLatin1(kDefaultDownloadAddress));
    }
  }
}

TEST_F(MenuDialogsTest, TheDownloadAddressIsAnHttpsSetting) {
  struct Case {
    const char* stored;  // null: nothing stored
    const char* used;
  };
  // The null row must come first: it needs a registry with no address in it, and each later row
  // overwrites the one before. The refused values have another scheme, no host, or the look of a
  // command-line option, and all fall back to the default.
  const Case cases[] = {
      {nullptr, kDefaultDownloadAddress},
      {"https://downloads.example.org/quorvane?v=1.20", "https://downloads.example.org/quorvane?v=1.20"},
      {"http://downloads.example.org/quorvane", kDefaultDownloadAddress},
      {"file:///tmp/installer.sh", kDefaultDownloadAddress},
      {"https://", kDefaultDownloadAddress},
      {"--help", kDefaultDownloadAddress},
  };
  for (const Case& c : cases) {
    CRegistrySettings registry;
    if (c.stored) {
      registry.SetString(CRegistrySettings::KeyBelowRoot(QStringLiteral("preferences")),
                         QStringLiteral("downloadaddress"), QString::fromUtf8(c.stored));
      registry.Flush();
    }
    EXPECT_EQ(COTADialog::DownloadAddress(hub_->services()), QString::fromUtf8(c.used))
        << (c.stored ? c.stored : "-");
  }
}

TEST_F(MenuDialogsTest, MandatoryUpdateEndsTheRunningMainWindowAfterTheSettingsAreWritten) {
  hub_->SetLatestVersion(QStringLiteral("2.0"));
  platform_ui::SetShellHandler([](platform_ui::ShellAction, const QString&) { return false; });
  bool stored_before_end = false;
  // Runs for each modal dialog the hub shows and ignores those that are not the main window. It
  // looks up hub_ when called, so it works on the hub that StoreAccounts creates further down.
  platform_ui::SetModalHook([&](platform_ui::DialogBase* shown) {
    auto* window = dynamic_cast<CMainDialog*>(shown);
    if (!window) return;
    // Changed just before leaving, so the value reaches the store in time only if the exit path
    // writes it.
    hub_->services()->preferences->SetShowOnlineOnly(true);
    COTADialog dialog(hub_->services(), true);
    dialog.EnsureInitialized();
    // The browser did not start; the program ends all the same.
    dialog.OnCommand(platform_ui::IDOK);
    bool on = false;
    CRegistrySettings().GetShowOnline(&on);
    // Read back while Run is still inside the main window's modal loop, so the write cannot have
    // come from later shutdown steps. The flag stays false if the main window never appeared.
    stored_before_end = on && window->ended();
  });
  StoreAccounts({"alice"}, false);
  hub_->Run();
  EXPECT_TRUE(stored_before_end);
}

TEST_F(MenuDialogsTest, DeletingAllSettingsEndsTheProgramInOrderAndNothingWritesThemBack) {
  bool ended = false;
  platform_ui::SetModalHook([&](platform_ui::DialogBase* shown) {
    // This hook is entered twice, one call inside the other: OnEditAccount below opens the account
    // form, which comes back here and receives the delete command.
    if (auto* account_dialog = dynamic_cast<CConfigurationDialog*>(shown)) {
      account_dialog->OnCommand(menu_ids::kDeleteSettings);
      return;
    }
    auto* window = dynamic_cast<CMainDialog*>(shown);
    if (!window) return;
    // A preference written before the deletion goes with the rest.
    hub_->services()->preferences->SetShowOnlineOnly(true);
    window->OnEditAccount();
    // Read after the nested form has returned, so it shows that the deletion ended the main window
    // as well.
    ended = window->ended();
  });
  StoreAccounts({"alice"}, false);
  hub_->Run();
  EXPECT_TRUE(ended);
  EXPECT_EQ(messages_.back(),
            QStringLiteral("Are you sure you want to delete all setings? The application will exit after this!"));
  // After the hub is gone too, the settings stay deleted.
  hub_.reset();
  // Read only now because the hub's destruction is the last point at which it could write its
  // accounts or preferences back.
  std::vector<std::unique_ptr<buzz::XmppClientSettings>> accounts;
  CRegistrySettings().LoadAccounts(&accounts);
  EXPECT_TRUE(accounts.empty());
  bool show_online = false;
  CRegistrySettings().GetShowOnline(&show_online);
  EXPECT_FALSE(show_online);
}

TEST_F(MenuDialogsTest, SignInListRowsAndCommandsThatDoNothing) {
  StoreAccounts({"alice", "bob", "carol"});
  ASSERT_EQ(hub_->GetAccounts().size(), 3u);
  // Both modes run against the same hub, so the first pass must leave the accounts unchanged for
  // the second.
  for (int32_t mode : {CAccountsDialog::kSignInMode, CAccountsDialog::kSignOffMode}) {
    CAccountsDialog dialog(hub_->services(), mode);
    dialog.EnsureInitialized();
    EXPECT_EQ(dialog.menu_bar()->menu_id(), mode == CAccountsDialog::kSignInMode ? 135 : 134);
    EXPECT_EQ(dialog.menu_bar()->left_key()->text(),
              mode == CAccountsDialog::kSignInMode ? QStringLiteral("Signin") : QStringLiteral("Signoff"));
    EXPECT_EQ(dialog.menu_bar()->right_key()->text(), QStringLiteral("Done"));
    platform_ui::ListCtrl* list = dialog.account_list();
    ASSERT_EQ(list->GetItemCount(), 3);
    // Each row went in at the top.
    EXPECT_EQ(list->GetItemText(0, 0), QStringLiteral("carol"));
    EXPECT_EQ(list->GetItemText(2, 0), QStringLiteral("alice"));
    // No row marked: nothing happens.
    EXPECT_EQ(dialog.GetSelectedAccount(), nullptr);
    dialog.OnCommand(mode == CAccountsDialog::kSignInMode ? menu_ids::kSignIn : menu_ids::kSignOff);
    for (const auto& account : hub_->GetAccounts()) EXPECT_EQ(account->GetState(), 0);
    // Signing off an account that is signed out does nothing.
    list->SetSelectionMark(1);
    // Rows are in reverse order of the accounts: row 0 is account 2 and row 2 is account 0. Row 1
    // is account 1 in either direction.
    EXPECT_EQ(dialog.GetSelectedAccount(), hub_->GetAccounts()[1].get());
    dialog.OnCommand(menu_ids::kSignOff);
    EXPECT_EQ(hub_->GetAccounts()[1]->GetState(), 0);
    // Signing off must leave the reconnect mark alone too, not just the state.
    EXPECT_FALSE(hub_->GetAccounts()[1]->GetNoReconnect());
    if (mode == CAccountsDialog::kSignInMode) {
      dialog.show();
      QCoreApplication::processEvents();
      EXPECT_TRUE(dialog.grab().save(ScreenshotPath(QStringLiteral("sign-in-list"))));
    }
    dialog.OnCommand(platform_ui::IDOK);
    EXPECT_TRUE(dialog.ended());
  }
}

}  // namespace
