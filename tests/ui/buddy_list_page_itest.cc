// The buddy-list page as a newcomer meets it, signed in to a real Prosody:
// typing into the search box filters the rows and highlights the match, the
// context menu opens on a right click and on a press held on a row and acts
// on that row, a buddy's own shared folder is marked on its row, and the
// first buddy is added to an empty list through the menu. Screenshots at
// 900 x 700 go into the build folder.
#include <QApplication>
#include <QContextMenuEvent>
#include <QDir>
#include <QImage>
#include <QPainter>
#include <QTest>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/buddy.h"
#include "app/jabber.h"
#include "app/main_app.h"
#include "tests/support/build_paths.h"
#include "tests/support/deadline.h"
#include "tests/support/screenshots.h"
#include "tests/support/script_peer.h"
#include "tests/ui/modal_player.h"
#include "tests/ui/xmpp_window_test_fixture.h"
#include "ui/add_buddy_dialog.h"
#include "ui/buddy_list_dialog.h"
#include "ui/buddy_list_tab_ctrl.h"
#include "ui/chat_dialog.h"
#include "ui/main_dialog.h"
#include "ui/menu_resources.h"

namespace {

using testing_support::ScriptPeer;

using testing_support::SaveShot;

class BuddyListPageItest : public XmppWindowTest {
 protected:
  // Alice's roster: items with names, no subscriptions (they list as
  // offline buddies all the same).
  void BuildRoster(const std::vector<std::pair<std::string, std::string>>& items) {
    ScriptPeer setup;
    StartPeer(&setup, "alice@localhost/setup");
    int id = 0;
    for (const auto& [jid, name] : items) {
      const std::string tag = "set-" + std::to_string(id++);
      setup.Send("<iq type='set' id='" + tag + "'><query xmlns='jabber:iq:roster'><item jid='" + jid +
                 "' name='" + name + "'/></query></iq>");
      ASSERT_TRUE(setup.WaitForLine("RECV <iq[^>]*id=\"" + tag + "\"")) << setup.Transcript();
    }
  }

  static std::vector<QString> Names(CBuddyListDialog* page) {
    std::vector<QString> names;
    for (int row = 0; row < page->buddy_list()->GetItemCount(); ++row) {
      CBuddy* buddy = page->BuddyOfRow(row);
      names.push_back(buddy ? buddy->GetDisplayName() : QStringLiteral("?"));
    }
    return names;
  }

  static int RowNamed(CBuddyListDialog* page, const QString& name) {
    for (int row = 0; row < page->buddy_list()->GetItemCount(); ++row) {
      CBuddy* buddy = page->BuddyOfRow(row);
      if (buddy && buddy->GetDisplayName() == name) return row;
    }
    return -1;
  }

  static QRect RowRect(CBuddyListDialog* page, int row) {
    return page->buddy_list()->visualItemRect(page->buddy_list()->topLevelItem(row));
  }

  // Pixels drawn in a strong colour (the highlight; the rows themselves are
  // black on white) in the name line of |row|: its upper half, right of the
  // status icon.
  static int HighlightedPixels(CBuddyListDialog* page, int row) {
    const QImage shot = page->buddy_list()->viewport()->grab().toImage();
    const QRect rect = RowRect(page, row);
    int count = 0;
    for (int y = rect.top(); y < rect.top() + rect.height() / 2; ++y) {
      for (int x = rect.left() + 20; x <= rect.right(); ++x) {
        const QColor pixel(shot.pixel(x, y));
        if (pixel.hsvSaturation() > 80 && pixel.value() > 60) ++count;
      }
    }
    return count;
  }

  static QAction* Find(QMenu* menu, int id) {
    for (QAction* action : menu->actions()) {
      if (action->menu()) {
        if (QAction* found = Find(action->menu(), id)) return found;
      } else if (!action->isSeparator() && action->data().toInt() == id) {
        return action;
      }
    }
    return nullptr;
  }
};

TEST_F(BuddyListPageItest, TypingFiltersTheRowsAndHighlightsTheMatch) {
  testing_support::RunWithDeadline([&] {
    BuildRoster({{"bob@localhost", "Bob Roberts"},
                 {"carol@localhost", "Carol"},
                 {"roberta@localhost", "roberta"},
                 {"dave@localhost", "Dave"}});
    StoreAccount();
    std::vector<QString> all, filtered, cleared, status_only;
    int highlighted = -1, plain = -1, max_length = -1;
    QString search_after_33;
    platform_ui::SetModalHook([&](platform_ui::DialogBase* shown) {
      auto* window = dynamic_cast<CMainDialog*>(shown);
      ASSERT_NE(window, nullptr);
      window->resize(900, 700);
      CBuddyListDialog* page = window->tab_strip()->buddy_list_page();
      ASSERT_TRUE(ProcessEventsUntil([&] { return page->buddy_list()->GetItemCount() == 4; }));
      all = Names(page);
      QLineEdit* search = page->search_box();
      search->setFocus();
      // Typed as the user types, a letter at a time.
      QTest::keyClicks(search, QStringLiteral("rOB"));
      QCoreApplication::processEvents();
      filtered = Names(page);
      highlighted = HighlightedPixels(page, 0);
      SaveShot(window, QStringLiteral("buddy-list-filtering.png"));

      // Only a status text matches "Offline": nothing is listed.
      search->clear();
      QTest::keyClicks(search, QStringLiteral("offline"));
      status_only = Names(page);

      // The 33rd character cannot be typed.
      search->clear();
      QTest::keyClicks(search, QString(40, QLatin1Char('x')));
      search_after_33 = search->text();
      max_length = search->maxLength();

      // Emptied, every row is back and nothing is highlighted.
      search->clear();
      QCoreApplication::processEvents();
      cleared = Names(page);
      plain = HighlightedPixels(page, RowNamed(page, QStringLiteral("Bob Roberts")));
      window->OnCommand(menu_ids::kExit);
    });
    hub_->Run();
    EXPECT_EQ(all.size(), 4u);
    EXPECT_EQ(filtered, (std::vector<QString>{QStringLiteral("Bob Roberts"), QStringLiteral("roberta")}));
    EXPECT_GT(highlighted, 10) << "the match is drawn in the highlight colour";
    EXPECT_TRUE(status_only.empty());
    EXPECT_EQ(max_length, 32);
    EXPECT_EQ(search_after_33, QString(32, QLatin1Char('x')));
    EXPECT_EQ(cleared.size(), 4u);
    EXPECT_EQ(plain, 0);
  });
}

TEST_F(BuddyListPageItest, TheContextMenuOpensOnARightClickAndAHeldPressAndActsOnThatRow) {
  testing_support::RunWithDeadline([&] {
    BuildRoster({{"bob@localhost", "Bob"}, {"carol@localhost", "Carol"}});
    StoreAccount();
    std::vector<int> ids;
    bool info_enabled = false, add_enabled = false, held_open = false, marked = false;
    std::vector<QString> info_boxes;
    platform_ui::SetModalHook([&](platform_ui::DialogBase* shown) {
      auto* window = dynamic_cast<CMainDialog*>(shown);
      ASSERT_NE(window, nullptr);
      window->resize(900, 700);
      window->activateWindow();
      CBuddyListDialog* page = window->tab_strip()->buddy_list_page();
      ASSERT_TRUE(ProcessEventsUntil([&] { return page->buddy_list()->GetItemCount() == 2; }));
      QWidget* viewport = page->buddy_list()->viewport();

      // A right click on carol's row.
      const int carol = RowNamed(page, QStringLiteral("Carol"));
      const QPoint at = RowRect(page, carol).center();
      QContextMenuEvent right_click(QContextMenuEvent::Mouse, at, viewport->mapToGlobal(at));
      QApplication::sendEvent(viewport, &right_click);
      ASSERT_TRUE(ProcessEventsUntil([&] { return page->context_menu() && page->context_menu()->isVisible(); }));
      QMenu* menu = page->context_menu();
      for (QAction* action : menu->actions()) {
        if (!action->isSeparator()) ids.push_back(action->data().toInt());
      }
      info_enabled = Find(menu, menu_ids::kBuddyInfo)->isEnabled();
      add_enabled = Find(menu, menu_ids::kAddBuddy)->isEnabled();
      {
        // The pop-up is a window of its own: drawn into the main window's
        // picture where it shows.
        QImage shot = window->grab().toImage();
        QPainter painter(&shot);
        painter.drawPixmap(window->mapFromGlobal(menu->pos()), menu->grab());
        painter.end();
        QDir(QString::fromUtf8(testing_support::BuildDir())).mkpath(QStringLiteral("screenshots"));
        shot.save(QString::fromStdString(
            testing_support::BuildPath("screenshots/buddy-list-context-menu.png")));
      }
      // The focus moves on while the menu is up; the command still acts on
      // carol's row.
      page->search_box()->setFocus();
      messages_.clear();
      Find(menu, menu_ids::kBuddyInfo)->trigger();
      info_boxes = messages_;
      menu->close();

      // A press held on bob's row opens the menu without a release.
      const int bob = RowNamed(page, QStringLiteral("Bob"));
      QTest::mousePress(viewport, Qt::LeftButton, Qt::NoModifier, RowRect(page, bob).center());
      held_open = ProcessEventsUntil([&] { return page->context_menu() && page->context_menu()->isVisible(); });
      if (page->context_menu()) page->context_menu()->close();
      QTest::mouseRelease(viewport, Qt::LeftButton, Qt::NoModifier, RowRect(page, bob).center());

      // A folder of bob's own is marked on his row.
      CBuddy* bob_buddy = page->BuddyOfRow(bob);
      const QImage before = viewport->grab().toImage().copy(RowRect(page, bob));
      bob_buddy->SetSharedFolder(QDir::tempPath());
      viewport->update();
      QCoreApplication::processEvents();
      const QImage after = viewport->grab().toImage().copy(RowRect(page, bob));
      marked = before != after;
      bob_buddy->SetSharedFolder(QString());
      window->OnCommand(menu_ids::kExit);
    });
    hub_->Run();
    EXPECT_EQ(ids, (std::vector<int>{menu_ids::kChat, menu_ids::kCall, menu_ids::kHangup, menu_ids::kBuddyInfo,
                                     menu_ids::kSendFiles, menu_ids::kSendPicture, menu_ids::kEnableFileShare,
                                     menu_ids::kRemoveBuddy, menu_ids::kRenameBuddy, menu_ids::kAddBuddy}));
    EXPECT_TRUE(info_enabled);
    EXPECT_TRUE(add_enabled);
    ASSERT_EQ(info_boxes.size(), 1u);
    EXPECT_TRUE(info_boxes[0].startsWith(QStringLiteral("Name: Carol\n\nId: carol@localhost"))) << info_boxes[0].toStdString();
    EXPECT_TRUE(held_open);
    EXPECT_TRUE(marked);
  });
}

TEST_F(BuddyListPageItest, TheFirstBuddyIsAddedToAnEmptyListFromTheMenu) {
  testing_support::RunWithDeadline([&] {
    StoreAccount();
    bool options_enabled = false, add_enabled = false, info_enabled = true, listed = false;
    int adds = 0;
    bool second_stays_open = false;
    std::vector<QString> said_to_second;
    platform_ui::SetModalHook([&](platform_ui::DialogBase* shown) {
      if (auto* add = dynamic_cast<CAddBuddyDialog*>(shown)) {
        ++adds;
        add->id_field()->setFocus();
        // The second time bob is in the list already: a bare name is his.
        QTest::keyClicks(add->id_field(),
                         adds == 1 ? QStringLiteral("bob@localhost") : QStringLiteral("bob"));
        QTest::keyClick(add->id_field(), Qt::Key_Return);
        if (adds == 2) {
          second_stays_open = !add->ended();
          QTest::keyClick(add->id_field(), Qt::Key_Escape);
        }
        return;
      }
      auto* window = dynamic_cast<CMainDialog*>(shown);
      ASSERT_NE(window, nullptr);
      window->resize(900, 700);
      CJabber* account = hub_->GetFirstAccount();
      ASSERT_TRUE(ProcessEventsUntil([&] { return account->GetState() == 3; })) << "signed in";
      CBuddyListDialog* page = window->tab_strip()->buddy_list_page();
      EXPECT_EQ(page->buddy_list()->GetItemCount(), 0);
      std::unique_ptr<QMenu> menu = window->menu_bar()->BuildPopup(0);
      QAction* options = nullptr;
      for (QAction* action : menu->actions()) {
        if (action->text() == QStringLiteral("Buddy Options")) options = action;
      }
      ASSERT_NE(options, nullptr);
      options_enabled = options->isEnabled();
      QAction* add = Find(menu.get(), menu_ids::kAddBuddy);
      add_enabled = add->isEnabled();
      info_enabled = Find(menu.get(), menu_ids::kBuddyInfo)->isEnabled();
      menu.reset();
      // Picked the way a person picks it: the soft key, its menu, the item.
      {
        ModalPlayer player;
        player.PickCommand(menu_ids::kAddBuddy);
        QTest::mouseClick(window->menu_bar()->left_key(), Qt::LeftButton);
      }
      listed = ProcessEventsUntil([&] { return RowNamed(page, QStringLiteral("bob")) >= 0; });
      SaveShot(window, QStringLiteral("buddy-list-first-buddy.png"));
      // Adding him again is no silent no-op: the user is told he is there.
      messages_.clear();
      ModalPlayer again;
      again.PickCommand(menu_ids::kAddBuddy);
      QTest::mouseClick(window->menu_bar()->left_key(), Qt::LeftButton);
      ProcessEventsUntil([] { return ModalPlayer::Idle(); });
      said_to_second = messages_;
      window->OnCommand(menu_ids::kExit);
    });
    hub_->Run();
    EXPECT_TRUE(options_enabled);
    EXPECT_TRUE(add_enabled);
    EXPECT_FALSE(info_enabled);
    EXPECT_TRUE(listed);
    EXPECT_EQ(adds, 2);
    EXPECT_EQ(said_to_second,
              std::vector<QString>{QStringLiteral("bob@localhost is already in your buddy list.")});
    EXPECT_TRUE(second_stays_open);
  });
}

// A roster larger than what the account hands over per record, as
// Prosody keeps it: every contact gets one row, in order, and one added
// afterwards (a roster push, one item) takes its place among them.
TEST_F(BuddyListPageItest, ALargeRosterIsListedWholeAndInOrder) {
  testing_support::RunWithDeadline([&] {
    constexpr int kContacts = 450;
    {
      const std::string folder = server_.data_dir() + "/localhost/roster";
      std::filesystem::create_directories(folder);
      std::ofstream out(folder + "/alice.dat", std::ios::trunc);
      out << "return {\n\t[false] = {\n\t\t[\"version\"] = 1;\n\t};\n";
      for (int i = 0; i < kContacts; ++i) {
        out << "\t[\"c" << i << "@localhost\"] = {\n\t\t[\"subscription\"] = \"none\";\n"
            << "\t\t[\"groups\"] = {};\n\t\t[\"name\"] = \"Contact " << i << "\";\n\t};\n";
      }
      out << "};\n";
      ASSERT_TRUE(out.flush());
    }
    StoreAccount();
    std::vector<QString> names, after_push;
    platform_ui::SetModalHook([&](platform_ui::DialogBase* shown) {
      auto* window = dynamic_cast<CMainDialog*>(shown);
      ASSERT_NE(window, nullptr);
      CBuddyListDialog* page = window->tab_strip()->buddy_list_page();
      ASSERT_TRUE(ProcessEventsUntil([&] {
        return page->buddy_list()->GetItemCount() == kContacts;
      })) << page->buddy_list()->GetItemCount()
          << " rows";
      names = Names(page);
      hub_->GetFirstAccount()->AddBuddy("bob@localhost");
      ASSERT_TRUE(
          ProcessEventsUntil([&] { return page->buddy_list()->GetItemCount() == kContacts + 1; }));
      after_push = Names(page);
      window->OnCommand(menu_ids::kExit);
    });
    hub_->Run();
    std::vector<QString> want;
    for (int i = 0; i < kContacts; ++i) want.push_back(QStringLiteral("Contact %1").arg(i));
    auto by_name = [](const QString& a, const QString& b) {
      return a.compare(b, Qt::CaseInsensitive) < 0;
    };
    std::sort(want.begin(), want.end(), by_name);
    EXPECT_EQ(names, want);
    want.insert(std::lower_bound(want.begin(), want.end(), QStringLiteral("bob"), by_name),
                QStringLiteral("bob"));
    EXPECT_EQ(after_push, want);
  });
}

}  // namespace
