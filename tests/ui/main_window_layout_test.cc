// The main window's pages at desktop sizes: the chat page fills the window
// as the buddy list does, in every orientation and size, with the entry box
// at the bottom and the conversation above it; pop-up lists open above the
// soft key that opened them without covering it.
#include <QDir>
#include <QPlainTextEdit>
#include <QTest>

#include <memory>
#include <string>
#include <vector>

#include "app/buddy.h"
#include "app/buddy_collection.h"
#include "platform/ui/text_measurer.h"
#include "tests/support/build_paths.h"
#include "tests/ui/window_test_fixture.h"
#include "ui/buddy_list_dialog.h"
#include "ui/buddy_list_tab_ctrl.h"
#include "ui/chat_dialog.h"
#include "ui/main_dialog.h"
#include "ui/multiline_list.h"
#include "ui/owner_draw_menu.h"

namespace {

// Lays out the real main window and measures it. Each test builds a window on the fixture's hub,
// shows it, adds buddies with messages and opens a chat. One test then resizes the window and
// compares widget rectangles, while the other catches the pop-up lists through a run hook and
// compares where they would open with the soft key bar. The window must be initialised before its
// pages are used, and it is destroyed before the base fixture's teardown because it uses the hub's
// services.
class MainWindowLayoutTest : public WindowTest {
 protected:
  void TearDown() override {
    window_.reset();
    WindowTest::TearDown();
  }

  std::unique_ptr<CMainDialog> window_;
};

TEST_F(MainWindowLayoutTest, TheChatPageFillsTheWindowLikeTheBuddyListAtEverySize) {
  window_ = std::make_unique<CMainDialog>(hub_->services());
  window_->resize(240, 320);
  window_->EnsureInitialized();
  window_->show();
  CBuddyListDialog* list_page = window_->tab_strip()->buddy_list_page();
  CBuddy* bob = hub_->GetBuddyCollection()->AddBuddy(
      std::make_unique<CBuddy>(hub_.get(), buzz::Jid("bob@example.org"), "bob", nullptr));
  const buzz::Jid from("bob@example.org/home");
  bob->AddChatMessage(QStringLiteral("Hello, are you there? The meeting moved to three."), &from, true, false,
                      false);
  list_page->UpdateBuddyRow(bob, true);
  window_->OpenChatForUser(bob);
  CChatDialog* chat = window_->tab_strip()->chat_page();
  ASSERT_NE(chat, nullptr);
  // Portrait, landscape and square shapes, small and large, run through one window, so each layout
  // has to follow from the one before it.
  for (const QSize size : {QSize(240, 320), QSize(320, 240), QSize(240, 240), QSize(900, 700), QSize(1280, 480),
                           QSize(600, 1000)}) {
    SCOPED_TRACE(std::to_string(size.width()) + "x" + std::to_string(size.height()));
    window_->resize(size);
    // Lets pending resize and layout events run; the rectangles read below could otherwise belong
    // to the previous size.
    QCoreApplication::processEvents();
    const QRect page = chat->geometry();
    // Where the buddy list sits, the chat page sits.
    EXPECT_EQ(page, list_page->geometry());
    const QRect strip = window_->tab_strip()->geometry();
    EXPECT_GE(page.width(), strip.width() - 8);
    const QRect entry = chat->entry_field()->geometry();
    const QRect messages = chat->message_list()->geometry();
    // The entry box and the conversation take the page's width and height.
    EXPECT_GE(entry.width(), page.width() - 8);
    EXPECT_GE(messages.width(), page.width() - 8);
    // QRect::bottom() is top + height - 1, so an entry box flush with a 300-pixel page has bottom
    // 299 and gives 1 here.
    EXPECT_LE(page.height() - entry.bottom(), 8);
    EXPECT_LE(messages.top(), 8);
    // Touching widgets give 1 for the same reason, so the limit of 4 allows three free pixels
    // between them.
    EXPECT_LE(entry.top() - messages.bottom(), 4);
    if (size == QSize(900, 700)) {
      // QPixmap::save does not create folders, so the folder has to exist first.
      QDir(QString::fromUtf8(testing_support::BuildDir())).mkpath(QStringLiteral("screenshots"));
      window_->grab().save(
          QString::fromStdString(testing_support::BuildPath("screenshots/chat-page-900x700.png")));
    }
  }
}

TEST_F(MainWindowLayoutTest, PopUpListsOpenAboveTheSoftKeysWithoutCoveringThem) {
  window_ = std::make_unique<CMainDialog>(hub_->services());
  window_->resize(900, 700);
  window_->EnsureInitialized();
  window_->show();
  for (int i = 0; i < 12; ++i) {
    CBuddy* buddy = hub_->GetBuddyCollection()->AddBuddy(std::make_unique<CBuddy>(
        hub_.get(), buzz::Jid("b" + std::to_string(i) + "@example.org"), "b" + std::to_string(i), nullptr));
    const buzz::Jid from("b" + std::to_string(i) + "@example.org/home");
    buddy->AddChatMessage(QStringLiteral("hi"), &from, true, false, false);
  }
  window_->OpenChatForUser(hub_->GetBuddyCollection()->GetList().front().get());
  struct Shown {
    QPoint at;
    QSize size;
  };
  std::vector<Shown> shown;
  // Stands in for running the menu: it notes the place and the wanted size, and returns null as if
  // nothing was picked, so the test does not wait for a click.
  OwnerDrawMenu::SetRunHook([&](OwnerDrawMenu* menu, const QPoint& at) -> QAction* {
    shown.push_back({at, menu->sizeHint()});
    return nullptr;
  });
  window_->ShowSessionsMenu();
  window_->ShowMessagesMenu();
  // The hook refers to the local vector, so it is removed before that goes out of scope.
  OwnerDrawMenu::SetRunHook(nullptr);
  // Without this count, a list that never opened would pass the loop below unnoticed.
  ASSERT_EQ(shown.size(), 2u);
  const int keys_top = window_->menu_bar()->mapToGlobal(QPoint(0, 0)).y();
  for (const Shown& menu : shown) {
    // All values are screen coordinates: with the keys at y 800, a list 200 high may start at 600
    // at the lowest.
    EXPECT_LE(menu.at.y() + menu.size.height(), keys_top);
    EXPECT_GE(menu.at.y(), window_->mapToGlobal(QPoint(0, 0)).y());
  }
}

}  // namespace
