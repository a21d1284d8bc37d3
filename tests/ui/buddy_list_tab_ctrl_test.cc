// The main window's tab strip: single-session and multi-session tabs, the
// tab a new line raises, closing tabs and the close mark.
#include "ui/buddy_list_tab_ctrl.h"

#include <QTest>

#include "app/buddy.h"
#include "app/buddy_collection.h"
#include "platform/ui/text_measurer.h"
#include "tests/ui/window_test_fixture.h"
#include "ui/buddy_list_dialog.h"
#include "ui/chat_dialog.h"
#include "ui/main_dialog.h"

namespace {

// Each windowed test starts from a shown main window and four buddies registered in the hub, then
// drives the tab strip through the window's ShowTab, the strip's own methods or simulated clicks
// and keys. Checks read back the tab count, the selection, the buddy behind each tab and which
// page is visible. Tab 0 is the buddy list, so conversations start at tab 1. The tests use one
// chat tab unless they first switch the hub to multiple tabs. Title shortening is checked
// separately, without a window.
class TabStripTest : public WindowTest {
 protected:
  // The base set-up runs first because the window is built from the hub's services. The
  // fixed-width measurer goes in before initialization and display, so tab geometry does not
  // depend on the machine's fonts.
  void SetUp() override {
    WindowTest::SetUp();
    window_ = std::make_unique<CMainDialog>(hub_->services());
    window_->SetTextMeasurer(std::make_unique<platform_ui::FixedWidthTextMeasurer>(6, 13));
    window_->resize(240, 320);
    window_->EnsureInitialized();
    window_->show();
    tabs_ = window_->tab_strip();
    for (const char* name : {"ann", "ben", "cat", "dan"}) {
      // The windows find buddies through the hub's collection.
      buddies_.push_back(hub_->GetBuddyCollection()->AddBuddy(std::make_unique<CBuddy>(
          hub_.get(), buzz::Jid(std::string(name) + "@example.org"), name, nullptr)));
    }
  }

  // The window goes before the base tear-down because it was built on the hub's services. Clearing
  // the vector drops only pointers, and tabs_ must not be used once the window is reset.
  void TearDown() override {
    window_.reset();
    buddies_.clear();
    WindowTest::TearDown();
  }

  // Indexes follow the set-up order: 0 ann, 1 ben, 2 cat, 3 dan. There is no range check.
  CBuddy* buddy(int i) { return buddies_[static_cast<size_t>(i)]; }
  CBuddy* TabBuddy(int tab) { return tabs_->BuddyOfTab(tab); }

  std::unique_ptr<CMainDialog> window_;
  CBuddyListTabCtrl* tabs_ = nullptr;
  // Not owners: each buddy was handed to the hub's collection as a unique_ptr, and these are the
  // pointers it returned.
  std::vector<CBuddy*> buddies_;
};

TEST_F(TabStripTest, SingleSessionModeKeepsOneChatTabThatFollowsTheBuddy) {
  window_->ShowTab(1, buddy(0));
  ASSERT_EQ(tabs_->GetItemCount(), 2);
  ASSERT_NE(tabs_->chat_page(), nullptr);
  EXPECT_EQ(tabs_->GetCurSel(), 1);
  EXPECT_EQ(tabs_->chat_page()->GetBuddy(), buddy(0));
  EXPECT_TRUE(tabs_->chat_page()->isVisible());
  EXPECT_FALSE(tabs_->buddy_list_page()->isVisible());
  EXPECT_EQ(window_->menu_bar()->menu_id(), 10000);
  // Only the selected tab carries text.
  EXPECT_TRUE(tabs_->GetItem(0).text.isEmpty());
  EXPECT_TRUE(tabs_->GetItem(1).text.startsWith(QStringLiteral("ann")));

  // A second buddy reuses the open chat tab, so the count stays at 2 and only the page's buddy
  // changes.
  window_->ShowTab(1, buddy(1));
  EXPECT_EQ(tabs_->GetItemCount(), 2);
  EXPECT_EQ(tabs_->chat_page()->GetBuddy(), buddy(1));

  window_->ShowTab(0, nullptr);
  EXPECT_EQ(tabs_->GetCurSel(), 0);
  EXPECT_EQ(tabs_->GetItem(0).text, QStringLiteral("Offline"));
  EXPECT_TRUE(tabs_->GetItem(1).text.isEmpty());
  // Without text, the unselected chat tab still needs an image to be recognizable.
  EXPECT_GE(tabs_->GetItem(1).image, 0);
  EXPECT_EQ(window_->menu_bar()->menu_id(), 132);

  tabs_->CloseChatTabs();
  EXPECT_EQ(tabs_->GetItemCount(), 1);
  EXPECT_EQ(tabs_->chat_page(), nullptr);
}

TEST_F(TabStripTest, MultiSessionModeRaisesTheTabOfANewLineNextToTheSelectedOne) {
  hub_->SetMultipleTabs(true);
  for (int i = 0; i < 3; ++i) window_->ShowTab(1, buddy(i));
  // Each new session's tab goes to index 1: cat, ben, ann.
  ASSERT_EQ(tabs_->GetItemCount(), 4);
  EXPECT_EQ(TabBuddy(1), buddy(2));
  EXPECT_EQ(TabBuddy(2), buddy(1));
  EXPECT_EQ(TabBuddy(3), buddy(0));
  EXPECT_EQ(tabs_->GetCurSel(), 1);

  // Showing the buddy already shown changes nothing.
  window_->ShowTab(1, buddy(2));
  EXPECT_EQ(tabs_->GetItemCount(), 4);

  // The selected tab is 1 (cat), so ann moves from 3 to 2 and pushes ben to 3. The line marks ann
  // unread without taking the selection from cat.
  tabs_->RaiseSessionTab(buddy(0));
  EXPECT_EQ(TabBuddy(2), buddy(0));
  EXPECT_EQ(TabBuddy(3), buddy(1));
  EXPECT_TRUE(buddy(0)->IsUnread());
  EXPECT_EQ(tabs_->GetCurSel(), 1);

  // A tab left of the selected one: the selection shifts with the removal.
  tabs_->SetCurSel(3);  // ben
  // Removing cat from tab 1 shifts ann to 1 and ben to 2, then cat goes in at 3, right of ben. The
  // selection index drops from 3 to 2 so that ben stays selected.
  tabs_->RaiseSessionTab(buddy(2));
  EXPECT_EQ(tabs_->GetCurSel(), 2);
  EXPECT_EQ(TabBuddy(2), buddy(1));
  EXPECT_EQ(TabBuddy(3), buddy(2));

  // The selected buddy's tab keeps its place; a buddy without a tab gets none.
  tabs_->RaiseSessionTab(buddy(1));
  EXPECT_EQ(TabBuddy(2), buddy(1));
  tabs_->RaiseSessionTab(buddy(3));
  EXPECT_EQ(tabs_->FindSessionTab(buddy(3)), -1);
  EXPECT_EQ(tabs_->GetItemCount(), 4);

  tabs_->CloseChatTabs();
  EXPECT_EQ(tabs_->GetItemCount(), 1);
  EXPECT_EQ(tabs_->chat_page(), nullptr);
}

TEST_F(TabStripTest, TappingTheCloseMarkClosesTheSessionTappingTheTabOnlySelects) {
  window_->ShowTab(1, buddy(0));
  window_->ShowTab(0, nullptr);
  ASSERT_EQ(tabs_->GetItemCount(), 2);
  // Tapping the chat tab's icon selects it.
  QRect chat_tab = tabs_->GetItemRect(1);
  // The click lands near the left edge, on the icon. The rectangle was read while the tab was
  // unselected and had no text.
  QTest::mouseClick(tabs_->strip(), Qt::LeftButton, {}, QPoint(chat_tab.left() + 14, chat_tab.center().y()));
  EXPECT_EQ(tabs_->GetCurSel(), 1);
  EXPECT_TRUE(tabs_->chat_page()->isVisible());

  // Asked for only after the chat tab is selected, and compared with a freshly read tab rectangle,
  // since selection gives the tab text and may change its size.
  QRect mark = tabs_->CloseMarkRect();
  ASSERT_FALSE(mark.isEmpty());
  EXPECT_TRUE(tabs_->GetItemRect(1).contains(mark));
  QTest::mouseClick(tabs_->strip(), Qt::LeftButton, {}, mark.center());
  EXPECT_EQ(tabs_->GetItemCount(), 1);
  // Closing the selected conversation falls back to the buddy list at tab 0.
  EXPECT_EQ(tabs_->GetCurSel(), 0);
  EXPECT_TRUE(tabs_->buddy_list_page()->isVisible());
}

TEST_F(TabStripTest, TalkAndEndKeysAnswerWithTheirBoxes) {
  QTest::keyClick(tabs_->strip(), Qt::Key_F3);
  QTest::keyClick(tabs_->strip(), Qt::Key_F4);
  // Both keys go to the strip itself, and the boxes must be recorded in the order the keys were
  // pressed.
  ASSERT_EQ(messages_.size(), 2u);
  EXPECT_EQ(messages_[0], QStringLiteral("CALL"));
  EXPECT_EQ(messages_[1], QStringLiteral("END CALL"));
}

TEST(TabTitleTest, ALongTitleIsCutWithoutSplittingACharacterOutsideTheBmp) {
  const QString emoji = QString::fromUtf8("\xF0\x9F\x98\x80");  // two UTF-16 units
  const QString a126(126, QLatin1Char('a'));
  struct Case {
    QString title;
    QString shown;
  };
  // Blanks at the ends are trimmed and at most 127 UTF-16 units are kept. 126 letters plus "bc"
  // make 128, so only "c" goes. 126 letters plus the pair also reach 128, which leaves 126 once
  // the whole pair is dropped. 125 letters plus the pair fit exactly, and only "x" is lost.
  const Case cases[] = {
      {QStringLiteral("  bob  "), QStringLiteral("bob")},
      {a126 + QStringLiteral("bc"), a126 + QStringLiteral("b")},
      // The pair would straddle the cut: it goes whole.
      {a126 + emoji + QStringLiteral("x"), a126},
      {a126.left(125) + emoji + QStringLiteral("x"), a126.left(125) + emoji},
  };
  for (const Case& c : cases) EXPECT_EQ(CBuddyListTabCtrl::ShownTitle(c.title), c.shown) << c.title.size();
}

}  // namespace
