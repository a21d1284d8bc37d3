// The chat page and its parts, offscreen: the conversation view draws only
// what is in view and opens links through the shell and the phone helper,
// the emoticon picker inserts its text, the colour picker and its button,
// the notification rows and the arrow keys between the controls.
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QTest>

#include <memory>
#include <string>
#include <vector>

#include "app/buddy.h"
#include "app/buddy_collection.h"
#include "app/chat_appearance.h"
#include "app/message.h"
#include "app/notification_info.h"
#include "app/registry_settings.h"
#include "platform/ui/shell.h"
#include "platform/ui/text_measurer.h"
#include "platform/ui/virtual_keys.h"
#include "tests/support/build_paths.h"
#include "tests/support/qt_events.h"
#include "tests/support/screenshots.h"
#include "tests/support/wait_until.h"
#include "tests/ui/window_test_fixture.h"
#include "ui/buddy_list_tab_ctrl.h"
#include "ui/chat_dialog.h"
#include "ui/color_button.h"
#include "ui/color_palette_wnd.h"
#include "ui/emoticon_palette_wnd.h"
#include "ui/main_dialog.h"
#include "ui/menu_resources.h"
#include "ui/multiline_list.h"
#include "ui/phone_helper.h"

namespace {

using testing_support::ProcessEventsUntil;

using testing_support::SaveShot;

class ChatPageTest : public WindowTest {
 protected:
  void SetUp() override {
    WindowTest::SetUp();
    window_ = std::make_unique<CMainDialog>(hub_->services());
    window_->SetTextMeasurer(std::make_unique<platform_ui::FixedWidthTextMeasurer>(6, 13));
    window_->resize(240, 320);
    window_->EnsureInitialized();
    window_->show();
    for (const char* name : {"bob", "carol", "dan", "eve", "fay"}) {
      buddies_.push_back(hub_->GetBuddyCollection()->AddBuddy(std::make_unique<CBuddy>(
          hub_.get(), buzz::Jid(std::string(name) + "@example.org"), name, nullptr)));
    }
    platform_ui::SetShellHandler([this](platform_ui::ShellAction action, const QString& target) {
      shell_calls_.push_back({action, target});
      return true;
    });
    SetPhoneCallHandler([this](const std::wstring& number) {
      dialled_.push_back(number);
      return 0;
    });
  }

  void TearDown() override {
    platform_ui::SetShellHandler(nullptr);
    SetPhoneCallHandler(nullptr);
    window_.reset();
    buddies_.clear();
    WindowTest::TearDown();
  }

  CChatDialog* OpenChat(CBuddy* buddy) {
    window_->ShowTab(1, buddy);
    CChatDialog* chat = window_->tab_strip()->chat_page();
    EXPECT_NE(chat, nullptr);
    QApplication::processEvents();
    return chat;
  }

  // A received line with the buddy's width.
  static void Receive(CBuddy* buddy, const QString& text, int32_t kind = CMessage::kReceived) {
    buddy->AddMessage(std::make_unique<CStringMessage>(buddy, text, buddy->GetMessageWidth(), kind,
                                                       false, 0));
    buddy->SignalHistoryChanged();
  }

  struct ShellCall {
    platform_ui::ShellAction action;
    QString target;
  };

  std::unique_ptr<CMainDialog> window_;
  std::vector<CBuddy*> buddies_;
  std::vector<ShellCall> shell_calls_;
  std::vector<std::wstring> dialled_;
};

TEST_F(ChatPageTest, TheListDrawsOnlyWhatIsInViewOfHugeMessages) {
  CBuddy* bob = buddies_[0];
  CChatDialog* chat = OpenChat(bob);
  CMultilineList* list = chat->message_list();
  QString tall;
  for (int i = 0; i < 1000; ++i) tall += QStringLiteral("line %1\n").arg(i);
  Receive(bob, QStringLiteral("bob: see www.example.com/a,b"));
  Receive(bob, QStringLiteral("call 555-1234"));
  Receive(bob, tall);
  Receive(bob, QString(64 * 1024, QLatin1Char('x')));
  Receive(bob, QStringLiteral("last line :)"));
  ASSERT_EQ(list->ItemTexts().size(), 5u);

  const int line = ChatAppearance::Get().line_height;
  const int view = list->GetTextRect().height();
  // At most the lines that fit, plus a partial one at each end.
  const int most_lines = view / line + 2;
  auto paint = [&] {
    list->repaint();
    return std::make_pair(list->items_drawn(), list->lines_drawn());
  };

  // At the end: the tail of the 64 KiB message and the last line.
  EXPECT_TRUE(list->IsScrolledToEnd());
  auto [items, lines] = paint();
  EXPECT_LE(items, 2);
  EXPECT_GE(lines, 1);
  EXPECT_LE(lines, most_lines);

  // In the middle of the 1,000 lines.
  list->scroll_bar()->setValue(list->GetTotalHeight() / 4);
  std::tie(items, lines) = paint();
  EXPECT_EQ(items, 1);
  EXPECT_LE(lines, most_lines);
  EXPECT_GE(lines, view / line - 1);

  // At the top: the link, the number and the start of the long one.
  list->scroll_bar()->setValue(0);
  EXPECT_TRUE(list->IsScrolledToTop());
  std::tie(items, lines) = paint();
  EXPECT_EQ(items, 3);
  EXPECT_LE(lines, most_lines);

  // The keys still answer: Down scrolls (no link below the view's links
  // once they are passed), Up selects.
  list->setFocus();
  QTest::keyClick(list, Qt::Key_Down);
  EXPECT_TRUE(list->FindSelectedItem() != nullptr);
}

TEST_F(ChatPageTest, TheListScrollsByLinesAndKeepsTheNewestInView) {
  CBuddy* bob = buddies_[0];
  CChatDialog* chat = OpenChat(bob);
  CMultilineList* list = chat->message_list();
  const int line = ChatAppearance::Get().line_height;
  const int view = list->GetTextRect().height();

  // Items that fit: no scroll bar; Up at the top passes the key on.
  Receive(bob, QStringLiteral("one"));
  EXPECT_TRUE(list->scroll_bar()->isHidden());
  list->setFocus();
  QTest::keyClick(list, Qt::Key_Up);
  EXPECT_TRUE(window_->tab_strip()->strip()->hasFocus());

  // More than the view: the bar shows; a new item taller than the view
  // shows from its top.
  QString tall;
  for (int i = 0; i < 100; ++i) tall += QStringLiteral("row %1\n").arg(i);
  Receive(bob, QStringLiteral("www.first.example"));
  Receive(bob, tall);
  EXPECT_FALSE(list->scroll_bar()->isHidden());
  EXPECT_EQ(list->scroll_position(), list->GetTotalHeight() - bob->GetHistory().back()->height);

  // Line down stops exactly at the last pixel of the content.
  list->scroll_bar()->setValue(list->GetTotalHeight() - view - line / 2);
  list->ScrollLineDown();
  EXPECT_EQ(list->scroll_position(), list->GetTotalHeight() - view);
  EXPECT_TRUE(list->IsScrolledToEnd());
  list->ScrollLineUp();
  EXPECT_EQ(list->scroll_position(), list->GetTotalHeight() - view - line);

  // A link selected, then scrolled out of view: Enter clears it instead of
  // opening it.
  list->scroll_bar()->setValue(0);
  list->setFocus();
  QTest::keyClick(list, Qt::Key_Down);
  ASSERT_NE(list->FindSelectedItem(), nullptr);
  list->scroll_bar()->setValue(list->GetTotalHeight() - view);
  QTest::keyClick(list, Qt::Key_Return);
  EXPECT_EQ(list->FindSelectedItem(), nullptr);
  EXPECT_TRUE(shell_calls_.empty());
}

TEST_F(ChatPageTest, ActivatingALinkHandsTheShellOneAddressAndThePhoneHelperANumber) {
  CBuddy* bob = buddies_[0];
  CChatDialog* chat = OpenChat(bob);
  CMultilineList* list = chat->message_list();
  Receive(bob, QStringLiteral("see www.example.com/a,b"));
  Receive(bob, QStringLiteral("call 555-1234"));
  list->repaint();

  // A double tap on the address, 6 characters into it.
  const ChatAppearance& look = ChatAppearance::Get();
  const int x = 2 + CStringMessage::MeasureText(QStringLiteral("see www.ex"), 0, 10);
  QTest::mouseDClick(list, Qt::LeftButton, {}, QPoint(x, look.line_height / 2));
  ASSERT_TRUE(ProcessEventsUntil([&] { return !shell_calls_.empty(); }));
  ASSERT_EQ(shell_calls_.size(), 1u);
  EXPECT_EQ(shell_calls_[0].action, platform_ui::ShellAction::kOpenUrl);
  EXPECT_EQ(shell_calls_[0].target, QStringLiteral("http://www.example.com/a,b"));

  // With the keys: Down walks to the number, Enter dials it.
  list->setFocus();
  QTest::keyClick(list, Qt::Key_Down);
  QTest::keyClick(list, Qt::Key_Return);
  ASSERT_EQ(dialled_.size(), 1u);
  EXPECT_EQ(dialled_[0], L"555-1234");
  EXPECT_EQ(shell_calls_.size(), 1u);

  // A tap in the two-pixel margin selects nothing, even on a link that
  // starts the line.
  Receive(bob, QStringLiteral("www.start.example"));
  list->repaint();
  list->SelectAt(QPoint(4, 1));  // on "see": clears the selection
  EXPECT_EQ(list->FindSelectedItem(), nullptr);
  const int last_top = list->GetTotalHeight() - look.line_height - list->scroll_position();
  QTest::mouseClick(list, Qt::LeftButton, {}, QPoint(2, last_top + 2));
  EXPECT_EQ(list->FindSelectedItem(), nullptr);
  QTest::mouseClick(list, Qt::LeftButton, {}, QPoint(4, last_top + 2));
  EXPECT_NE(list->FindSelectedItem(), nullptr);
}

TEST_F(ChatPageTest, OnlyDiallableCharactersReachThePhoneHelper) {
  const std::pair<const char*, bool> cases[] = {
      {"555-1234", true},       {"+1 (555) 123.4567", true}, {"555-1234x", false},
      {"555;rm -rf", false},    {"", false},                 {"5551234\n", false},
  };
  for (const auto& [number, diallable] : cases) {
    dialled_.clear();
    EXPECT_EQ(DialPhoneNumber(QString::fromUtf8(number)), diallable) << number;
    EXPECT_EQ(dialled_.size(), diallable ? 1u : 0u) << number;
  }
}

TEST_F(ChatPageTest, TappingAnEmoticonCellInsertsItsTextInFrontOfTheSelection) {
  CChatDialog* chat = OpenChat(buddies_[0]);
  QPlainTextEdit* entry = chat->entry_field();
  entry->setPlainText(QStringLiteral("ab"));
  QTextCursor cursor = entry->textCursor();
  cursor.setPosition(1);
  cursor.setPosition(2, QTextCursor::KeepAnchor);
  entry->setTextCursor(cursor);

  // The main window's Emoticons command opens the picker.
  window_->OnCommand(menu_ids::kEmoticons);
  CFOPopupEmoticonPaletteWnd* picker = chat->emoticon_picker();
  ASSERT_NE(picker, nullptr);
  EXPECT_EQ(picker->size(), QSize(CChatDialog::kPickerWidth, CChatDialog::kPickerHeight));
  SaveShot(picker, "emoticon-picker.png");
  // The second image of the second row is number 5, "(H)".
  QTest::mouseClick(picker, Qt::LeftButton, {}, picker->CellRect(5).center());
  ASSERT_TRUE(ProcessEventsUntil([&] { return chat->emoticon_picker() == nullptr; }));
  EXPECT_EQ(entry->toPlainText(), QStringLiteral("a(H)b"));
  EXPECT_EQ(entry->textCursor().position(), 4);

  // The keys: Down from 9 wraps to 1, Right from the last cell to the
  // first, and Backspace closes with the current number.
  chat->ShowEmoticonPicker();
  picker = chat->emoticon_picker();
  ASSERT_NE(picker, nullptr);
  picker->TrackPointer(picker->CellRect(9).center());
  picker->KeyDown(platform_ui::VK_DOWN, false);
  EXPECT_EQ(picker->current_value(), 1u);
  picker->TrackPointer(picker->CellRect(11).center());
  picker->KeyDown(platform_ui::VK_RIGHT, false);
  EXPECT_EQ(picker->current_value(), 0u);
  picker->KeyDown(platform_ui::VK_LEFT, false);
  EXPECT_EQ(picker->current_value(), 0u);
  picker->KeyDown(platform_ui::VK_BACK, false);
  ASSERT_TRUE(ProcessEventsUntil([&] { return chat->emoticon_picker() == nullptr; }));
  EXPECT_EQ(entry->toPlainText(), QStringLiteral("a(H)b"));

  // A pre-defined message goes in at the caret; the caret ends at the end.
  cursor = entry->textCursor();
  cursor.setPosition(0);
  entry->setTextCursor(cursor);
  chat->InsertTextAtCaret(QStringLiteral("Hi "));
  EXPECT_EQ(entry->toPlainText(), QStringLiteral("Hi a(H)b"));
  EXPECT_EQ(entry->textCursor().position(), 8);
}

TEST_F(ChatPageTest, TheColourButtonFollowsThePicker) {
  QWidget page;
  page.resize(240, 200);
  auto* button = new CMyColorButton(0x123456, &page);
  button->setGeometry(10, 10, 40, 20);
  page.show();

  ASSERT_TRUE(button->OpenPalette());
  CFOPopupColorPaletteWnd* picker = button->picker();
  ASSERT_NE(picker, nullptr);
  EXPECT_TRUE(button->picker_open());
  EXPECT_EQ(picker->size(), QSize(190, 140));
  SaveShot(picker, "colour-picker.png");
  // Columns differ in width by at most one pixel.
  int narrow = 1000;
  int wide = 0;
  for (int c = 0; c < 8; ++c) {
    narrow = std::min(narrow, picker->CellRect(c).width());
    wide = std::max(wide, picker->CellRect(c).width());
  }
  EXPECT_LE(wide - narrow, 1);
  // An initial colour outside the table: the first arrow moves from cell 0.
  picker->KeyDown(platform_ui::VK_RIGHT, false);
  EXPECT_EQ(picker->current_value(), CFODropColorPaletteWnd::ColourOfCell(1));

  // Releasing over row 1, column 2 chooses it; the pop-up hides and the
  // button closes it, keeping the colour.
  QTest::mouseClick(picker, Qt::LeftButton, {}, picker->CellRect(10).center());
  ASSERT_TRUE(ProcessEventsUntil([&] { return !button->picker_open(); }));
  EXPECT_EQ(button->GetColor(), 0x80E0FFu);
  EXPECT_EQ(button->pressed(), 0);

  // A choice with lParam 100 recolours and keeps the picker open; the
  // cancel after it closes it and keeps the colour.
  button->OpenPalette();
  button->OnColorChosen(0x0000FF, CFODropColorPaletteWnd::kChoiceLparam);
  EXPECT_TRUE(button->picker_open());
  EXPECT_EQ(button->GetColor(), 0x0000FFu);
  button->OnColorCancelled();
  EXPECT_FALSE(button->picker_open());
  EXPECT_EQ(button->GetColor(), 0x0000FFu);
  // After the picker closed, a late choice changes nothing.
  button->OnColorChosen(0x00FF00, 0);
  EXPECT_EQ(button->GetColor(), 0x0000FFu);

  // Escape cancels with the current colour.
  button->OpenPalette();
  picker = button->picker();
  picker->KeyDown(platform_ui::VK_RIGHT, false);
  picker->KeyDown(platform_ui::VK_ESCAPE, false);
  ASSERT_TRUE(ProcessEventsUntil([&] { return !button->picker_open(); }));
  EXPECT_EQ(button->GetColor(), 0x0000FFu);
}

TEST_F(ChatPageTest, NotificationRowsTakeAtMostThreeRowsAndGiveTheRoomBack) {
  CChatDialog* chat = OpenChat(buddies_[0]);
  const QRect entry_before = chat->entry_field()->geometry();
  const QRect list_before = chat->message_list()->geometry();
  EXPECT_FALSE(chat->notification_list()->isVisible());
  std::vector<std::unique_ptr<NotificationInfoStruct>> entries;
  for (int i = 1; i <= 4; ++i) {
    Receive(buddies_[static_cast<size_t>(i)], QStringLiteral("hello"));
    entries.push_back(std::make_unique<NotificationInfoStruct>(0, buddies_[static_cast<size_t>(i)]));
    chat->UpdateNotificationRow(entries.back().get(), false);
  }
  platform_ui::ListCtrl* rows = chat->notification_list();
  EXPECT_EQ(rows->GetItemCount(), 4);
  EXPECT_TRUE(rows->isVisible());
  const int row_height = rows->visualItemRect(rows->topLevelItem(0)).height();
  EXPECT_LE(rows->height(), 3 * row_height + 2 * rows->frameWidth() + 8);
  EXPECT_GE(rows->height(), 3 * row_height);
  EXPECT_LT(chat->entry_field()->geometry().bottom(), rows->geometry().top());
  EXPECT_EQ(chat->entry_field()->height(), entry_before.height());
  EXPECT_LT(chat->message_list()->geometry().bottom(), chat->entry_field()->geometry().top());
  SaveShot(window_.get(), "chat-notifications.png");

  // Enter on a row opens it.
  NotificationInfoStruct* opened = nullptr;
  struct Catcher : sigslot::has_slots {
    NotificationInfoStruct** out;
    void On(NotificationInfoStruct* entry) { *out = entry; }
  } catcher;
  catcher.out = &opened;
  entries.back()->SignalActivated.connect(&catcher, &Catcher::On);
  chat->entry_field()->setFocus();
  QTest::keyClick(chat->entry_field(), Qt::Key_Down);
  EXPECT_TRUE(rows->hasFocus());
  EXPECT_EQ(rows->GetSelectionMark(), 0);
  QTest::keyClick(rows, Qt::Key_Return);
  EXPECT_EQ(opened, entries.back().get());

  for (auto& entry : entries) chat->UpdateNotificationRow(entry.get(), true);
  EXPECT_FALSE(rows->isVisible());
  EXPECT_EQ(chat->entry_field()->geometry(), entry_before);
  EXPECT_EQ(chat->message_list()->geometry(), list_before);
}

// The notice strip draws its row chosen only while it has the keyboard:
// once the keyboard leaves it, whichever way, no row is drawn chosen, as
// on the buddy list; back on it, the row is drawn again.
TEST_F(ChatPageTest, TheNoticeStripLetsItsRowGoWhenTheKeyboardLeaves) {
  struct Row {
    const char* name;
    Qt::Key key;
    Qt::KeyboardModifiers modifiers;
  };
  const Row rows[] = {{"Tab", Qt::Key_Tab, Qt::NoModifier},
                      {"Shift+Tab", Qt::Key_Backtab, Qt::ShiftModifier}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    CChatDialog* chat = OpenChat(buddies_[0]);
    Receive(buddies_[1], QStringLiteral("hello"));
    auto entry = std::make_unique<NotificationInfoStruct>(0, buddies_[1]);
    chat->UpdateNotificationRow(entry.get(), false);
    platform_ui::ListCtrl* strip = chat->notification_list();
    ASSERT_TRUE(strip->isVisible());
    window_->activateWindow();
    chat->entry_field()->setFocus();
    // Down at the end of the entry box goes to the strip, on its first row.
    QTest::keyClick(chat->entry_field(), Qt::Key_Down);
    ASSERT_TRUE(strip->hasFocus());
    EXPECT_EQ(strip->selectedItems().size(), 1) << "the row with the keyboard is drawn chosen";
    QTest::keyClick(strip, row.key, row.modifiers);
    QCoreApplication::processEvents();
    QWidget* focus = QApplication::focusWidget();
    ASSERT_NE(focus, strip) << row.name << " left the keyboard on the strip";
    SaveShot(window_.get(),
             (std::string("chat-notice-strip-left-by-") + row.name + ".png").c_str());
    EXPECT_TRUE(strip->selectedItems().empty())
        << "the strip still draws a row chosen with the keyboard on "
        << (focus ? focus->metaObject()->className() : "nothing");
    strip->setFocus(Qt::TabFocusReason);
    EXPECT_EQ(strip->selectedItems().size(), 1) << "back on the strip";
    chat->UpdateNotificationRow(entry.get(), true);
  }
}

TEST_F(ChatPageTest, OnlyNoticesOfOtherBuddiesShowOnThePage) {
  CBuddy* bob = buddies_[0];
  CBuddy* carol = buddies_[1];
  CChatDialog* chat = OpenChat(bob);
  Receive(carol, QStringLiteral("are you there?"));
  Receive(bob, QStringLiteral("hi"));
  hub_->services()->notifications->Add(carol, 0);
  hub_->services()->notifications->Add(bob, 0);
  // (This window is not the hub's own: the hub's rows are handed over here.)
  window_->UpdateChatNotificationRow(hub_->services()->notifications->Find(carol), false);
  window_->UpdateChatNotificationRow(hub_->services()->notifications->Find(bob), false);
  platform_ui::ListCtrl* rows = chat->notification_list();
  ASSERT_EQ(rows->GetItemCount(), 1);
  EXPECT_TRUE(rows->GetItemText(0, 0).startsWith(QStringLiteral("carol")));
  window_->UpdateChatNotificationRow(hub_->services()->notifications->Find(carol), true);
  EXPECT_EQ(rows->GetItemCount(), 0);
}

TEST_F(ChatPageTest, ALargerChatFontLaysTheConversationOutAgain) {
  CBuddy* bob = buddies_[0];
  CChatDialog* chat = OpenChat(bob);
  CMultilineList* list = chat->message_list();
  Receive(bob, QStringLiteral("hello there"));
  list->repaint();
  const int builds = list->back_buffer_builds();
  const int medium = ChatAppearance::Get().line_height;
  const int32_t height = bob->GetHistory().back()->height;

  hub_->SetChatFontSize(0);
  list->repaint();
  EXPECT_GT(ChatAppearance::Get().line_height, medium);
  EXPECT_GT(bob->GetHistory().back()->height, height);
  // Same size, new font: the back buffer is made anew.
  EXPECT_EQ(list->back_buffer_builds(), builds + 1);
  int32_t stored = -1;
  hub_->GetRegistrySettings()->GetSelectFont(&stored);
  EXPECT_EQ(stored, 0);

  hub_->SetChatFontSize(1);
  list->repaint();
  EXPECT_EQ(ChatAppearance::Get().line_height, medium);
}

TEST_F(ChatPageTest, ABuddyDeletedWhileShownLeavesThePageEmpty) {
  CBuddy* bob = buddies_[0];
  CChatDialog* chat = OpenChat(bob);
  Receive(bob, QStringLiteral("www.example.com and 555-1234 :)"));
  chat->message_list()->repaint();
  EXPECT_EQ(chat->message_list()->items_drawn(), 1);
  CBuddy* gone = bob;
  hub_->GetBuddyCollection()->RemoveBuddy(gone);
  buddies_.erase(buddies_.begin());
  EXPECT_EQ(chat->GetBuddy(), nullptr);
  chat->message_list()->repaint();
  EXPECT_EQ(chat->message_list()->items_drawn(), 0);
  // Keys and taps find nothing to select.
  chat->message_list()->setFocus();
  QTest::keyClick(chat->message_list(), Qt::Key_Down);
  QTest::mouseDClick(chat->message_list(), Qt::LeftButton, {}, QPoint(20, 5));
  EXPECT_TRUE(shell_calls_.empty());
  EXPECT_TRUE(dialled_.empty());
  QTest::keyClicks(chat->entry_field(), QStringLiteral("anyone?"));
  chat->SendEnteredText();
  EXPECT_TRUE(chat->entry_field()->toPlainText().isEmpty());
}

TEST_F(ChatPageTest, ArrowKeysMoveBetweenTheEntryTheListAndTheTabs) {
  CChatDialog* chat = OpenChat(buddies_[0]);
  QPlainTextEdit* entry = chat->entry_field();
  CMultilineList* list = chat->message_list();
  entry->setFocus();
  QTest::keyClick(entry, Qt::Key_Up);
  EXPECT_TRUE(list->hasFocus());
  QTest::keyClick(list, Qt::Key_Right);
  EXPECT_TRUE(entry->hasFocus());
  // With text, Up moves the caret first.
  QTest::keyClicks(entry, QStringLiteral("ab"));
  QTest::keyClick(entry, Qt::Key_Left);
  EXPECT_TRUE(entry->hasFocus());
  QTest::keyClick(entry, Qt::Key_Home);
  QTest::keyClick(entry, Qt::Key_Left);
  EXPECT_TRUE(list->hasFocus());
  // An empty list is at its top: Up goes on to the tab strip.
  QTest::keyClick(list, Qt::Key_Up);
  EXPECT_TRUE(window_->tab_strip()->strip()->hasFocus());
}

TEST_F(ChatPageTest, AConversationWithLinksAndEmoticons) {
  CBuddy* bob = buddies_[0];
  CChatDialog* chat = OpenChat(bob);
  Receive(bob, QStringLiteral("bob: Hi alice :) the notes are at www.example.com/notes,v2"));
  Receive(bob, QStringLiteral("alice: Thanks (H) I'll call you at 555-1234 :D"), CMessage::kSent);
  Receive(bob, QStringLiteral("Received at 9:41 PM on Monday"), CMessage::kStatus);
  Receive(bob, QStringLiteral("bob: or mail bob@example.org ;) :P"));
  Receive(bob, QString::fromUtf8("bob: caf\xC3\xA9 \xF0\x9F\x98\x80 https://quorvane.example/docs"));
  QTest::keyClicks(chat->entry_field(), QStringLiteral("See you :)"));
  chat->message_list()->repaint();
  SaveShot(window_.get(), "chat-conversation.png");
  EXPECT_EQ(chat->message_list()->items_drawn(), 5);

  // Landscape: the same conversation, laid out for the wider list.
  window_->resize(320, 240);
  QApplication::processEvents();
  chat->message_list()->repaint();
  SaveShot(window_.get(), "chat-conversation-landscape.png");
  EXPECT_TRUE(chat->message_list()->IsScrolledToEnd());
  EXPECT_EQ(bob->GetHistory().front()->message_width, chat->message_list()->GetTextWidth());
}

}  // namespace
