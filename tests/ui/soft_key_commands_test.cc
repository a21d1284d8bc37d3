// Every command of every page's soft keys, run the way a person runs it: a
// tap on the soft key, its menu, the item picked with the keyboard, and any
// question the command asks answered Yes, No and with Escape in turn. The
// program goes on after each (commands that close the page the menu
// belongs to among them), and the commands that move between pages leave
// the page they name.
#include <QApplication>
#include <QContextMenuEvent>
#include <QCursor>
#include <QDir>
#include <QMenu>
#include <QPlainTextEdit>
#include <QTest>
#include <QToolButton>
#include <QWindow>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "app/buddy.h"
#include "app/buddy_collection.h"
#include "app/chat_room.h"
#include "app/hub_notifications.h"
#include "app/notification_info.h"
#include "net/xmpp/status.h"
#include "platform/ui/text_measurer.h"
#include "tests/support/build_paths.h"
#include "tests/support/qt_events.h"
#include "tests/support/wait_until.h"
#include "tests/ui/modal_player.h"
#include "tests/ui/window_test_fixture.h"
#include "ui/buddy_list_dialog.h"
#include "ui/buddy_list_tab_ctrl.h"
#include "ui/chat_dialog.h"
#include "ui/main_dialog.h"
#include "ui/menu_resources.h"

namespace {

using platform_ui::MenuBarTemplate;
using platform_ui::MenuItem;
using Answer = ModalPlayer::Answer;

enum class Page { kBuddyList, kChat, kRoom, kBlank };

const char* PageName(Page page) {
  switch (page) {
    case Page::kBuddyList:
      return "buddy list";
    case Page::kChat:
      return "chat";
    case Page::kRoom:
      return "room";
    case Page::kBlank:
      return "blank page";
  }
  return "?";
}

const char* AnswerName(Answer answer) {
  switch (answer) {
    case Answer::kYes:
      return "Yes";
    case Answer::kNo:
      return "No";
    case Answer::kEscape:
      return "Escape";
  }
  return "?";
}

// A command as the menus reach it: on key |key|, either the key itself
// (|in_popup| false) or an item of its pop-up.
struct Reach {
  int key;
  int id;
  bool in_popup;
};

void Collect(std::span<const MenuItem> items, int key, std::vector<Reach>* out) {
  for (const MenuItem& item : items) {
    if (item.IsSeparator()) continue;
    if (item.IsPopup()) {
      Collect(item.popup, key, out);
    } else if (item.id != 0) {
      out->push_back({key, item.id, true});
    }
  }
}

std::vector<Reach> CommandsOf(const MenuBarTemplate& bar) {
  std::vector<Reach> commands;
  int key = 0;
  for (const MenuItem* item : {&bar.left, &bar.right}) {
    if (item->IsPopup()) {
      Collect(item->popup, key, &commands);
    } else if (item->id != 0) {
      commands.push_back({key, item->id, false});
    }
    ++key;
  }
  return commands;
}

class SoftKeyCommandsTest : public WindowTest {
 protected:
  void SetUp() override {
    WindowTest::SetUp();
    // The real boxes: the player answers them through their keys.
    platform_ui::SetMessageBoxResponder(nullptr);
  }

  void TearDown() override {
    window_.reset();
    WindowTest::TearDown();
  }

  void NewWindow() {
    window_.reset();
    NewHub();
    window_ = std::make_unique<CMainDialog>(hub_->services());
    window_->SetTextMeasurer(std::make_unique<platform_ui::FixedWidthTextMeasurer>(6, 13));
    window_->resize(window_size_);
    window_->EnsureInitialized();
    window_->show();
    window_->activateWindow();
    QCoreApplication::processEvents();
    page_ = window_->tab_strip()->buddy_list_page();
  }

  CBuddy* AddBuddy(const std::string& user) {
    CBuddy* buddy = hub_->GetBuddyCollection()->AddBuddy(
        std::make_unique<CBuddy>(hub_.get(), buzz::Jid(user + "@example.org"), user, nullptr));
    buzz::Status status;
    status.jid = buzz::Jid(user + "@example.org/home");
    status.available = true;
    status.show = buzz::Status::SHOW_ONLINE;
    status.voice_capable = true;
    status.share_capable = true;
    buddy->UpdatePresence(status);
    page_->UpdateBuddyRow(buddy, true);
    return buddy;
  }

  CBuddy* AddRoom(const std::string& name) {
    buzz::Jid jid(name + "@conference.example.org");
    CBuddy* room =
        hub_->GetBuddyCollection()->AddBuddy(std::make_unique<CChatRoom>(hub_.get(), jid, nullptr));
    for (const char* nick : {"ann", "me"}) {
      buzz::Status status;
      status.jid = buzz::Jid(name + "@conference.example.org/" + nick);
      status.available = true;
      room->UpdatePresence(status);
    }
    return room;
  }

  // A fresh window showing |page|, with bob and a room in the collection.
  void Open(Page page) {
    NewWindow();
    bob_id_ = AddBuddy("bob")->GetId();
    room_id_ = AddRoom("lounge")->GetId();
    CBuddy* bob = Find(bob_id_);
    switch (page) {
      case Page::kBuddyList: {
        for (int row = 0; row < page_->buddy_list()->GetItemCount(); ++row) {
          if (page_->BuddyOfRow(row) == bob) page_->buddy_list()->SetSelectionMark(row);
        }
        page_->FocusList();
        break;
      }
      case Page::kChat:
        window_->OpenChatForUser(bob);
        break;
      case Page::kRoom:
        window_->OpenChatForUser(Find(room_id_));
        break;
      case Page::kBlank:
        // The buddy of the chat page went: the page stays, naming nobody.
        window_->OpenChatForUser(bob);
        window_->tab_strip()->ForgetBuddy(bob);
        hub_->CloseSession(bob);
        window_->UpdateMenuBar();
        break;
    }
    QCoreApplication::processEvents();
  }

  CBuddy* Find(int32_t id) const { return hub_->GetBuddyCollection()->FindById(id); }

  static const MenuBarTemplate& BarOf(Page page) {
    switch (page) {
      case Page::kBuddyList:
        return kMenuBuddyList;
      case Page::kRoom:
        return kMenuRoomChat;
      default:
        return kMenuChat;
    }
  }

  // Taps soft key |key| and has the player pick |command| in its menu (a
  // command key runs its own), answering every question with |answer|.
  void Run(const Reach& reach, Answer answer, const QString& then_pick = QString()) {
    Play(reach, answer, /*by_keys=*/false, [&](ModalPlayer* player) {
      if (!then_pick.isEmpty()) player->PickLabel(then_pick);
    });
  }

  // The same through the keyboard alone: Tab until soft key |reach.key|
  // has the focus, Enter on it, the item picked with the keys; |more| tells
  // the player what else to do.
  void RunByKeys(const Reach& reach, Answer answer,
                 const std::function<void(ModalPlayer*)>& more = {}) {
    Play(reach, answer, /*by_keys=*/true, more);
  }

  void Play(const Reach& reach, Answer answer, bool by_keys,
            const std::function<void(ModalPlayer*)>& more) {
    QToolButton* key =
        reach.key == 0 ? window_->menu_bar()->left_key() : window_->menu_bar()->right_key();
    for (int i = 0; by_keys && i < 12 && QApplication::focusWidget() != key; ++i) {
      QWidget* focus = QApplication::focusWidget();
      QTest::keyClick(focus ? focus : window_.get(), Qt::Key_Tab);
    }
    if (by_keys) {
      ASSERT_EQ(QApplication::focusWidget(), key) << "Tab does not reach the soft key";
    }
    ModalPlayer player;
    if (reach.in_popup) player.PickCommand(reach.id);
    if (more) more(&player);
    for (int i = 0; i < 4; ++i) player.AnswerWith(answer);
    if (by_keys) {
      QTest::keyClick(key, Qt::Key_Return);
    } else {
      QTest::mouseClick(key, Qt::LeftButton);
    }
    ASSERT_TRUE(testing_support::ProcessEventsUntil([] { return ModalPlayer::Idle(); }));
    // Whatever went by deferred deletion goes now.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QCoreApplication::processEvents();
    log_ = player.log();
  }

  // Whether the last command asked a question.
  bool Asked() const {
    for (const std::string& step : log_) {
      if (step.rfind("question:", 0) == 0) return true;
    }
    return false;
  }

  std::string Log() const {
    std::string text;
    for (const std::string& step : log_) text += step + "; ";
    return text;
  }

  // Presses |key| where the keyboard is now.
  void Press(Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
    QWidget* focus = QApplication::focusWidget();
    QTest::keyClick(focus ? focus : window_.get(), key, modifiers);
    QCoreApplication::processEvents();
  }

  // Where the keyboard is, by the name a person gives the control.
  std::string FocusName() const {
    QWidget* focus = QApplication::focusWidget();
    if (!focus) return "nothing";
    if (focus == page_->buddy_list()) return "buddy list";
    if (focus == page_->notification_list()) return "notices";
    if (focus == window_->tab_strip()->strip()) return "tab strip";
    if (focus == window_->menu_bar()->left_key()) return "Menu";
    if (focus == window_->menu_bar()->right_key()) return "Sessions";
    if (qobject_cast<QLineEdit*>(focus) && focus->parentWidget() == page_) return "Find";
    return focus->metaObject()->className();
  }

  // The name of the buddy whose row is drawn selected, "none" without one,
  // "several" with more.
  std::string RowDrawnSelected() const {
    std::string drawn = "none";
    platform_ui::ListCtrl* list = page_->buddy_list();
    for (int row = 0; row < list->GetItemCount(); ++row) {
      if (!list->topLevelItem(row)->isSelected()) continue;
      CBuddy* buddy = page_->BuddyOfRow(row);
      drawn = drawn == "none" ? (buddy ? buddy->GetJid().node() : "?") : "several";
    }
    return drawn;
  }

  static void SaveShot(QWidget* widget, const std::string& name) {
    QDir(QString::fromUtf8(testing_support::BuildDir())).mkpath(QStringLiteral("screenshots"));
    widget->grab().save(QString::fromStdString(testing_support::BuildPath("screenshots/" + name)));
  }

  std::unique_ptr<CMainDialog> window_;
  QSize window_size_{240, 320};
  CBuddyListDialog* page_ = nullptr;
  int32_t bob_id_ = -1;
  int32_t room_id_ = -1;
  std::vector<std::string> log_;
};

TEST_F(SoftKeyCommandsTest, EveryCommandOfEveryPageLeavesTheProgramGoingWhateverTheAnswer) {
  int questions = 0;
  for (Page page : {Page::kBuddyList, Page::kChat, Page::kRoom, Page::kBlank}) {
    for (const Reach& reach : CommandsOf(BarOf(page))) {
      // Escape first; a command that asked something runs again for Yes
      // and for No.
      std::vector<Answer> answers = {Answer::kEscape};
      for (size_t i = 0; i < answers.size(); ++i) {
        const Answer answer = answers[i];
        SCOPED_TRACE(std::string(PageName(page)) + ", command " + std::to_string(reach.id) +
                     ", answer " + AnswerName(answer));
        Open(page);
        Run(reach, answer);
        SCOPED_TRACE(Log());
        if (i == 0 && Asked()) {
          answers.push_back(Answer::kYes);
          answers.push_back(Answer::kNo);
          ++questions;
        }
        // The window is whole: its soft keys are there and answer the
        // rules, and one page is shown.
        if (reach.id == menu_ids::kExit) {
          EXPECT_TRUE(window_->ended());
          continue;
        }
        ASSERT_NE(window_->menu_bar(), nullptr);
        EXPECT_TRUE(window_->menu_bar()->isVisible());
        CChatDialog* chat = window_->tab_strip()->chat_page();
        const bool list_shown = page_->isVisible();
        EXPECT_NE(list_shown, chat && chat->isVisible());
        const bool room_shown = chat && chat->GetBuddy() && chat->GetBuddy()->IsChatRoom();
        EXPECT_EQ(
            window_->menu_bar()->menu_id(),
            list_shown ? kMenuBuddyList.id : BarOf(room_shown ? Page::kRoom : Page::kChat).id);
      }
    }
  }
  // Leave Conference asks on the room's page.
  EXPECT_GE(questions, 1);
}

// The commands that move between pages, with what each leaves.
TEST_F(SoftKeyCommandsTest, CommandsThatCloseThePageOfTheirMenuLeaveTheNamedPage) {
  struct Case {
    Page page;
    int command;
    Answer answer;
    QString then_pick;
    bool list_shown;
    bool chat_page_kept;
    bool room_kept;
  };
  using namespace menu_ids;
  const Case cases[] = {
      {Page::kChat, kCloseSession, Answer::kEscape, {}, true, false, true},
      {Page::kChat, kGotoBuddyList, Answer::kEscape, {}, true, true, true},
      {Page::kChat, kSessions, Answer::kEscape, QStringLiteral("Main Window"), true, true, true},
      {Page::kRoom, kCloseSession, Answer::kYes, {}, true, false, false},
      // No: the page closes, the user stays in the room.
      {Page::kRoom, kCloseSession, Answer::kNo, {}, true, false, true},
      // Escape answers nothing: the room's page stays.
      {Page::kRoom, kCloseSession, Answer::kEscape, {}, false, true, true},
      {Page::kRoom, kGotoBuddyList, Answer::kEscape, {}, true, true, true},
      {Page::kRoom, kSessions, Answer::kEscape, QStringLiteral("Main Window"), true, true, true},
      {Page::kBlank, kGotoBuddyList, Answer::kEscape, {}, true, true, true},
      {Page::kBlank, kSessions, Answer::kEscape, QStringLiteral("Main Window"), true, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(PageName(c.page)) + ", command " + std::to_string(c.command) +
                 ", answer " + AnswerName(c.answer));
    Open(c.page);
    Run({1, c.command, true}, c.answer, c.then_pick);
    SCOPED_TRACE(Log());
    EXPECT_EQ(page_->isVisible(), c.list_shown);
    EXPECT_EQ(window_->menu_bar()->menu_id(), c.list_shown ? kMenuBuddyList.id : BarOf(c.page).id);
    EXPECT_EQ(window_->tab_strip()->chat_page() != nullptr, c.chat_page_kept);
    EXPECT_EQ(Find(room_id_) != nullptr, c.room_kept);
  }
}

// What each command does when run from the keyboard: the window or pop-up
// it opens (which the player closes), or that its rule keeps it greyed
// here (no account signs in). Afterwards the keyboard is still in the
// window, and on the buddy list the row drawn selected is the one the menu
// acts on: the buddy it was before the command.
TEST_F(SoftKeyCommandsTest, EachCommandFromTheKeyboardDoesWhatItNamesAndKeepsTheSelection) {
  struct Case {
    Page page;
    int command;
    // Part of the player's log the command leaves: the window, box,
    // question or pop-up it opened, or "disabled".
    const char* effect;
  };
  using namespace menu_ids;
  const Case cases[] = {
      {Page::kBuddyList, kBuddyInfo, "box: Enter"},
      {Page::kBuddyList, kAddBuddy, "disabled"},
      {Page::kBuddyList, kRemoveBuddy, "question: Escape"},
      {Page::kBuddyList, kRenameBuddy, "escape window CRenameBuddyDialog"},
      {Page::kBuddyList, kShowOnline, "disabled"},
      {Page::kBuddyList, kEnableFileShare, "escape window CFileSelectDialog"},
      {Page::kBuddyList, kJoinRoom, "disabled"},
      {Page::kBuddyList, kCreateRoom, "disabled"},
      {Page::kBuddyList, kEditJabberAccount, "escape window CConfigurationDialog"},
      {Page::kBuddyList, kLegacyAccounts, "box: Enter"},
      {Page::kBuddyList, kPreferences, "escape window CTabPrefDialog"},
      {Page::kBuddyList, kCheckVersion, "box: Enter"},
      {Page::kBuddyList, kAbout, "box: Enter"},
      {Page::kBuddyList, kLogin, "disabled"},
      {Page::kBuddyList, kStatus, "disabled"},
      {Page::kBuddyList, kSessions, "escape items"},
      {Page::kChat, kPredefinedMessages, "escape items"},
      {Page::kChat, kEditPdms, "escape window CPdmListDialog"},
      {Page::kChat, kChatPreferences, "escape window CGenericModalDialog"},
      {Page::kChat, kSendFiles, "escape window CFileSelectDialog"},
      {Page::kChat, kSessions, "escape items"},
      {Page::kChat, kEnableFileShare, "escape window CFileSelectDialog"},
      {Page::kChat, kPaste, "pick"},
      {Page::kRoom, kPredefinedMessages, "escape items"},
      {Page::kRoom, kEditPdms, "escape window CPdmListDialog"},
      {Page::kRoom, kCloseSession, "question: Escape"},
      {Page::kRoom, kSessions, "escape items"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(PageName(c.page)) + ", command " + std::to_string(c.command));
    Open(c.page);
    Reach reach{-1, c.command, true};
    for (const Reach& each : CommandsOf(BarOf(c.page))) {
      if (each.id == c.command) reach = each;
    }
    ASSERT_GE(reach.key, 0);
    RunByKeys(reach, Answer::kEscape);
    SCOPED_TRACE(Log());
    EXPECT_NE(Log().find(c.effect), std::string::npos);
    // The keyboard is back in the window.
    EXPECT_EQ(QApplication::activeWindow(), window_.get());
    ASSERT_NE(QApplication::focusWidget(), nullptr);
    EXPECT_EQ(QApplication::focusWidget()->window(), window_.get());
    if (c.page != Page::kBuddyList) continue;
    // The menu acts on bob, and bob's row is the one drawn selected.
    EXPECT_EQ(window_->GetCurrentBuddy(), Find(bob_id_));
    platform_ui::ListCtrl* list = page_->buddy_list();
    for (int row = 0; row < list->GetItemCount(); ++row) {
      EXPECT_EQ(list->topLevelItem(row)->isSelected(), page_->BuddyOfRow(row) == Find(bob_id_));
    }
  }
}

// Leaving a chat for the buddy list, through its menu or the Sessions
// pop-up, puts the keyboard on the list's marked row, drawn selected; the
// commands act on it. A row is never drawn selected while the menu acts on
// nothing.
TEST_F(SoftKeyCommandsTest, BackOnTheBuddyListTheRowDrawnSelectedIsTheOneTheMenuActsOn) {
  struct Case {
    int command;
    QString then_pick;
  };
  const Case cases[] = {{menu_ids::kGotoBuddyList, {}},
                        {menu_ids::kSessions, QStringLiteral("Main Window")}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command);
    Open(Page::kBuddyList);
    const int32_t carol = AddBuddy("carol")->GetId();
    // Enter on bob's row opens his chat, as a person does it.
    QTest::keyClick(page_->buddy_list(), Qt::Key_Return);
    ASSERT_NE(window_->tab_strip()->chat_page(), nullptr);
    ASSERT_TRUE(window_->tab_strip()->chat_page()->isVisible());
    platform_ui::ListCtrl* list = page_->buddy_list();
    // While the chat shows, the hidden list shows no selection.
    EXPECT_TRUE(list->selectedItems().isEmpty());
    RunByKeys({1, c.command, true}, Answer::kEscape, [&](ModalPlayer* player) {
      if (!c.then_pick.isEmpty()) player->PickLabel(c.then_pick);
    });
    ASSERT_TRUE(page_->isVisible());
    EXPECT_EQ(QApplication::focusWidget(), list);
    EXPECT_EQ(window_->GetCurrentBuddy(), Find(bob_id_));
    for (int row = 0; row < list->GetItemCount(); ++row) {
      EXPECT_EQ(list->topLevelItem(row)->isSelected(),
                window_->GetCurrentBuddy() == page_->BuddyOfRow(row));
    }
    // Down moves on in the list, from bob's row to carol's.
    QTest::keyClick(list, Qt::Key_Down);
    EXPECT_EQ(QApplication::focusWidget(), list);
    EXPECT_EQ(window_->GetCurrentBuddy(), Find(carol));
  }
}

// A pop-up opens on its first item: Enter at once picks it. The
// pre-defined messages put their first line into the entry box, a room's
// participants open the private message to the first one.
TEST_F(SoftKeyCommandsTest, EnterInAFreshPopUpPicksItsFirstItem) {
  struct Case {
    Page page;
    const char* effect;
    QString entry_after;
  };
  const Case cases[] = {
      {Page::kChat, "enter items", QStringLiteral("Can not talk right now.")},
      {Page::kRoom, "escape window CPrivateMessageDialog", QString()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(PageName(c.page));
    Open(c.page);
    const Reach reach = c.page == Page::kRoom ? Reach{0, menu_ids::kPredefinedMessages, false}
                                              : Reach{0, menu_ids::kPredefinedMessages, true};
    RunByKeys(reach, Answer::kEscape, [](ModalPlayer* player) { player->EnterAsOpened(); });
    SCOPED_TRACE(Log());
    EXPECT_NE(Log().find(c.effect), std::string::npos);
    CChatDialog* chat = window_->tab_strip()->chat_page();
    ASSERT_NE(chat, nullptr);
    EXPECT_EQ(chat->entry_field()->toPlainText(), c.entry_after);
  }
}

// With bob's row selected, the keyboard goes onto the Menu key by several
// routes, forward and backward, with and without a notice standing in the
// strip under the list; whatever the route, the row drawn selected is the
// one the Menu acts on: its buddy commands are usable exactly when a row is
// drawn so, and Buddy Info names that row's buddy. Controls passed on the
// way that are not lists themselves (the notice strip, the Find box, the
// tab strip, the other key) keep the row.
TEST_F(SoftKeyCommandsTest, TheMenuActsOnTheRowDrawnSelectedWhicheverWayTheKeyboardCame) {
  using namespace menu_ids;
  // Presses |key| until the focus is on |widget|; the classes passed, in
  // order, go to |passed|.
  auto press_until = [this](Qt::Key key, const std::function<bool(QWidget*)>& there,
                            std::string* passed) {
    const Qt::KeyboardModifiers modifiers =
        key == Qt::Key_Backtab ? Qt::ShiftModifier : Qt::NoModifier;
    for (int i = 0; i < 12 && !there(QApplication::focusWidget()); ++i) {
      Press(key, modifiers);
      *passed += FocusName() + " ";
    }
  };
  auto is = [](QWidget* wanted) { return [wanted](QWidget* focus) { return focus == wanted; }; };
  auto tab_strip = [this](QWidget* focus) {
    return focus && focus == window_->tab_strip()->strip();
  };
  auto find = [this](QWidget*) { return FocusName() == "Find"; };
  struct Route {
    const char* name;
    bool notice;
    std::function<void(std::string* passed)> walk;
    // What the route passes on its way: the notice strip, the Find box, the
    // tab strip.
    bool passes_notices;
    bool passes_find;
    bool passes_tab_strip;
  };
  // The keys are looked up as the route starts: each route has a new window.
  using Key = std::function<QWidget*()>;
  const Key menu = [this] { return window_->menu_bar()->left_key(); };
  const Key sessions = [this] { return window_->menu_bar()->right_key(); };
  auto forward_to = [&](const Key& key) {
    return [&, key](std::string* passed) { press_until(Qt::Key_Tab, is(key()), passed); };
  };
  auto back_to = [&](const Key& key) {
    return [&, key](std::string* passed) { press_until(Qt::Key_Backtab, is(key()), passed); };
  };
  auto via_tab_strip = [&](std::string* passed) {
    press_until(Qt::Key_Tab, tab_strip, passed);
    back_to(menu)(passed);
  };
  const Route routes[] = {
      // name, notice, walk, passes notices, Find, tab strip
      {"list to Menu", false, forward_to(menu), false, false, false},
      {"list to Menu past a notice", true, forward_to(menu), true, false, false},
      {"through Sessions", false,
       [&](std::string* passed) {
         forward_to(sessions)(passed);
         back_to(menu)(passed);
       },
       false, false, false},
      {"through the tab strip", false, via_tab_strip, false, false, true},
      {"through the tab strip past a notice", true, via_tab_strip, true, false, true},
      {"list back to Menu", false, back_to(menu), false, true, true},
      {"list back to Menu with a notice", true, back_to(menu), false, true, true},
      {"down into Find, back to Menu", false,
       [&](std::string* passed) {
         press_until(Qt::Key_Down, find, passed);
         back_to(menu)(passed);
       },
       false, true, true},
      {"through a dialog and back", false,
       [this](std::string*) {
         RunByKeys({0, kPreferences, true}, Answer::kEscape);
       },
       false, false, false},
  };
  const int buddy_commands[] = {kCall, kBuddyInfo, kRemoveBuddy, kRenameBuddy, kEnableFileShare};
  for (const Route& route : routes) {
    SCOPED_TRACE(route.name);
    Open(Page::kBuddyList);
    if (route.notice) {
      // A call from alice nobody answered stands in the strip.
      CBuddy* alice = AddBuddy("alice");
      NotificationInfoStruct* entry =
          hub_->services()->notifications->Add(alice, NotificationInfoStruct::kPersistent);
      ASSERT_NE(entry, nullptr);
      page_->UpdateNotificationRow(entry, false);
      ASSERT_TRUE(page_->notification_list()->isVisible());
      page_->FocusList();
    }
    ASSERT_EQ(RowDrawnSelected(), "bob") << "before the route";
    ASSERT_EQ(QApplication::focusWidget(), page_->buddy_list());
    std::string passed;
    route.walk(&passed);
    if (HasFatalFailure()) return;
    SCOPED_TRACE("passed: " + passed);
    EXPECT_EQ(passed.find("notices") != std::string::npos, route.passes_notices);
    EXPECT_EQ(passed.find("Find") != std::string::npos, route.passes_find);
    EXPECT_EQ(passed.find("tab strip") != std::string::npos, route.passes_tab_strip);
    QToolButton* menu_key = window_->menu_bar()->left_key();
    QWidget* focus = QApplication::focusWidget();
    ASSERT_EQ(focus, menu_key) << "the route ends on " << FocusName();
    const std::string drawn = RowDrawnSelected();
    EXPECT_EQ(drawn, "bob") << "row drawn selected";
    const std::string shot = std::string("menu-route-") + route.name;
    SaveShot(window_.get(), shot + "-window.png");

    // Space opens the Menu; what it offers is read as it shows, then Buddy
    // Info is picked in it.
    std::map<int, bool> enabled;
    ModalPlayer player;
    player.LookAtMenus([&](QMenu* menu) {
      if (menu->parentWidget() != window_->menu_bar()) return;
      SaveShot(menu, shot + "-menu.png");
      std::function<void(QMenu*)> read = [&](QMenu* items) {
        for (QAction* action : items->actions()) {
          if (action->menu()) {
            read(action->menu());
          } else if (!action->isSeparator()) {
            enabled[action->data().toInt()] = action->isEnabled();
          }
        }
      };
      read(menu);
    });
    player.PickCommand(kBuddyInfo);
    QTest::keyClick(menu_key, Qt::Key_Space);
    ASSERT_TRUE(testing_support::ProcessEventsUntil([] { return ModalPlayer::Idle(); }));
    log_ = player.log();
    SCOPED_TRACE(Log());
    const bool row_drawn = drawn != "none";
    for (int id : buddy_commands) {
      ASSERT_EQ(enabled.count(id), 1u) << "command " << id << " in the Menu";
      EXPECT_EQ(enabled[id], row_drawn)
          << "command " << id << " enabled: " << enabled[id] << ", row drawn selected: " << drawn;
    }
    if (row_drawn) {
      ASSERT_EQ(player.boxes().size(), 1u) << "Buddy Info's box";
      EXPECT_TRUE(
          player.boxes()[0].startsWith(QStringLiteral("Name: ") + QString::fromStdString(drawn)))
          << "Buddy Info told of: " << player.boxes()[0].toStdString();
    } else {
      EXPECT_TRUE(player.boxes().empty()) << "a box for no row";
    }
    // Afterwards the keyboard is back on the Menu key, and the row drawn
    // selected is still the one the Menu acts on.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QCoreApplication::processEvents();
    focus = QApplication::focusWidget();
    EXPECT_EQ(focus, menu_key) << "the keyboard is on "
                               << (focus ? focus->metaObject()->className() : "nothing");
    CBuddy* current = window_->GetCurrentBuddy();
    EXPECT_EQ(RowDrawnSelected(), current ? current->GetJid().node() : "none");
  }
}

// The Sessions pop-up opens over the key that opened it (Sessions on the
// buddy list, the right key's menu in a chat), inside the window and above
// the keys, in the handheld's window and in a desktop-sized one.
TEST_F(SoftKeyCommandsTest, TheSessionsPopUpOpensOverItsKeyInsideTheWindow) {
  struct Row {
    QSize size;
    Page page;
    Reach reach;
  };
  const Row rows[] = {
      {{240, 320}, Page::kBuddyList, {1, menu_ids::kSessions, false}},
      {{240, 320}, Page::kChat, {1, menu_ids::kSessions, true}},
      {{320, 240}, Page::kBuddyList, {1, menu_ids::kSessions, false}},
      {{900, 700}, Page::kBuddyList, {1, menu_ids::kSessions, false}},
      {{900, 700}, Page::kChat, {1, menu_ids::kSessions, true}},
  };
  for (const Row& row : rows) {
    const std::string at = std::to_string(row.size.width()) + "x" +
                           std::to_string(row.size.height()) + " " + PageName(row.page);
    SCOPED_TRACE(at);
    window_size_ = row.size;
    Open(row.page);
    QRect shown;
    RunByKeys(row.reach, Answer::kEscape, [&](ModalPlayer* player) {
      player->LookAtMenus([&](QMenu* menu) {
        if (!qobject_cast<OwnerDrawMenu*>(menu)) return;
        shown = menu->geometry();
        SaveShot(window_.get(), "sessions-over-its-key-" + at + "-window.png");
        SaveShot(menu, "sessions-over-its-key-" + at + "-menu.png");
      });
    });
    window_size_ = QSize(240, 320);
    ASSERT_FALSE(shown.isNull()) << "no Sessions pop-up";
    QToolButton* key = window_->menu_bar()->right_key();
    const QRect key_place(key->mapToGlobal(QPoint(0, 0)), key->size());
    const QRect window(window_->mapToGlobal(QPoint(0, 0)), window_->size());
    EXPECT_TRUE(shown.center().x() >= key_place.left() && shown.center().x() <= key_place.right())
        << "pop-up from x " << shown.left() << " to " << shown.right() << ", its key from "
        << key_place.left() << " to " << key_place.right();
    EXPECT_GE(shown.left(), window.left());
    EXPECT_LE(shown.right(), window.right());
    EXPECT_LE(shown.bottom(), key_place.top()) << "the pop-up covers the keys";
  }
}

// The Menu key (which the desktop turns into a context-menu request for the
// focused control) and Shift+F10 open the selected row's menu on its first
// usable item: Enter picks it at once (Chat, for that row).
TEST_F(SoftKeyCommandsTest, TheMenuKeyAndShiftF10OpenTheRowsMenuOnItsFirstItem) {
  struct Case {
    const char* name;
    std::function<void()> press;
  };
  const Case cases[] = {
      {"Menu key",
       [this] {
         // As the desktop delivers it: a keyboard request to the window,
         // and the key itself.
         QContextMenuEvent request(QContextMenuEvent::Keyboard, QPoint(), QCursor::pos());
         QCoreApplication::sendEvent(window_->windowHandle(), &request);
         Press(Qt::Key_Menu);
       }},
      {"Shift+F10", [this] { Press(Qt::Key_F10, Qt::ShiftModifier); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Open(Page::kBuddyList);
    const int32_t carol = AddBuddy("carol")->GetId();
    // The keyboard moves to carol's row.
    Press(Qt::Key_Down);
    ASSERT_EQ(window_->GetCurrentBuddy(), Find(carol));
    c.press();
    QMenu* menu = nullptr;
    if (!testing_support::ProcessEventsUntil([&] {
          menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
          return menu != nullptr;
        })) {
      ADD_FAILURE() << "no menu opened";
      continue;
    }
    SaveShot(menu, std::string("context-menu-") + c.name + ".png");
    QAction* first = nullptr;
    for (QAction* action : menu->actions()) {
      if (!first && !action->isSeparator() && action->isEnabled()) first = action;
    }
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(menu->activeAction(), first)
        << "item highlighted: "
        << (menu->activeAction() ? menu->activeAction()->text().toStdString() : "none")
        << ", first usable: " << first->text().toStdString();
    QTest::keyClick(menu, Qt::Key_Return);
    QCoreApplication::processEvents();
    // Enter chose Chat: carol's conversation shows.
    CChatDialog* chat = window_->tab_strip()->chat_page();
    if (QApplication::activePopupWidget()) QApplication::activePopupWidget()->close();
    if (!chat) {
      ADD_FAILURE() << "Enter opened no chat";
      continue;
    }
    EXPECT_TRUE(chat->isVisible());
    EXPECT_EQ(chat->GetBuddy(), Find(carol));
  }
}

}  // namespace
