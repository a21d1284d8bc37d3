// The main window's commands against a real Prosody with slixmpp buddies:
// "Busy" chosen from the status pop-up reaches a buddy as presence and text,
// adding a buddy asks it for a subscription, removing one gives the roster
// push and leaves every other conversation whole, and the sign-in list signs
// one of two accounts off and in again.
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QMenu>
#include <QTemporaryDir>
#include <QTest>

#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "app/buddy.h"
#include "app/buddy_collection.h"
#include "app/chat_room.h"
#include "app/jabber.h"
#include "app/main_app.h"
#include "app/registry_settings.h"
#include "net/xmpp/status.h"
#include "tests/support/build_paths.h"
#include "tests/support/deadline.h"
#include "tests/support/prosody_server.h"
#include "tests/support/qt_events.h"
#include "tests/support/script_peer.h"
#include "tests/support/test_ca.h"
#include "tests/support/wait_until.h"
#include "tests/ui/modal_player.h"
#include "tests/ui/xmpp_window_test_fixture.h"
#include "ui/accounts_dialog.h"
#include "ui/add_buddy_dialog.h"
#include "ui/buddy_list_dialog.h"
#include "ui/buddy_list_tab_ctrl.h"
#include "ui/chat_dialog.h"
#include "ui/main_command_rules.h"
#include "ui/main_dialog.h"
#include "ui/menu_resources.h"
#include "ui/ota_dialog.h"
#include "ui/owner_draw_menu.h"

namespace {

using testing_support::ScriptPeer;

// Common ground for the tests that need the server. Each one stores accounts, sets a modal hook
// and calls hub_->Run(). The hook drives the main window from inside that run and ends it with
// kExit, and the results it left in local variables are checked afterwards.
class MainMenusItest : public XmppWindowTest {
 protected:
  // alice is the account under test, bob and carol are scripted buddies, and dave serves as the
  // second account in the sign-in list test.
  std::vector<std::string> Users() const override { return {"alice", "bob", "carol", "dave"}; }

  // The run hook is static state of OwnerDrawMenu. Left in place, a hook that picks "Busy" would
  // go on answering the pop-ups of later tests.
  void TearDown() override {
    OwnerDrawMenu::SetRunHook(nullptr);
    WindowTest::TearDown();
  }

  // Alice (through |alice|, another resource of hers) and |user| subscribe
  // to each other.
  void MakeMutual(ScriptPeer* alice, ScriptPeer* buddy, const std::string& user) {
    // The steps depend on each other: add to the roster, ask, wait until the request arrives,
    // approve and ask back, then approve that too. Only then can the roster entry reach
    // subscription "both", which the last wait looks for.
    alice->Send("<iq type='set' id='add-" + user + "'><query xmlns='jabber:iq:roster'><item jid='" + user +
                "@localhost'/></query></iq>");
    alice->Send("<presence to='" + user + "@localhost' type='subscribe'/>");
    // Waiting here makes the approval below answer a request that has already been delivered.
    ASSERT_TRUE(buddy->WaitForLine("RECV <presence[^>]*type=\"subscribe\"")) << buddy->Transcript();
    buddy->Send("<presence to='alice@localhost' type='subscribed'/>");
    buddy->Send("<presence to='alice@localhost' type='subscribe'/>");
    // The lookahead lets the attributes come in either order. The address has no closing quote in
    // the pattern, so it matches with or without a resource.
    ASSERT_TRUE(alice->WaitForLine("RECV <presence(?=[^>]*from=\"" + user + "@localhost)[^>]*type=\"subscribe\""))
        << alice->Transcript();
    alice->Send("<presence to='" + user + "@localhost' type='subscribed'/>");
    ASSERT_TRUE(alice->WaitForLine("RECV <iq.*<item (?=[^>]*jid=\"" + user +
                                   "@localhost\")(?=[^>]*subscription=\"both\")"))
        << alice->Transcript();
  }

  // Finds a row by the part of the address before the @, so "bob" finds bob@localhost. Rows
  // without a buddy are skipped. Null means that no row matches, so tests can poll this both for a
  // row to appear and for one to go.
  static CBuddy* Row(CBuddyListDialog* page, const std::string& user) {
    for (int row = 0; row < page->buddy_list()->GetItemCount(); ++row) {
      CBuddy* buddy = page->BuddyOfRow(row);
      if (buddy && buddy->GetJid().node() == user) return buddy;
    }
    return nullptr;
  }

  // Marks the row, then gives the window and the list the focus, and lets those events run so that
  // the next command acts on this buddy. A buddy that isn't listed leaves the mark where it was.
  static void SelectRow(CBuddyListDialog* page, CBuddy* buddy) {
    for (int row = 0; row < page->buddy_list()->GetItemCount(); ++row) {
      if (page->BuddyOfRow(row) == buddy) page->buddy_list()->SetSelectionMark(row);
    }
    page->window()->activateWindow();
    page->FocusList();
    QCoreApplication::processEvents();
  }

  // A second resource of alice's account. It gets the server's roster pushes, so it shows from
  // outside the program what the account changed.
  ScriptPeer alice_;
  ScriptPeer bob_;
  ScriptPeer carol_;
};

TEST_F(MainMenusItest, BusyFromTheStatusPopupReachesTheBuddyAndAddBuddyAsksForASubscription) {
  testing_support::RunWithDeadline([&] {
    StartPeer(&alice_, "alice@localhost/setup");
    StartPeer(&bob_, "bob@localhost/peer");
    StartPeer(&carol_, "carol@localhost/peer");
    MakeMutual(&alice_, &bob_, "bob");
    StoreAccounts({"alice"});
    // These start at values that fail the checks. The hook only records, so a wait that runs out
    // still leads on to kExit and ends the run instead of leaving the window open.
    bool busy_seen = false;
    bool busy_checked = false;
    bool subscribe_seen = false;
    QString caption;
    // Entered first for the main window, then again for the Add Buddy dialog that kAddBuddy opens
    // further down. The nested call fills in the id and confirms it, which lets that OnCommand()
    // return.
    platform_ui::SetModalHook([&](platform_ui::DialogBase* shown) {
      if (auto* add = dynamic_cast<CAddBuddyDialog*>(shown)) {
        add->id_field()->setText(QStringLiteral("carol@localhost"));
        add->OnCommand(platform_ui::IDOK);
        return;
      }
      auto* window = dynamic_cast<CMainDialog*>(shown);
      ASSERT_NE(window, nullptr);
      CJabber* account = hub_->GetFirstAccount();
      ASSERT_TRUE(ProcessEventsUntil([&] { return account->GetState() == 3; })) << "signed in";
      // Bob has received presence already. Searching from this count on finds only what the choice
      // of "Busy" sends.
      const size_t mark = bob_.lines().size();

      // The status pop-up, as the user picks "Busy" in it.
      OwnerDrawMenu::SetRunHook([](OwnerDrawMenu* menu, const QPoint&) -> QAction* {
        for (QAction* item : menu->Items()) {
          if (OwnerDrawMenu::LabelOf(item) == QStringLiteral("Busy")) return item;
        }
        // A null action means that nothing was picked, so a pop-up without "Busy" changes no
        // status and the wait for bob's presence runs out.
        return nullptr;
      });
      platform_ui::CommandUi status;
      status.id = menu_ids::kStatus;
      ASSERT_TRUE(window->UpdateCommandUi(&status));
      EXPECT_TRUE(status.enabled);
      window->OnCommand(menu_ids::kStatus);
      busy_seen = ProcessEventsUntil([&] {
        // "Busy" travels as show "dnd" plus the text "Busy", and both must be in one stanza. The
        // show value also tells it apart from presence sent by alice's other resource.
        return bob_.Find("^RECV <presence(?=[^>]*from=\"alice@localhost/)(?=.*<show>dnd</show>)"
                         "(?=.*<status>Busy</status>)",
                         mark) >= 0;
      });
      // The presence leaves on the account's thread; the window learns of
      // the new status through the hub's event, which may come after bob
      // has the presence already.
      platform_ui::CommandUi busy;
      busy.id = menu_ids::kBusy;
      // The result of this wait isn't needed: the last readings stay in busy and caption, and the
      // checks after the run report them.
      ProcessEventsUntil([&] {
        window->UpdateCommandUi(&busy);
        caption = window->tab_strip()->GetItem(0).text;
        return busy.checked && caption == QStringLiteral("Busy");
      });
      busy_checked = busy.checked;

      // Add Buddy: the dialog asks for an id; the request it ends in asks
      // carol for a subscription.
      platform_ui::CommandUi add;
      add.id = menu_ids::kAddBuddy;
      ASSERT_TRUE(window->UpdateCommandUi(&add));
      EXPECT_TRUE(add.enabled);
      window->OnCommand(menu_ids::kAddBuddy);
      // No starting mark is needed, since carol has no subscription with alice in this test and
      // the only request she can get is the one from Add Buddy.
      subscribe_seen = ProcessEventsUntil([&] {
        return carol_.Find("^RECV <presence(?=[^>]*from=\"alice@localhost)(?=[^>]*type=\"subscribe\")") >= 0;
      });
      window->OnCommand(menu_ids::kExit);
    });
    hub_->Run();
    EXPECT_TRUE(busy_seen) << bob_.Transcript();
    EXPECT_TRUE(busy_checked);
    EXPECT_EQ(caption, QStringLiteral("Busy"));
    EXPECT_TRUE(subscribe_seen) << carol_.Transcript();
  });
}

TEST_F(MainMenusItest, RemoveBuddyGivesTheRosterPushAndLeavesOtherConversationsWhole) {
  testing_support::RunWithDeadline([&] {
    StartPeer(&alice_, "alice@localhost/setup");
    StartPeer(&bob_, "bob@localhost/peer");
    StartPeer(&carol_, "carol@localhost/peer");
    MakeMutual(&alice_, &bob_, "bob");
    MakeMutual(&alice_, &carol_, "carol");
    StoreAccounts({"alice"});
    bool pushed = false;
    bool bob_gone = false;
    size_t carol_lines_before = 0;
    size_t carol_lines_after = 0;
    CBuddy* shown_after = nullptr;
    CBuddy* carol_after = nullptr;
    platform_ui::SetModalHook([&](platform_ui::DialogBase* shown) {
      auto* window = dynamic_cast<CMainDialog*>(shown);
      ASSERT_NE(window, nullptr);
      auto* page = dynamic_cast<CBuddyListDialog*>(window->GetBuddyListView());
      ASSERT_NE(page, nullptr);
      // Both rows must exist before their pointers are taken, as Row() gives null for a buddy not
      // yet listed.
      ASSERT_TRUE(ProcessEventsUntil([&] { return Row(page, "bob") && Row(page, "carol"); })) << "rows";
      // This pointer is good only up to kRemoveBuddy. After that the test looks buddies up by
      // address again.
      CBuddy* bob = Row(page, "bob");
      CBuddy* carol = Row(page, "carol");
      // A conversation with each; bob's shows last.
      carol_.Send("<message to='alice@localhost' type='chat'><body>from carol</body></message>");
      bob_.Send("<message to='alice@localhost' type='chat'><body>from bob</body></message>");
      // Both messages must be in the histories before the chats open, so that carol's line count
      // has something to compare.
      ASSERT_TRUE(ProcessEventsUntil([&] { return !carol->GetHistory().empty() && !bob->GetHistory().empty(); }));
      window->OpenChatWithBuddy(carol, 1);
      // Opened last, so bob is the buddy on the chat page when he is removed. That is the case in
      // which the page would be left pointing at him.
      window->OpenChatWithBuddy(bob, 1);
      ASSERT_EQ(window->tab_strip()->chat_page()->GetBuddy(), bob);
      carol_lines_before = carol->GetHistory().size();

      // Back on the list, bob's row selected: Remove Buddy.
      window->ShowTab(0, nullptr);
      SelectRow(page, bob);
      ASSERT_EQ(window->GetCurrentBuddy(), bob);
      // Leaves out the roster pushes that MakeMutual() caused, which name bob as well.
      const size_t mark = alice_.lines().size();
      // The confirmation gets Yes only while the command runs. The answer goes back to OK straight
      // after it, for any later box.
      answer_ = platform_ui::IDYES;
      window->OnCommand(menu_ids::kRemoveBuddy);
      answer_ = platform_ui::IDOK;
      pushed = ProcessEventsUntil([&] {
        // A push with subscription "remove" to alice's other resource proves that the server took
        // the removal, not just the local list.
        return alice_.Find("^RECV <iq.*<item (?=[^>]*jid=\"bob@localhost\")(?=[^>]*subscription=\"remove\")",
                           mark) >= 0;
      });
      // The account's own push arrives too; the buddy is gone and nothing
      // points at it.
      bob_gone = ProcessEventsUntil([&] {
        // Both places must have let go of bob: the collection and the list on the page.
        return hub_->GetBuddyCollection()->FindByJid(buzz::Jid("bob@localhost")) == nullptr && !Row(page, "bob");
      });
      // Keeps events running for another 400 ms, so that late work which still refers to bob would
      // show up here. There is no event to wait for when nothing should happen.
      testing_support::ProcessEventsFor(400);
      carol_after = hub_->GetBuddyCollection()->FindByJid(buzz::Jid("carol@localhost"));
      if (carol_after) carol_lines_after = carol_after->GetHistory().size();
      if (CChatDialog* chat = window->tab_strip()->chat_page()) shown_after = chat->GetBuddy();
      // The chat page and the Sessions pop-up still work.
      std::unique_ptr<OwnerDrawMenu> sessions = window->BuildSessionsMenu();
      EXPECT_EQ(sessions->Items().size(), 2);
      window->OnCommand(menu_ids::kExit);
    });
    hub_->Run();
    EXPECT_TRUE(pushed) << alice_.Transcript();
    EXPECT_TRUE(bob_gone);
    // Must hold before the last check, where two null pointers would compare equal and pass.
    ASSERT_NE(carol_after, nullptr);
    EXPECT_EQ(carol_lines_after, carol_lines_before);
    // Keeps the comparison above from passing on 0 and 0.
    EXPECT_GT(carol_lines_after, 0u);
    EXPECT_EQ(shown_after, carol_after);
  });
}

TEST_F(MainMenusItest, TheSignInListSignsOneOfTwoAccountsOffAndInAgain) {
  testing_support::RunWithDeadline([&] {
    // The order matters: alice is stored first, so she is the front account below.
    StoreAccounts({"alice", "dave"});
    // -1 is no state the checks accept. Starting from 0 would let dave's sign-off pass without
    // ever having run, because 0 is the signed-off state.
    int32_t dave_after_off = -1, alice_after_off = -1, dave_after_in = -1;
    int rows = 0;
    bool login_enabled = false;
    platform_ui::SetModalHook([&](platform_ui::DialogBase* shown) {
      // The accounts list opens twice, from kLogout and then from kLogin. Each opening enters the
      // hook again from inside the window's OnCommand() and must end with IDOK for that call to
      // return.
      if (auto* list = dynamic_cast<CAccountsDialog*>(shown)) {
        rows = list->account_list()->GetItemCount();
        // Rows go in at the top: dave, then alice.
        ASSERT_EQ(list->account_list()->GetItemText(0, 0), QStringLiteral("dave"));
        list->account_list()->SetSelectionMark(0);
        CJabber* dave = list->GetSelectedAccount();
        ASSERT_NE(dave, nullptr);
        CJabber* alice = hub_->GetAccounts().front().get();
        // Menu 134 marks the list opened for signing off; with any other menu the list is taken to
        // be the sign-in one.
        if (list->menu_bar()->menu_id() == 134) {
          list->OnCommand(menu_ids::kSignOff);
          // Signed off once the hub has wound the account down; until then a
          // sign-in finds it still running and does nothing.
          ProcessEventsUntil([&] { return dave->GetState() == 0 && !dave->HasThread(); });
          dave_after_off = dave->GetState();
          // Read right after dave's sign-off: alice must still be at 3 while dave is at 0.
          alice_after_off = alice->GetState();
        } else {
          list->OnCommand(menu_ids::kSignIn);
          ProcessEventsUntil([&] { return dave->GetState() == 3; });
          dave_after_in = dave->GetState();
        }
        list->OnCommand(platform_ui::IDOK);
        return;
      }
      auto* window = dynamic_cast<CMainDialog*>(shown);
      ASSERT_NE(window, nullptr);
      ASSERT_TRUE(ProcessEventsUntil([&] {
        for (const auto& account : hub_->GetAccounts()) {
          if (account->GetState() != 3) return false;
        }
        return true;
      })) << "both signed in";
      // With two accounts signed in, Logout opens the list. The list is modal, so dave is already
      // signed off when this returns.
      window->OnCommand(menu_ids::kLogout);
      // The window must not hold on to a dialog that has closed.
      EXPECT_EQ(window->accounts_dialog(), nullptr);
      // With dave signed off, Login opens the list although the first
      // account is signed in.
      platform_ui::CommandUi login;
      login.id = menu_ids::kLogin;
      // Asked between the two lists, with dave at 0 and alice at 3, the mixed case in which Login
      // has to be enabled.
      window->UpdateCommandUi(&login);
      login_enabled = login.enabled;
      window->OnCommand(menu_ids::kLogin);
      window->OnCommand(menu_ids::kExit);
    });
    hub_->Run();
    EXPECT_EQ(rows, 2);
    EXPECT_EQ(dave_after_off, 0);
    EXPECT_EQ(alice_after_off, 3);
    EXPECT_EQ(dave_after_in, 3);
    EXPECT_TRUE(login_enabled);
  });
}

// Download hands the browser launcher exactly one argument, the address,
// and runs nothing else.
TEST_F(WindowTest, DownloadStartsTheBrowserWithTheAddressAsItsOneArgument) {
  QTemporaryDir bin;
  ASSERT_TRUE(bin.isValid());
  const QString record = bin.filePath(QStringLiteral("argv"));
  QFile script(bin.filePath(QStringLiteral("xdg-open")));
  ASSERT_TRUE(script.open(QIODevice::WriteOnly));
  // The script writes the argument count, then one argument per line. It writes under a temporary
  // name and renames the file at the end, so once the record exists it is complete. arg() fills
  // all three places where %1 stands.
  script.write(QStringLiteral("#!/bin/sh\n{ echo \"$#\"; for a in \"$@\"; do echo \"$a\"; done; } > '%1.tmp'\n"
                              "mv '%1.tmp' '%1'\n")
                   .arg(record)
                   .toUtf8());
  script.close();
  // The search along PATH takes only executable files.
  script.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
  const QByteArray path = qgetenv("PATH");
  // Put in front, so this script wins over an installed xdg-open, while the rest of PATH still
  // finds the tools the script runs.
  qputenv("PATH", bin.path().toUtf8() + ":" + path);
  // An address a shell would split or expand stays one argument.
  const QString address = QStringLiteral("https://downloads.example.org/get?a=1&b=$HOME;x");
  CRegistrySettings registry;
  registry.SetString(CRegistrySettings::KeyBelowRoot(QStringLiteral("preferences")),
                     QStringLiteral("downloadaddress"), address);
  registry.Flush();
  hub_->SetLatestVersion(QStringLiteral("1.20"));
  COTADialog dialog(hub_->services(), false);
  dialog.EnsureInitialized();
  dialog.OnCommand(platform_ui::IDOK);
  // The launcher runs as a separate process, so its record turns up some time after OnCommand()
  // returns.
  const bool ran = testing_support::WaitUntil([&] { return QFile::exists(record); }, testing_support::kWaitBound);
  // Restored before the assertion, which would otherwise leave the changed PATH to the tests after
  // this one.
  qputenv("PATH", path);
  ASSERT_TRUE(ran);
  QFile result(record);
  ASSERT_TRUE(result.open(QIODevice::ReadOnly));
  // Skipping empty parts drops the piece after the final newline. An extra empty argument would
  // still show, as the first line would then say 2.
  const QStringList lines = QString::fromUtf8(result.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
  EXPECT_EQ(lines, (QStringList{QStringLiteral("1"), address}));
  EXPECT_TRUE(dialog.quit_requested());
}

}  // namespace

// The rooms question comes before the logout: Escape on it leaves the user
// signed in; an answer logs out without asking again.
TEST_F(MainMenusItest, TheRoomsQuestionComesBeforeLogoutAndEscapeOnItKeepsTheUserSignedIn) {
  testing_support::RunWithDeadline([&] {
    StoreAccounts({"alice"});
    // Takes away the automatic answer to message boxes, so the rooms question really opens and
    // ModalPlayer can press a key in it.
    platform_ui::SetMessageBoxResponder(nullptr);
    std::vector<std::string> escaped_log, yes_log;
    // Each flag starts at the value that fails its check, so a step that was never reached can't
    // pass.
    bool still_signed_in = false, logout_started = true, signed_out = false, rooms_kept = false;
    size_t boxes_after_yes = 0;
    platform_ui::SetModalHook([&](platform_ui::DialogBase* shown) {
      auto* window = dynamic_cast<CMainDialog*>(shown);
      ASSERT_NE(window, nullptr);
      CJabber* account = hub_->GetFirstAccount();
      ASSERT_TRUE(ProcessEventsUntil([&] { return account->GetState() == 3; })) << "signed in";
      // A room in the collection is what makes logout ask. The collection takes ownership of it.
      hub_->GetBuddyCollection()->AddBuddy(std::make_unique<CChatRoom>(
          hub_.get(), buzz::Jid("lounge@conference.localhost/alice"), account));
      {
        // Scoped, so this player is gone before the second one starts and each log holds one run
        // only.
        ModalPlayer player;
        // The steps are queued before the click, because the click opens the menu they are meant
        // for.
        player.PickCommand(menu_ids::kLogout);
        player.AnswerWith(ModalPlayer::Answer::kEscape);
        QTest::mouseClick(window->menu_bar()->left_key(), Qt::LeftButton);
        ASSERT_TRUE(ProcessEventsUntil([] { return ModalPlayer::Idle(); }));
        escaped_log = player.log();
        // The account could still be at 3 just after a logout began, so this flag is read as well:
        // it must not be set after Escape.
        logout_started = account->GetNoReconnect();
        still_signed_in = account->GetState() == 3;
      }
      ModalPlayer player;
      player.PickCommand(menu_ids::kLogout);
      player.AnswerWith(ModalPlayer::Answer::kYes);
      QTest::mouseClick(window->menu_bar()->left_key(), Qt::LeftButton);
      signed_out = ProcessEventsUntil([&] { return IsSignedOut(account->GetState()); });
      // The hub handles the logged-out event (and would ask there) before
      // it lets go of the account's thread.
      ProcessEventsUntil([&] { return !account->HasThread() && ModalPlayer::Idle(); });
      yes_log = player.log();
      // Exactly one box over the whole logout shows that the hub didn't ask a second time.
      boxes_after_yes = player.boxes().size();
      rooms_kept = hub_->GetBuddyCollection()->CountChatRooms() == 1;
      window->OnCommand(menu_ids::kExit);
    });
    hub_->Run();
    // The hook refers to local variables of this function, so it is removed before they go.
    platform_ui::SetModalHook(nullptr);
    EXPECT_EQ(escaped_log, (std::vector<std::string>{"pick " + std::to_string(menu_ids::kLogout),
                                                     "question: Escape"}));
    EXPECT_FALSE(logout_started);
    EXPECT_TRUE(still_signed_in);
    EXPECT_TRUE(signed_out);
    EXPECT_EQ(boxes_after_yes, 1u);
    EXPECT_TRUE(rooms_kept);
  });
}

// The status pop-up marks the status in force: the one the account signed
// in with, then each one chosen in it through the Menu key. Its keyboard
// cursor starts on that status, so that Enter keeps it.
TEST_F(MainMenusItest, TheStatusPopupMarksTheStatusInForce) {
  testing_support::RunWithDeadline([&] {
    StoreAccounts({"alice"});
    // One step of the test: the label to pick, the show value the account must then have, and the
    // one label that must be marked.
    struct Row {
      const char* chosen;  // empty: nothing chosen, as signed in
      int32_t show;
      const char* marked;
    };
    // The product's own status is the one a fresh account signs in with.
    const Row rows[] = {{"", buzz::Status::SHOW_ONLINE, "On Quorvane"},
                        {"Busy", buzz::Status::SHOW_DND, "Busy"},
                        {"Away", buzz::Status::SHOW_AWAY, "Away"},
                        {"On Quorvane", buzz::Status::SHOW_ONLINE, "On Quorvane"},
                        {"Available", buzz::Status::SHOW_ONLINE, "Available"}};
    // One slot per row, filled in the hook and compared after the run. The cursor starts as
    // "none", so a pop-up that opens without an active item is reported as such.
    std::vector<std::vector<std::string>> marked(std::size(rows));
    std::vector<bool> in_force(std::size(rows), false);
    std::vector<std::string> cursor(std::size(rows), "none");
    platform_ui::SetModalHook([&](platform_ui::DialogBase* shown) {
      auto* window = dynamic_cast<CMainDialog*>(shown);
      ASSERT_NE(window, nullptr);
      CJabber* account = hub_->GetFirstAccount();
      ASSERT_TRUE(ProcessEventsUntil([&] { return account->GetState() == 3; })) << "signed in";
      window->activateWindow();
      // Menu, Status, then |label| in the status pop-up (Escape when empty);
      // |look| sees the status pop-up as it opens.
      auto run_status = [&](const QString& label, const std::function<void(QMenu*)>& look) {
        ModalPlayer player;
        player.PickCommand(menu_ids::kStatus);
        if (!label.isEmpty()) player.PickLabel(label);
        // Only an OwnerDrawMenu is passed on, so the Menu key's own pop-up is left out if it is of
        // another kind, and the cast in the callback below is valid.
        player.LookAtMenus([&](QMenu* menu) {
          if (qobject_cast<OwnerDrawMenu*>(menu) && look) look(menu);
        });
        QTest::mouseClick(window->menu_bar()->left_key(), Qt::LeftButton);
        // The player has to outlive the menus it is answering, so the function waits here until
        // none is open.
        ProcessEventsUntil([] { return ModalPlayer::Idle(); });
      };
      for (size_t i = 0; i < std::size(rows); ++i) {
        const Row& row = rows[i];
        // The first row picks nothing, which leaves the status from signing in to be looked at.
        if (*row.chosen) run_status(QString::fromUtf8(row.chosen), {});
        in_force[i] = ProcessEventsUntil([&] {
          const buzz::Status own = account->GetStatus();
          // The last two rows share SHOW_ONLINE, so between them only the text shows that the new
          // choice has arrived. The first row has no chosen text and compares the show value
          // alone.
          return own.show == row.show && (!*row.chosen || own.status == std::string(row.chosen));
        });
        // The second opening only looks: with an empty label nothing is picked, so the status
        // stays as it was.
        run_status(QString(), [&](QMenu* menu) {
          for (QAction* item : static_cast<OwnerDrawMenu*>(menu)->Items()) {
            // Collects every checked item, so two marks at once fail the comparison just as a
            // missing one does.
            if (item->isChecked()) marked[i].push_back(OwnerDrawMenu::LabelOf(item).toStdString());
          }
          if (menu->activeAction()) {
            cursor[i] = OwnerDrawMenu::LabelOf(menu->activeAction()).toStdString();
          }
          // Saving doesn't create directories, so the folder is made first. mkpath() also succeeds
          // when it is already there.
          QDir(QString::fromUtf8(testing_support::BuildDir()))
              .mkpath(QStringLiteral("screenshots"));
          // The label is part of the file name, so "Busy" gives status-popup-Busy.png and the
          // first row gives status-popup-signed-in.png.
          menu->grab().save(QString::fromStdString(
              testing_support::BuildPath(std::string("screenshots/status-popup-") +
                                         (*row.chosen ? row.chosen : "signed-in") + ".png")));
        });
      }
      window->OnCommand(menu_ids::kExit);
    });
    hub_->Run();
    // Checked after the run, so one failing row doesn't keep the others from being reported.
    for (size_t i = 0; i < std::size(rows); ++i) {
      SCOPED_TRACE(std::string("chosen: ") + (*rows[i].chosen ? rows[i].chosen : "(as signed in)"));
      EXPECT_TRUE(in_force[i]) << "the account shows the status";
      EXPECT_EQ(marked[i], (std::vector<std::string>{rows[i].marked})) << "items marked";
      EXPECT_EQ(cursor[i], rows[i].marked) << "the keyboard's item as the pop-up opens";
    }
  });
}
