// Every command of every page's soft keys, run the way a person runs it: a
// tap on the soft key, its menu, the item picked with the keyboard, and any
// question the command asks answered Yes, No and with Escape in turn. The
// program goes on after each (commands that close the page the menu
// belongs to among them), and the commands that move between pages leave
// the page they name.
#include <QApplication>
#include <QTest>
#include <QToolButton>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/buddy.h"
#include "app/buddy_collection.h"
#include "app/chat_room.h"
#include "net/xmpp/status.h"
#include "platform/ui/text_measurer.h"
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
    window_->resize(240, 320);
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
    ModalPlayer player;
    if (reach.in_popup) player.PickCommand(reach.id);
    if (!then_pick.isEmpty()) player.PickLabel(then_pick);
    for (int i = 0; i < 4; ++i) player.AnswerWith(answer);
    QToolButton* key =
        reach.key == 0 ? window_->menu_bar()->left_key() : window_->menu_bar()->right_key();
    QTest::mouseClick(key, Qt::LeftButton);
    ASSERT_TRUE(testing_support::WaitUntil(
        [] { return ModalPlayer::Idle(); }, testing_support::kWaitBound,
        [] { QCoreApplication::processEvents(QEventLoop::AllEvents, 20); }));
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

  std::unique_ptr<CMainDialog> window_;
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

}  // namespace
