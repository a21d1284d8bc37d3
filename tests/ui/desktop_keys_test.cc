// Desktop key habits over the program's windows: Enter confirms a dialog
// through its confirming command, Escape and the title bar's close cancel
// it without editing a field and without denying or declining anything,
// Backspace edits; in the main window Ctrl+Q exits, the close button
// minimises, Tab reaches the soft keys, and a chat the user opens has the
// keyboard in its entry box.
#include <QCloseEvent>
#include <QDir>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTest>
#include <QToolButton>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/buddy.h"
#include "app/buddy_collection.h"
#include "app/notification_info.h"
#include "platform/ui/text_measurer.h"
#include "tests/support/build_paths.h"
#include "tests/ui/window_test_fixture.h"
#include "ui/add_buddy_dialog.h"
#include "ui/buddy_list_dialog.h"
#include "ui/buddy_list_tab_ctrl.h"
#include "ui/chat_dialog.h"
#include "ui/configuration_dialog.h"
#include "ui/main_dialog.h"
#include "ui/menu_resources.h"
#include "ui/my_text_dialog.h"
#include "ui/ota_dialog.h"
#include "ui/owner_draw_menu.h"
#include "ui/rename_buddy_dialog.h"
#include "ui/subscription_received_dialog.h"

namespace {

class DesktopKeysTest : public WindowTest {
 protected:
  void TearDown() override {
    OwnerDrawMenu::SetRunHook(nullptr);
    window_.reset();
    WindowTest::TearDown();
  }

  void NewWindow() {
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
    if (page_) page_->UpdateBuddyRow(buddy, true);
    return buddy;
  }

  int RowOf(CBuddy* buddy) const {
    for (int row = 0; row < page_->buddy_list()->GetItemCount(); ++row) {
      if (page_->BuddyOfRow(row) == buddy) return row;
    }
    return -1;
  }

  // The chat page shows |buddy| with the keyboard in its entry box.
  ::testing::AssertionResult ChatHasKeyboard(CBuddy* buddy) const {
    CChatDialog* chat = window_->tab_strip()->chat_page();
    if (!chat || !chat->isVisible()) return ::testing::AssertionFailure() << "no chat page shown";
    if (chat->GetBuddy() != buddy) return ::testing::AssertionFailure() << "another buddy's chat";
    if (!chat->entry_field()->hasFocus()) {
      QWidget* focus = QApplication::focusWidget();
      return ::testing::AssertionFailure() << "focus on "
                                           << (focus ? focus->metaObject()->className() : "nothing");
    }
    return ::testing::AssertionSuccess();
  }

  std::unique_ptr<CMainDialog> window_;
  CBuddyListDialog* page_ = nullptr;
};

// The dialog's first field the user can type into, null for none.
QLineEdit* EditableField(platform_ui::DialogBase* dialog) {
  for (QLineEdit* field : dialog->findChildren<QLineEdit*>()) {
    if (!field->isReadOnly() && field->isEnabled()) return field;
  }
  return nullptr;
}

// What a key did to a dialog run modally.
struct Outcome {
  bool ended = false;
  int code = 0;
  QString field;  // the first text field's text afterwards
};

// Runs |dialog| modally; |act| presses keys on the shown window.
Outcome RunWithKeys(platform_ui::DialogBase* dialog, const std::function<void(platform_ui::DialogBase*)>& act) {
  Outcome outcome;
  platform_ui::SetModalHook([&](platform_ui::DialogBase* shown) {
    shown->activateWindow();
    QCoreApplication::processEvents();
    act(shown);
    outcome.ended = shown->ended();
    outcome.code = shown->end_code();
    if (QLineEdit* field = EditableField(shown)) outcome.field = field->text();
  });
  dialog->DoModal();
  platform_ui::SetModalHook(nullptr);
  return outcome;
}

// Types into the dialog's first text field (when it has one) and presses
// |key| there.
void TypeAndPress(platform_ui::DialogBase* dialog, const QString& text, Qt::Key key) {
  QWidget* target = dialog;
  if (QLineEdit* field = EditableField(dialog)) {
    field->setFocus();
    QTest::keyClicks(field, text);
    target = field;
  } else if (QWidget* focus = dialog->focusWidget()) {
    target = focus;
  }
  QTest::keyClick(target, key);
}

TEST_F(DesktopKeysTest, EnterConfirmsEscapeCancelsAndNeverEditsInEachDialogKind) {
  CBuddy* bob = AddBuddy("bob");
  struct Case {
    const char* name;
    std::function<std::unique_ptr<platform_ui::DialogBase>()> make;
    bool enter_ends;  // Enter (after typing "x") ends the dialog with IDOK
  };
  const Case cases[] = {
      {"rename", [&] { return std::make_unique<CRenameBuddyDialog>(hub_->services(), bob); }, true},
      {"add buddy", [&] { return std::make_unique<CAddBuddyDialog>(hub_->services()); }, true},
      {"question",
       [&] {
         return std::make_unique<CMyTextDialog>(hub_->services(), QStringLiteral("Accept?"), 1);
       },
       true},
      {"version", [&] { return std::make_unique<COTADialog>(hub_->services(), false); }, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.enter_ends) {
      auto dialog = c.make();
      const Outcome entered = RunWithKeys(dialog.get(), [](platform_ui::DialogBase* d) {
        TypeAndPress(d, QStringLiteral("x"), Qt::Key_Return);
      });
      EXPECT_TRUE(entered.ended);
      EXPECT_EQ(entered.code, platform_ui::IDOK);
    }
    auto dialog = c.make();
    const bool has_field = EditableField(dialog.get()) != nullptr;
    const Outcome escaped = RunWithKeys(dialog.get(), [](platform_ui::DialogBase* d) {
      TypeAndPress(d, QStringLiteral("xy"), Qt::Key_Escape);
    });
    if (has_field) {
      EXPECT_TRUE(escaped.field.endsWith(QStringLiteral("xy"))) << escaped.field.toStdString();
    }
    // A question is answered only by its keys: Escape leaves it asking.
    if (c.name == std::string("question")) {
      EXPECT_FALSE(escaped.ended);
    } else {
      EXPECT_TRUE(escaped.ended);
      EXPECT_EQ(escaped.code, platform_ui::IDCANCEL);
    }
  }
}

TEST_F(DesktopKeysTest, BackspaceEditsAFieldAndLeavesTheDialogOpen) {
  CBuddy* bob = AddBuddy("bob");
  CRenameBuddyDialog dialog(hub_->services(), bob);
  const Outcome outcome = RunWithKeys(&dialog, [](platform_ui::DialogBase* d) {
    QLineEdit* field = EditableField(d);
    field->setFocus();
    field->setText(QStringLiteral("abc"));
    QTest::keyClick(field, Qt::Key_Backspace);
  });
  EXPECT_FALSE(outcome.ended);
  EXPECT_EQ(outcome.field, QStringLiteral("ab"));
}

TEST_F(DesktopKeysTest, EscapeOrCloseLeavesSubscriptionRequestsPendingEnterAllows) {
  for (const char* how : {"escape", "close"}) {
    SCOPED_TRACE(how);
    CSubscriptionReceivedDialog dialog(buzz::Jid("bob@example.org"), hub_->services());
    int rows_left = -1;
    const Outcome outcome = RunWithKeys(&dialog, [&](platform_ui::DialogBase* d) {
      auto* asked = static_cast<CSubscriptionReceivedDialog*>(d);
      asked->SetChecked(0, true);
      if (how == std::string("escape")) {
        QTest::keyClick(asked->findChild<platform_ui::ListCtrl*>(), Qt::Key_Escape);
      } else {
        asked->close();
      }
      rows_left = asked->findChild<platform_ui::ListCtrl*>()->GetItemCount();
    });
    EXPECT_TRUE(outcome.ended);
    EXPECT_EQ(outcome.code, platform_ui::IDCANCEL);
    // Not denied: the request is still there, unanswered.
    EXPECT_EQ(rows_left, 1);
  }
  CSubscriptionReceivedDialog dialog(buzz::Jid("bob@example.org"), hub_->services());
  const Outcome allowed = RunWithKeys(&dialog, [](platform_ui::DialogBase* d) {
    auto* asked = static_cast<CSubscriptionReceivedDialog*>(d);
    asked->SetChecked(0, true);
    auto* list = asked->findChild<platform_ui::ListCtrl*>();
    list->setFocus();
    QTest::keyClick(list, Qt::Key_Return);
  });
  EXPECT_TRUE(allowed.ended);
  EXPECT_EQ(allowed.code, platform_ui::IDOK);
}

TEST_F(DesktopKeysTest, AMandatoryUpdateIsNotLeftByEscapeOrTheCloseButton) {
  COTADialog dialog(hub_->services(), true);
  const Outcome outcome = RunWithKeys(&dialog, [](platform_ui::DialogBase* d) {
    QTest::keyClick(d, Qt::Key_Escape);
    d->close();
  });
  EXPECT_FALSE(outcome.ended);
  EXPECT_FALSE(dialog.quit_requested());
}

TEST_F(DesktopKeysTest, CtrlQExitsTheCloseButtonMinimisesEscapeNeverEnds) {
  NewWindow();
  bool minimised_and_running = false;
  bool ctrl_q_ended = false;
  QTimer::singleShot(0, window_.get(), [&] {
    window_->close();
    page_->search_box()->setFocus();
    QTest::keyClick(page_->search_box(), Qt::Key_Escape);
    minimised_and_running = window_->isMinimized() && !window_->ended();
    page_->FocusList();
    QTest::keyClick(page_->buddy_list(), Qt::Key_Q, Qt::ControlModifier);
    ctrl_q_ended = window_->ended();
    // Never left running when the key did not end it.
    if (!ctrl_q_ended) window_->OnCommand(menu_ids::kExit);
  });
  EXPECT_EQ(window_->RunModal(), platform_ui::IDOK);
  EXPECT_TRUE(minimised_and_running);
  EXPECT_TRUE(ctrl_q_ended);
}

TEST_F(DesktopKeysTest, TabReachesEveryControlAndTheSoftKeysWhichActOnTheRowLeft) {
  NewWindow();
  CBuddy* bob = AddBuddy("bob");
  page_->buddy_list()->SetSelectionMark(RowOf(bob));
  page_->FocusList();
  std::vector<QWidget*> reached;
  for (int i = 0; i < 8; ++i) {
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    reached.push_back(QApplication::focusWidget());
  }
  auto was_reached = [&](QWidget* w) { return std::find(reached.begin(), reached.end(), w) != reached.end(); };
  EXPECT_TRUE(was_reached(page_->search_box()));
  EXPECT_TRUE(was_reached(window_->tab_strip()->strip()));
  EXPECT_TRUE(was_reached(window_->menu_bar()->left_key()));
  EXPECT_TRUE(was_reached(window_->menu_bar()->right_key()));
  EXPECT_TRUE(was_reached(page_->buddy_list()));

  // Straight from the list to a key (the next stop of Tab after the
  // list's last control): the row is still the one the commands act on,
  // and Enter presses the focused key.
  page_->FocusList();
  QWidget* key = window_->menu_bar()->right_key();
  key->setFocus(Qt::TabFocusReason);
  ASSERT_TRUE(key->hasFocus());
  EXPECT_EQ(window_->GetCurrentBuddy(), bob);
  int sessions_opened = 0;
  OwnerDrawMenu::SetRunHook([&](OwnerDrawMenu*, const QPoint&) -> QAction* {
    ++sessions_opened;
    return nullptr;
  });
  QTest::keyClick(key, Qt::Key_Return);
  EXPECT_EQ(sessions_opened, 1);
}

TEST_F(DesktopKeysTest, AChatTheUserOpensHasTheKeyboardAndTheTabsActionKeyNeverClosesIt) {
  NewWindow();
  CBuddy* bob = AddBuddy("bob");
  CBuddy* carol = AddBuddy("carol");
  // A double click on the row.
  platform_ui::ListCtrl* list = page_->buddy_list();
  const QRect bob_row = list->visualItemRect(list->topLevelItem(RowOf(bob)));
  QTest::mouseClick(list->viewport(), Qt::LeftButton, Qt::NoModifier, bob_row.center());
  QTest::mouseDClick(list->viewport(), Qt::LeftButton, Qt::NoModifier, bob_row.center());
  EXPECT_TRUE(ChatHasKeyboard(bob)) << "double click";

  // Enter on a row.
  window_->ShowTab(0, nullptr);
  list->SetSelectionMark(RowOf(carol));
  page_->FocusList();
  QTest::keyClick(list, Qt::Key_Return);
  EXPECT_TRUE(ChatHasKeyboard(carol)) << "Enter on the row";

  // The context menu's Chat.
  window_->ShowTab(0, nullptr);
  page_->ShowContextMenu(RowOf(bob), list->mapToGlobal(bob_row.center()));
  ASSERT_NE(page_->context_menu(), nullptr);
  QAction* chat = nullptr;
  for (QAction* action : page_->context_menu()->actions()) {
    if (action->data().toInt() == menu_ids::kChat) chat = action;
  }
  ASSERT_NE(chat, nullptr);
  chat->trigger();
  EXPECT_TRUE(ChatHasKeyboard(bob)) << "the menu's Chat";

  // The action key on the chat tab opens the chat; it does not close it.
  QWidget* strip = window_->tab_strip()->strip();
  strip->setFocus();
  QTest::keyClick(strip, Qt::Key_Return);
  EXPECT_TRUE(ChatHasKeyboard(bob)) << "Enter on the chat tab";
  ASSERT_NE(window_->tab_strip()->chat_page(), nullptr);
  EXPECT_EQ(window_->tab_strip()->GetItemCount(), 2);
}

}  // namespace

TEST_F(DesktopKeysTest, TheSoftKeyTabReachesIsDrawnWithItsFocus) {
  NewWindow();
  CBuddy* bob = AddBuddy("bob");
  page_->buddy_list()->SetSelectionMark(RowOf(bob));
  page_->FocusList();
  QCoreApplication::processEvents();
  platform_ui::SoftKeyBar* bar = window_->menu_bar();
  // The frame's amber, as far from the bar's blues and the keys' white as
  // a colour gets.
  auto amber_pixels = [](const QImage& image) {
    int count = 0;
    for (int y = 0; y < image.height(); ++y) {
      for (int x = 0; x < image.width(); ++x) {
        const QColor c = image.pixelColor(x, y);
        if (c.red() > 220 && c.green() > 160 && c.green() < 230 && c.blue() < 120) ++count;
      }
    }
    return count;
  };
  EXPECT_EQ(amber_pixels(bar->grab().toImage()), 0);
  for (QToolButton* key : {bar->left_key(), bar->right_key()}) {
    for (int i = 0; i < 12 && !key->hasFocus(); ++i)
      QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    ASSERT_TRUE(key->hasFocus());
    QCoreApplication::processEvents();
    const QImage shown = bar->grab().toImage();
    // A frame round the key: at least its width and height over.
    const QRect on_bar = key->geometry();
    EXPECT_GE(amber_pixels(shown.copy(on_bar)), 2 * (on_bar.width() + on_bar.height()) - 8);
    // The other key shows nothing of it.
    QToolButton* other = key == bar->left_key() ? bar->right_key() : bar->left_key();
    EXPECT_EQ(amber_pixels(shown.copy(other->geometry())), 0);
  }
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backtab);
  ASSERT_TRUE(bar->left_key()->hasFocus());
  QCoreApplication::processEvents();
  QDir dir(QString::fromStdString(testing_support::BuildPath("screenshots")));
  dir.mkpath(QStringLiteral("."));
  EXPECT_TRUE(window_->grab().save(dir.filePath(QStringLiteral("soft-key-focused.png"))));
}

// The hub switches pages while another window has the keyboard (a file
// offer or a joined room opens a chat; a room's error closes it): back in
// the window the keyboard is on the page shown, and where it is is drawn,
// the tabs' own focus included (a Tab from there is no surprise).
TEST_F(DesktopKeysTest, BackInTheWindowTheKeyboardIsOnThePageTheHubShowedMeanwhile) {
  NewWindow();
  CBuddy* bob = AddBuddy("bob");
  AddBuddy("carol");
  for (bool to_chat : {true, false}) {
    SCOPED_TRACE(to_chat ? "chat opened" : "chat closed");
    if (to_chat) {
      // The keyboard on the soft key reached from the list: the key goes
      // with its menu bar when the page changes.
      page_->buddy_list()->SetSelectionMark(RowOf(bob));
      page_->FocusList();
      QTest::keyClick(page_->buddy_list(), Qt::Key_Tab);
      ASSERT_EQ(QApplication::focusWidget(), window_->menu_bar()->left_key());
    } else {
      window_->OpenChatForUser(bob);
    }
    QCoreApplication::processEvents();
    QWidget other;
    other.show();
    other.activateWindow();
    QCoreApplication::processEvents();
    ASSERT_NE(QApplication::activeWindow(), window_.get());
    if (to_chat) {
      window_->OpenChatWithBuddy(bob, 1);
    } else {
      window_->CloseChatSession(bob, 0);
    }
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QCoreApplication::processEvents();
    window_->activateWindow();
    QCoreApplication::processEvents();
    ASSERT_EQ(QApplication::activeWindow(), window_.get());
    if (to_chat) {
      EXPECT_TRUE(ChatHasKeyboard(bob));
    } else {
      // Closing a chat leaves the keyboard on the tabs; the focus is drawn.
      QWidget* strip = window_->tab_strip()->strip();
      EXPECT_EQ(QApplication::focusWidget(), strip);
      const QImage focused = strip->grab().toImage();
      page_->FocusList();
      QCoreApplication::processEvents();
      EXPECT_NE(strip->grab().toImage(), focused);
      strip->setFocus(Qt::TabFocusReason);
      QCoreApplication::processEvents();
      QDir dir(QString::fromStdString(testing_support::BuildPath("screenshots")));
      dir.mkpath(QStringLiteral("."));
      EXPECT_TRUE(window_->grab().save(dir.filePath(QStringLiteral("tab-strip-focused.png"))));
    }
  }
}

// The first start's account dialog: leaving it ends the program, so Escape
// asks first; No or Escape on that question keeps the dialog. Later account
// dialogs close at once.
TEST_F(DesktopKeysTest, EscapeOnTheFirstAccountDialogAsksBeforeTheProgramQuits) {
  const struct {
    const char* name;
    bool first_start;
    int answer;  // to the question, when asked
    bool ended;
  } cases[] = {
      {"first start, Yes", true, platform_ui::IDYES, true},
      {"first start, No", true, platform_ui::IDNO, false},
      {"first start, question closed", true, platform_ui::IDCANCEL, false},
      {"from the main window", false, platform_ui::IDYES, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (!c.first_start) NewWindow();
    answer_ = c.answer;
    messages_.clear();
    buzz::XmppClientSettings settings;
    CConfigurationDialog dialog(hub_->services(), &settings, false);
    const Outcome outcome = RunWithKeys(&dialog, [](platform_ui::DialogBase* d) {
      QWidget* focus = d->focusWidget() ? d->focusWidget() : d;
      QTest::keyClick(focus, Qt::Key_Escape);
    });
    EXPECT_EQ(outcome.ended, c.ended);
    EXPECT_EQ(messages_.size(), c.first_start ? 1u : 0u);
    if (outcome.ended) {
      EXPECT_EQ(outcome.code, platform_ui::IDCANCEL);
    }
    window_.reset();
  }
}

// Round the Tab stops of the buddy-list page, each list shows where the
// keyboard is exactly while it has it (a row drawn selected, or the empty
// list framed); the buddy list also while the soft keys act on its row.
// The notice strip is drawn plain once the keyboard left it: no soft key
// acts on a notice.
TEST_F(DesktopKeysTest, EachListShowsTheKeyboardWhileItHasItOnTheBuddyListsTabStops) {
  struct Row {
    const char* name;
    bool buddies;
    // The buddy rows are replaced after the list had the keyboard, as a
    // sign-in refills them.
    bool rows_replaced;
  };
  const Row rows[] = {{"no buddies", false, false},
                      {"buddies, none selected", true, false},
                      {"buddies, rows replaced since", true, true}};
  // Pixels of the selection's blue (a row drawn selected, or a frame); the
  // lists' white or yellow, their text and the grey status icons have none.
  auto highlighted = [](QWidget* list) {
    const QImage image = list->grab().toImage();
    int count = 0;
    for (int y = 0; y < image.height(); ++y) {
      for (int x = 0; x < image.width(); ++x) {
        const QColor c = image.pixelColor(x, y);
        if (c.blue() > 100 && c.blue() - c.red() > 50) ++count;
      }
    }
    return count;
  };
  QDir dir(QString::fromStdString(testing_support::BuildPath("screenshots")));
  dir.mkpath(QStringLiteral("."));
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    window_.reset();
    NewWindow();
    std::unique_ptr<NotificationInfoStruct> notice;
    if (row.buddies) {
      CBuddy* bob = AddBuddy("bob");
      AddBuddy("carol");
      const buzz::Jid sender("bob@example.org/home");
      bob->AddChatMessage(QStringLiteral("see you"), &sender, true, false, false);
      notice = std::make_unique<NotificationInfoStruct>(NotificationInfoStruct::kPersistent, bob);
      page_->UpdateNotificationRow(notice.get(), false);
    }
    if (row.rows_replaced) {
      page_->FocusList();
      window_->tab_strip()->strip()->setFocus(Qt::TabFocusReason);
      std::vector<CBuddy*> listed;
      for (int i = 0; i < page_->buddy_list()->GetItemCount(); ++i)
        listed.push_back(page_->BuddyOfRow(i));
      page_->buddy_list()->DeleteAllItems();
      for (CBuddy* buddy : listed) page_->UpdateBuddyRow(buddy, true);
    }
    window_->tab_strip()->strip()->setFocus(Qt::TabFocusReason);
    QCoreApplication::processEvents();
    platform_ui::ListCtrl* list = page_->buddy_list();
    platform_ui::ListCtrl* notices = page_->notification_list();
    bool list_reached = false;
    for (int stop = 0; stop < 8; ++stop) {
      QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
      QCoreApplication::processEvents();
      QWidget* focus = QApplication::focusWidget();
      const std::string where = "stop " + std::to_string(stop) + ", keyboard on " +
                                (focus == list      ? std::string("the buddy list")
                                 : focus == notices ? std::string("the notice strip")
                                 : focus            ? std::string(focus->metaObject()->className())
                                                    : std::string("nothing"));
      list_reached = list_reached || focus == list;
      window_->grab().save(dir.filePath(QStringLiteral("tab-stops-%1-%2.png")
                                            .arg(QString::fromUtf8(row.name).replace(' ', '-'))
                                            .arg(stop)));
      const bool list_drawn = highlighted(list) > 0;
      const bool list_should = focus == list || window_->GetCurrentBuddy() != nullptr;
      EXPECT_EQ(list_drawn, list_should)
          << where << ": buddy list drawn with the keyboard: " << list_drawn
          << ", has it or the keys act on its row: " << list_should;
      if (!notices->isVisible()) continue;
      const bool notices_drawn = highlighted(notices) > 0;
      EXPECT_EQ(notices_drawn, focus == notices)
          << where << ": notice strip drawn with the keyboard: " << notices_drawn;
    }
    EXPECT_TRUE(list_reached);
    if (notice) page_->UpdateNotificationRow(notice.get(), true);
  }
}
