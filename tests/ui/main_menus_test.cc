// The main window's menus: every command's enabling, check and text rule
// over the program's states, the menu trees against the resource tables, the
// rules fed from the real window, and the three run-time pop-ups (status,
// sessions, messages) with their choices.
#include <QApplication>
#include <QDir>
#include <QPlainTextEdit>
#include <QTemporaryDir>
#include <QTest>

#include <array>
#include <string>
#include <vector>

#include "app/buddy.h"
#include "app/buddy_collection.h"
#include "app/chat_room.h"
#include "app/registry_settings.h"
#include "net/xmpp/status.h"
#include "platform/ui/dialog_units.h"
#include "platform/ui/text_measurer.h"
#include "tests/support/build_paths.h"
#include "tests/support/screenshots.h"
#include "tests/ui/window_test_fixture.h"
#include "ui/buddy_list_dialog.h"
#include "ui/buddy_list_tab_ctrl.h"
#include "ui/camera_capture.h"
#include "ui/chat_dialog.h"
#include "ui/edit_custom_status_dialog.h"
#include "ui/file_select_dialog.h"
#include "ui/generic_modal_dialog.h"
#include "ui/main_command_rules.h"
#include "ui/main_dialog.h"
#include "ui/menu_resources.h"
#include "ui/owner_draw_menu.h"
#include "ui/tab_pref_dialog.h"

namespace {

using platform_ui::CommandUi;
using platform_ui::MenuItem;

// ---------------------------------------------------------------------------
// The rule table.

constexpr int kStates = 16;

// Builds the sample states; the index of a state is the column it has in the rule strings below.
// The empty braces clear every field, so state 0 stays at its defaults and each block sets only
// what differs. Where a state is copied from an earlier one, the earlier one must already be
// complete.
std::array<MainCommandState, kStates> States() {
  std::array<MainCommandState, kStates> s{};
  // 0: no account at all.
  // 1: signed out.
  s[1].has_account = true;
  // 2: connecting; 3: connecting with an offline gateway contact selected.
  s[2].has_account = true;
  s[2].account_state = kAccountConnecting;
  // The copy takes both fields just set on state 2, so states 2 and 3 differ in the gateway flag
  // alone. That flag is what turns Login on while connecting: its row has 0 in column 2 and 1 in
  // column 3.
  s[3] = s[2];
  s[3].selected_gateway_unavailable = true;
  // 4: signed in, no current buddy.
  s[4].has_account = true;
  s[4].account_state = kAccountSignedIn;
  s[4].own_available = true;
  s[4].own_show = buzz::Status::SHOW_ONLINE;
  // 5-9: a buddy that can talk and share, call states 0 to 4.
  for (int call = 0; call <= 4; ++call) {
    // Call state n lands in column 5 + n. The rows show the effect: Call is enabled in columns 5
    // and 8 (call states 0 and 3), Hangup in 6 to 9 (1 to 4), Mute in 7 and 9 (2 and 4).
    MainCommandState& b = s[5 + call];
    b = s[4];
    b.has_current_buddy = true;
    b.voice_capable = true;
    b.presence_available = true;
    b.share_capable = true;
    b.call_state = static_cast<CallState>(call);
  }
  // 10: a room.
  s[10] = s[4];
  s[10].has_current_buddy = true;
  // Voice and share capability stay false here, so Call, Send Files and Send Picture are expected
  // disabled in column 10 although the room counts as a current buddy.
  s[10].current_is_room = true;
  s[10].presence_available = true;
  // 11: signed off again (state 4), an offline buddy with a folder of its own.
  s[11].has_account = true;
  // Not copied from state 4, so the own presence stays unavailable. The row commands on a buddy
  // still work in this column, while those that need a signed-in account do not. Sending files is
  // off too, because the buddy's presence is unavailable even though share_capable is set.
  s[11].account_state = kAccountClosed;
  s[11].has_current_buddy = true;
  s[11].own_shared_folder = true;
  s[11].share_capable = true;
  // 12: busy, the latest version known, online buddies only, text selected
  // in the entry field.
  s[12] = s[4];
  // The own show value drives the check marks: Busy is checked in column 12 alone, and Away in
  // column 13 alone.
  s[12].own_show = buzz::Status::SHOW_DND;
  s[12].latest_version_known = true;
  s[12].show_online_only = true;
  s[12].entry_focused = true;
  // The selection is what separates states 12 and 13 for the edit commands: Copy and Cut are
  // enabled in 12 only, Paste in both, since pasting needs just the focus.
  s[12].entry_has_selection = true;
  // 13: away, the entry field focused without a selection.
  s[13] = s[4];
  s[13].own_show = buzz::Status::SHOW_AWAY;
  s[13].entry_focused = true;
  // 14: several accounts, the first signed in, another signed out.
  s[14] = s[4];
  s[14].several_accounts = true;
  // With one account signed in and another signed out, Login and Logout are both expected enabled,
  // in column 14.
  s[14].any_signed_out = true;
  s[14].any_signed_on = true;
  // 15: several accounts, all signed out.
  s[15].has_account = true;
  s[15].several_accounts = true;
  // any_signed_on stays false, so Login is enabled and Logout is not.
  s[15].any_signed_out = true;
  return s;
}

// One command's expected outcome over all sixteen states. Only one state may have a text of its
// own, which is enough for the rules tested here.
struct RuleRow {
  int id;
  // Per state: '1' enabled, '0' disabled; null: the command has no rule.
  const char* enabled;
  // Per state: '1' checked; null: never checked.
  const char* checked = nullptr;
  // The text the rule gives: |text| in every state but |other_state|, which
  // gets |other_text|; null: the label stays.
  const char* text = nullptr;
  // The default of -1 equals no state index, so a row that gives only a text expects that text in
  // every state.
  int other_state = -1;
  const char* other_text = nullptr;
  // The expected answer of MainCommandHasHandler. It is separate from the rule: a row may have a
  // null enabled string and still be handled, as Preferences and Exit are.
  bool handled = true;
};

//                         states: 0123456789ABCDEF
constexpr const char* kAll = "1111111111111111";
// Columns 5 to 11: the states with a current buddy, whether or not the account is signed in.
constexpr const char* kBuddy = "0000011111110000";
// Columns 4 to 10 and 12 to 14: the states copied from state 4, and state 4 itself. Column 11 is
// out because the account there is closed.
constexpr const char* kSignedIn = "0000111111101110";

// To read a row, take the character at the state's index. For Enable File Share in state 11 that
// is '1', and as 11 is also its other_state, the expected text is "Disable File Share"; in state 5
// it is enabled as "Enable File Share". A new state needs one more character in each string and a
// larger kStates.
const RuleRow kRules[] = {
    {menu_ids::kCall, "0000010010000000", nullptr, "Call", 8, "Resume"},
    {menu_ids::kHangup, "0000001111000000"},
    {menu_ids::kMute, "0000000101000000", nullptr, "Mute", 9, "UnMute"},
    {menu_ids::kBuddyInfo, kBuddy},
    {menu_ids::kAddBuddy, kSignedIn},
    {menu_ids::kRemoveBuddy, kBuddy},
    {menu_ids::kRenameBuddy, kBuddy},
    {menu_ids::kShowOnline, kSignedIn, nullptr, "Show online buddies", 12, "Show all buddies"},
    {menu_ids::kEnableFileShare, kBuddy, nullptr, "Enable File Share", 11, "Disable File Share"},
    {menu_ids::kJoinRoom, kSignedIn},
    {menu_ids::kCreateRoom, kSignedIn},
    {menu_ids::kEditJabberAccount, kAll},
    {menu_ids::kLegacyAccounts, kAll},
    {menu_ids::kPreferences, nullptr},
    {menu_ids::kCheckVersion, kAll},
    {menu_ids::kAbout, nullptr},
    {menu_ids::kLogin, "0101000000010011"},
    {menu_ids::kStatus, kSignedIn},
    {menu_ids::kLogout, "0011111111101110"},
    {menu_ids::kExit, nullptr},
    {menu_ids::kSessions, nullptr},
    {menu_ids::kPredefinedMessages, kAll, nullptr, "PDM's", 10, "Participants"},
    {menu_ids::kEditPdms, nullptr},
    {menu_ids::kEmoticons, nullptr},
    {menu_ids::kChatPreferences, nullptr},
    {menu_ids::kSendFiles, "0000011111000000"},
    {menu_ids::kSendPicture, "0000011111000000"},
    {menu_ids::kCloseSession, kBuddy, nullptr, "Close Session", 10, "Leave Conference"},
    {menu_ids::kGotoBuddyList, nullptr},
    {menu_ids::kCopy, "0000000000001000"},
    {menu_ids::kCut, "0000000000001000"},
    {menu_ids::kPaste, "0000000000001100"},
    {menu_ids::kChat, nullptr},
    {menu_ids::kBusy, kSignedIn, "0000000000001000"},
    {menu_ids::kAway, kSignedIn, "0000000000000100"},
    {menu_ids::kAccounts, nullptr},
    {menu_ids::kSendEntry, nullptr},
    {menu_ids::kNoEffect, nullptr},
    // The call panel's commands: no rule, no handler, so disabled anywhere.
    {32829, nullptr, nullptr, nullptr, -1, nullptr, false},
    {32832, nullptr, nullptr, nullptr, -1, nullptr, false},
    {32833, nullptr, nullptr, nullptr, -1, nullptr, false},
};

// Runs the whole table against the rule function, with no window involved. The handler check
// depends on the command alone, so it is made once per row, outside the loop over the states.
TEST(MainCommandRulesTest, EveryCommandInEveryState) {
  const auto states = States();
  for (const RuleRow& row : kRules) {
    EXPECT_EQ(MainCommandHasHandler(row.id), row.handled) << row.id;
    for (int i = 0; i < kStates; ++i) {
      // A fresh object for each state, so that a text or check mark from the state before cannot
      // make a missing one look right.
      CommandUi ui;
      ui.id = row.id;
      const bool has_rule = MainCommandRule(states[i], &ui);
      SCOPED_TRACE(::testing::Message() << "command " << row.id << " state " << i);
      // This must stop the test, not just record a failure: if a rule turned up for a row without
      // an enabled string, the lines below would index a null pointer.
      ASSERT_EQ(has_rule, row.enabled != nullptr);
      if (!has_rule) continue;
      EXPECT_EQ(ui.enabled, row.enabled[i] == '1');
      EXPECT_EQ(ui.checked, row.checked != nullptr && row.checked[i] == '1');
      if (!row.text) {
        // A rule that keeps the label must leave the text null, not repeat the label.
        EXPECT_EQ(ui.text, nullptr);
      } else {
        ASSERT_NE(ui.text, nullptr);
        EXPECT_STREQ(ui.text, i == row.other_state ? row.other_text : row.text);
      }
    }
  }
}

// ---------------------------------------------------------------------------
// The menu trees.

// "label=id" items, "-" separators, "label>(...)" sub-menus.
std::string Tree(std::span<const MenuItem> items) {
  // Calls itself for a pop-up's items, so nested menus come out in nested brackets. Two commands
  // with a separator between them give, for example, "Logout=32784, -, Exit=32803".
  std::string out;
  for (const MenuItem& item : items) {
    if (!out.empty()) out += ", ";
    if (item.IsSeparator()) {
      out += "-";
    } else if (item.IsPopup()) {
      out += std::string(item.text) + ">(" + Tree(item.popup) + ")";
    } else {
      out += std::string(item.text) + "=" + std::to_string(item.id);
    }
  }
  return out;
}

// Formats a soft key's entry, which is either a pop-up or a plain command. The pop-up's own label
// goes in front of the brackets: the chat bar's left key starts with "Insert>(", while a plain key
// gives just "Sessions=32788".
std::string Key(const MenuItem& key) {
  if (key.IsPopup()) return std::string(key.text) + ">(" + Tree(key.popup) + ")";
  return std::string(key.text) + "=" + std::to_string(key.id);
}

// The ids of a built menu in the same shape ("-" separators, ">(...)"
// sub-menus); what the window's bar shows.
std::string Ids(const QMenu* menu) {
  // Labels are left out on purpose of comparison: the rules may replace them while the menu is
  // built, whereas ids and structure have to match the table exactly.
  std::string out;
  for (QAction* action : menu->actions()) {
    if (!out.empty()) out += ",";
    if (action->isSeparator()) {
      out += "-";
    } else if (action->menu()) {
      out += ">(" + Ids(action->menu()) + ")";
    } else {
      // The command id travels in the action's data, the same place where Find looks for it.
      out += std::to_string(action->data().toInt());
    }
  }
  return out;
}

// The table's side of the comparison. Its punctuation must stay identical to the overload for
// built menus, because the test compares the two strings. The chat bar's Insert pop-up gives
// "32821,32820,-,32825" from both.
std::string Ids(std::span<const MenuItem> items) {
  std::string out;
  for (const MenuItem& item : items) {
    if (!out.empty()) out += ",";
    if (item.IsSeparator()) {
      out += "-";
    } else if (item.IsPopup()) {
      out += ">(" + Ids(item.popup) + ")";
    } else {
      out += std::to_string(item.id);
    }
  }
  return out;
}

// Pins labels, ids and order of the static tables, before any rule has run. That is why the text
// here is "Pre-defined messages", while the built chat menu is expected to show "PDM's" for the
// same id.
TEST(MainMenuResourcesTest, TheThreeMenuBarsAsTheProgramDefinesThem) {
  EXPECT_EQ(kMenuBuddyList.id, 132);
  EXPECT_EQ(Key(kMenuBuddyList.left),
            "Menu>(Call=32809, Hangup=32810, -, Buddy Options>(Buddy Info...=32830, -, Add Buddy=32798, "
            "Remove Buddy=32799, Rename Buddy=32800, Show online buddies=32813, Enable File Share=32839), -, "
            "Conference>(Join room=32844, Create room=32843), -, Options>(Accounts>(GoogleTalk/Jabber=32834, "
            "Legacy Accounts=32835), Preferences=32802, Check for new version=32818, About=32819), "
            "Login=32805, Status=32789, Logout=32784, -, Exit=32803)");
  // The right key is a plain command on this bar and has no brackets; on the two chat bars the
  // right key opens the large menu.
  EXPECT_EQ(Key(kMenuBuddyList.right), "Sessions=32788");

  EXPECT_EQ(kMenuChat.id, 10000);
  EXPECT_EQ(Key(kMenuChat.left), "Insert>(Pre-defined messages=32821, Edit PDMs=32820, -, Emoticons=32825)");
  EXPECT_EQ(Key(kMenuChat.right),
            "Menu>(Call=32809, Mute=32812, Hangup=32810, -, Chat Preferences=32852, -, "
            "Send>(Files and folders=32815, Picture=32837), -, Sessions=32788, Close Session=32774, "
            "Goto buddylist=32775, -, Enable File Share=32839, Edit>(Copy=32840, Cut=32841, Paste=32842))");

  EXPECT_EQ(kMenuRoomChat.id, 10050);
  EXPECT_EQ(Key(kMenuRoomChat.left), "Participants=32821");
  EXPECT_EQ(Key(kMenuRoomChat.right),
            "Menu>(Call=32809, Mute=32812, Hangup=32810, -, Send>(Files and folders=32815, Picture=32837), -, "
            "Sessions=32788, Close Session=32774, Goto buddylist=32775, Emoticons=32825, -, Edit PDMs=32820, "
            "Enable File Share=32839, Edit>(Copy=32840, Cut=32841, Paste=32842))");
}

// ---------------------------------------------------------------------------
// The window.

using testing_support::ScreenshotPath;

// Gives each test a new, shown main window on top of the base fixture's hub, and helpers that fill
// the hub with buddies and rooms.
class MainMenusTest : public WindowTest {
 protected:
  // The base part has to run first, because NewWindow reads hub_, which comes from there.
  void SetUp() override {
    WindowTest::SetUp();
    NewWindow();
  }

  // Undoes things in reverse: the run hook is static and would otherwise carry over into the next
  // test, and the window is destroyed before the base fixture ends because it was built on the
  // hub's services.
  void TearDown() override {
    OwnerDrawMenu::SetRunHook(nullptr);
    window_.reset();
    WindowTest::TearDown();
  }

  // Destroys the old window before building the new one, so two never exist at once. The
  // fixed-width measurer goes in before EnsureInitialized, so that text measured during
  // initialization does not depend on the machine's fonts.
  void NewWindow() {
    window_.reset();
    window_ = std::make_unique<CMainDialog>(hub_->services());
    window_->SetTextMeasurer(std::make_unique<platform_ui::FixedWidthTextMeasurer>(6, 13));
    window_->resize(240, 320);
    window_->EnsureInitialized();
    window_->show();
    window_->activateWindow();
    // Delivers the pending show and activation events, since the tests go on to depend on keyboard
    // focus.
    QCoreApplication::processEvents();
    // Fetched again for each window, as the page belongs to the window just built.
    page_ = window_->tab_strip()->buddy_list_page();
  }

  // The collection takes ownership and the returned pointer only borrows. With available false no
  // presence is set at all, so the voice and share arguments have no effect then.
  CBuddy* AddBuddy(const std::string& user, bool available, bool voice, bool share) {
    buzz::Jid jid(user + "@example.org");
    CBuddy* buddy =
        hub_->GetBuddyCollection()->AddBuddy(std::make_unique<CBuddy>(hub_.get(), jid, user, nullptr));
    if (available) {
      buzz::Status status;
      // Presence is reported for a full address, so a resource is added to the buddy's bare one.
      status.jid = buzz::Jid(user + "@example.org/home");
      status.available = true;
      status.show = buzz::Status::SHOW_ONLINE;
      status.voice_capable = voice;
      status.share_capable = share;
      buddy->UpdatePresence(status);
    }
    // Comes after the presence update, so the row is built from the buddy's final state.
    page_->UpdateBuddyRow(buddy, true);
    return buddy;
  }

  // Each nickname becomes the resource of the room's address, which is how a room tells its
  // participants apart. The name "gone" is special: it gets a presence that is not available. No
  // list row is made, so tests reach a room through ShowTab.
  CBuddy* AddRoom(const std::string& name, const std::vector<std::string>& nicknames) {
    buzz::Jid jid(name + "@conference.example.org");
    CBuddy* room = hub_->GetBuddyCollection()->AddBuddy(std::make_unique<CChatRoom>(hub_.get(), jid, nullptr));
    for (const std::string& nick : nicknames) {
      buzz::Status status;
      status.jid = buzz::Jid(name + "@conference.example.org/" + nick);
      status.available = nick != "gone";
      room->UpdatePresence(status);
    }
    return room;
  }

  // Makes the buddy's row the focused one, which is what GetCurrentBuddy goes by while the list
  // page is showing.
  void SelectRow(CBuddy* buddy) {
    int row = page_->buddy_list()->FindItemByData(reinterpret_cast<intptr_t>(buddy));
    // When no row carries the buddy's pointer as its data, the rows are searched again by asking
    // the page which buddy each one stands for.
    if (row < 0) {
      for (int r = 0; r < page_->buddy_list()->GetItemCount(); ++r) {
        if (page_->BuddyOfRow(r) == buddy) row = r;
      }
    }
    // A failure here leaves only this helper, not the calling test, which then goes on without the
    // selection.
    ASSERT_GE(row, 0);
    page_->buddy_list()->SetSelectionMark(row);
    // The selection mark alone is not enough: the list needs the focus as well, and the events
    // must be processed before the state is read.
    page_->FocusList();
    QCoreApplication::processEvents();
  }

  // The text and state a built bar pop-up gives command |id|.
  static QAction* Find(QMenu* menu, int id) {
    // Searches depth first and descends into sub-menus, so a command such as Copy is found inside
    // Edit. Separators are passed over, and null comes back when the id is nowhere in the menu.
    for (QAction* action : menu->actions()) {
      if (action->menu()) {
        if (QAction* found = Find(action->menu(), id)) return found;
      } else if (!action->isSeparator() && action->data().toInt() == id) {
        return action;
      }
    }
    return nullptr;
  }

  std::unique_ptr<CMainDialog> window_;
  // Borrowed from window_; it is valid only as long as that window lives.
  CBuddyListDialog* page_ = nullptr;
};

// Compares what the window really builds with the tables, for the buddy list, a chat and a room in
// turn. The list bar comes first because it needs the window as it opens, before a chat tab is
// shown.
TEST_F(MainMenusTest, BarMenusAreTheResourceTablesWithTheRulesApplied) {
  CBuddy* bob = AddBuddy("bob", true, true, true);
  CBuddy* room = AddRoom("lounge", {"ann"});
  struct Bar {
    const platform_ui::MenuBarTemplate* table;
    // Null means no chat tab is opened and the buddy list stays in front.
    CBuddy* shown;
  };
  for (const Bar& bar : {Bar{&kMenuBuddyList, nullptr}, Bar{&kMenuChat, bob}, Bar{&kMenuRoomChat, room}}) {
    if (bar.shown) window_->ShowTab(1, bar.shown);
    // The bar has to follow the page shown; with the wrong bar the comparisons below would be
    // pointless, so the test stops.
    ASSERT_EQ(window_->menu_bar()->menu_id(), bar.table->id);
    for (int key = 0; key < 2; ++key) {
      const MenuItem& item = key == 0 ? bar.table->left : bar.table->right;
      std::unique_ptr<QMenu> menu = window_->menu_bar()->BuildPopup(key);
      QToolButton* button = key == 0 ? window_->menu_bar()->left_key() : window_->menu_bar()->right_key();
      if (!item.IsPopup()) {
        // A plain command key has no pop-up to build, so null is the right result here, and the
        // button shows the table's label unchanged.
        EXPECT_EQ(menu, nullptr);
        EXPECT_EQ(button->text().toStdString(), item.text);
        continue;
      }
      ASSERT_TRUE(menu);
      EXPECT_EQ(Ids(menu.get()), Ids(item.popup)) << bar.table->id << " key " << key;
      // The conversion to std::string makes this compare characters, not two pointers. It selects
      // the large menu, which is on the left key of the buddy list bar and on the right key of the
      // others.
      if (item.text == std::string("Menu")) {
        menu->popup(window_->mapToGlobal(QPoint(0, 0)));
        // Lets the pop-up be laid out and painted before the picture is taken.
        QCoreApplication::processEvents();
        EXPECT_TRUE(menu->grab().save(ScreenshotPath(QStringLiteral("menu-") + QString::number(bar.table->id))));
        menu->hide();
      }
      // Key 1 is the right key, where both chat bars keep the commands looked up here.
      if (bar.shown == bob && key == 1) {
        // Signed out with bob on the chat page: he is the current buddy.
        EXPECT_EQ(Find(menu.get(), menu_ids::kCloseSession)->text(), QStringLiteral("Close Session"));
        EXPECT_TRUE(Find(menu.get(), menu_ids::kCloseSession)->isEnabled());
        EXPECT_TRUE(Find(menu.get(), menu_ids::kCall)->isEnabled());
        EXPECT_TRUE(Find(menu.get(), menu_ids::kSendFiles)->isEnabled());
        // Nothing has been selected in the entry field, and Copy needs a selection.
        EXPECT_FALSE(Find(menu.get(), menu_ids::kCopy)->isEnabled());
        EXPECT_EQ(Find(menu.get(), menu_ids::kEnableFileShare)->text(), QStringLiteral("Enable File Share"));
      }
      if (bar.shown == bob && key == 0) {
        EXPECT_EQ(Find(menu.get(), menu_ids::kPredefinedMessages)->text(), QStringLiteral("PDM's"));
      }
      if (bar.shown == room && key == 1) {
        EXPECT_EQ(Find(menu.get(), menu_ids::kCloseSession)->text(), QStringLiteral("Leave Conference"));
        // The room was made without share capability, the same case as column 10 of the rule
        // table.
        EXPECT_FALSE(Find(menu.get(), menu_ids::kSendFiles)->isEnabled());
      }
    }
    if (bar.shown) {
      EXPECT_TRUE(window_->grab().save(ScreenshotPath(QStringLiteral("menu-bar-") + QString::number(bar.table->id))));
    }
  }
}

// Follows the current buddy through the list, the search box and the chat page, and checks the
// commands that act on it. The steps build on one another: the folder set for Buddy Info is the
// one Disable File Share then removes.
TEST_F(MainMenusTest, TheCurrentBuddyIsTheFocusedRowOrTheChatPagesBuddy) {
  CBuddy* bob = AddBuddy("bob", true, true, false);
  SelectRow(bob);
  EXPECT_EQ(window_->GetCurrentBuddy(), bob);
  MainCommandState state = window_->GatherCommandState();
  EXPECT_TRUE(state.has_current_buddy);
  // Voice and share come from the buddy's own presence, as given to AddBuddy; they are filled in
  // even though there is no account.
  EXPECT_TRUE(state.voice_capable);
  EXPECT_FALSE(state.share_capable);
  EXPECT_TRUE(state.has_account == false);

  // The search box, passed on the way to the soft keys, keeps the row; what
  // is typed there lists the rows anew, none of them current: the row
  // commands do nothing.
  page_->search_box()->setFocus();
  QCoreApplication::processEvents();
  EXPECT_EQ(window_->GetCurrentBuddy(), bob);
  QTest::keyClicks(page_->search_box(), QStringLiteral("bo"));
  // Listed again as the refill lists a signed-in account's buddy.
  page_->UpdateBuddyRow(bob, true);
  // Makes sure the row is really back in the list, so that the null below means "no row is
  // current" and not "no row is there".
  ASSERT_EQ(page_->BuddyOfRow(0), bob);
  EXPECT_EQ(window_->GetCurrentBuddy(), nullptr);
  EXPECT_FALSE(window_->GatherCommandState().has_current_buddy);
  // Empties the record first, so the check after the command sees only boxes which that command
  // opened.
  messages_.clear();
  window_->OnCommand(menu_ids::kBuddyInfo);
  EXPECT_TRUE(messages_.empty());
  page_->search_box()->clear();
  page_->UpdateBuddyRow(bob, true);

  // Buddy Info on the focused row.
  bob->SetSharedFolder(QStringLiteral("/srv/share"));
  SelectRow(bob);
  window_->OnCommand(menu_ids::kBuddyInfo);
  ASSERT_EQ(messages_.size(), 1u);
  EXPECT_EQ(messages_[0], QStringLiteral("Name: bob\n\nId: bob@example.org\n\nStatus: Available\n\nShared Folder: /srv/share"));
  // Read again after the folder was set, because a gathered state is a copy and does not follow
  // later changes.
  state = window_->GatherCommandState();
  EXPECT_TRUE(state.own_shared_folder);
  // Disable File Share drops the buddy's own folder, for good.
  window_->OnCommand(menu_ids::kEnableFileShare);
  // With a folder of its own, the buddy's command reads "Disable File Share" and takes the folder
  // away at once; without one, the same command opens the folder chooser.
  EXPECT_FALSE(bob->HasSharedFolder());
  EXPECT_FALSE(window_->GatherCommandState().own_shared_folder);

  // Show online buddies flips the flag and saves it.
  window_->OnCommand(menu_ids::kShowOnline);
  bool saved = false;
  // Reads through a new settings object, so the value comes from storage and not from the
  // preferences the window holds.
  CRegistrySettings().GetShowOnline(&saved);
  EXPECT_TRUE(hub_->services()->preferences->show_online_only());
  EXPECT_TRUE(saved);
  // The second run goes back to the initial value, which proves that the command toggles and does
  // not merely switch on.
  window_->OnCommand(menu_ids::kShowOnline);
  CRegistrySettings().GetShowOnline(&saved);
  EXPECT_FALSE(saved);

  // The chat page's entry field: Copy and Cut need a selection.
  window_->ShowTab(1, bob);
  QPlainTextEdit* entry = window_->tab_strip()->chat_page()->entry_field();
  entry->setPlainText(QStringLiteral("hello"));
  entry->setFocus();
  QCoreApplication::processEvents();
  state = window_->GatherCommandState();
  EXPECT_TRUE(state.entry_focused);
  EXPECT_FALSE(state.entry_has_selection);
  entry->selectAll();
  EXPECT_TRUE(window_->GatherCommandState().entry_has_selection);
  // The focus is in the entry field now, not in the list, so the buddy comes from the chat page.
  EXPECT_EQ(window_->GetCurrentBuddy(), bob);
}

// Builds the status pop-up from two custom online texts and one busy text, then compares ids,
// labels and geometry. Labels must survive exactly, since users may type characters that menus
// normally interpret.
TEST_F(MainMenusTest, StatusPopupItemsAndTheirPlainTextLabels) {
  // A status text from a peer or a user: ampersands, a tab and markup stay
  // as they are.
  const QString odd = QStringLiteral("R&D\tmeeting <b>now</b>");
  *window_->mutable_custom_online() = {QStringLiteral("At lunch"), odd};
  *window_->mutable_custom_busy() = {QStringLiteral("Driving")};
  std::unique_ptr<OwnerDrawMenu> menu = window_->BuildStatusMenu();
  std::vector<int> ids;
  std::vector<QString> labels;
  for (QAction* action : menu->actions()) {
    // Separators are recorded as 0, which keeps their places visible in the id list; the labels
    // list leaves them out, hence 14 entries against 11.
    ids.push_back(action->isSeparator() ? 0 : OwnerDrawMenu::IdOf(action));
    if (!action->isSeparator()) labels.push_back(OwnerDrawMenu::LabelOf(action));
  }
  // Custom texts are numbered on from their group: the online ones take 60302 and 60303 after
  // 60301, and the busy one takes 60312 after 60311.
  EXPECT_EQ(ids, (std::vector<int>{60301, 60326, 60302, 60303, 0, 60311, 60312, 0, 60321, 0, 60322, 60324, 60323,
                                   60325}));
  EXPECT_EQ(labels, (std::vector<QString>{QStringLiteral("Available"), QStringLiteral("On Quorvane"),
                                          QStringLiteral("At lunch"), odd, QStringLiteral("Busy"),
                                          QStringLiteral("Driving"), QStringLiteral("Away"),
                                          QStringLiteral("File share on"), QStringLiteral("Set current as default"),
                                          QStringLiteral("Custom Status..."), QStringLiteral("Clear custom status")}));
  // No mnemonic: the action's text has every '&' doubled.
  EXPECT_EQ(menu->Items()[3]->text(), QStringLiteral("R&&D meeting <b>now</b>"));
  // The height must match the drawn item size exactly, while the width may grow to fit a long
  // label.
  for (QAction* item : menu->Items()) {
    EXPECT_EQ(menu->actionGeometry(item).height(), OwnerDrawMenu::ItemSize().height());
    EXPECT_GE(menu->actionGeometry(item).width(), OwnerDrawMenu::ItemSize().width());
  }
  EXPECT_EQ(window_->StatusMenuPosition(), window_->mapToGlobal(QPoint(3, platform_ui::Sy(22))));

  menu->popup(window_->StatusMenuPosition());
  // Highlights the item with the odd text, so that the picture shows it in its selected look.
  menu->setActiveAction(menu->Items()[3]);
  QCoreApplication::processEvents();
  EXPECT_TRUE(menu->grab().save(ScreenshotPath(QStringLiteral("status-popup"))));
  menu->hide();

  // Without custom statuses there is nothing to clear.
  window_->mutable_custom_online()->clear();
  window_->mutable_custom_busy()->clear();
  // The menu has to be built again, as the old one still holds the items made from the former
  // lists.
  menu = window_->BuildStatusMenu();
  // 60325, which clears the custom texts, is gone, so the editor's item 60323 is now the last.
  EXPECT_EQ(OwnerDrawMenu::IdOf(menu->Items().back()), 60323);
}

// Runs each status choice from a known sharing flag and status text, and compares both afterwards.
// Choosing a plain status while sharing ends the sharing; setting the default or cancelling the
// editor does not.
TEST_F(MainMenusTest, StatusChoicesAndTheFileSharingFlag) {
  // A global folder exists from the start, so switching sharing on needs only a confirmation and
  // no folder chooser.
  hub_->SetGlobalFileSharePath(false, QDir::tempPath());
  struct Case {
    const char* name;
    bool sharing_before;
    int choice;
    bool agree;          // to every message box
    int editor_result;   // the custom status editor's end
    bool sharing_after;
    const char* text_after;  // null: unchanged
  };
  // Custom ids with no matching text fall back to their group's first entry: 60309 gives
  // "Available" and 60319 gives "Busy", because this test sets no custom texts.
  const Case cases[] = {
      {"available", true, 60301, true, 0, false, "Available"},
      {"on quorvane", false, 60326, true, 0, false, "On Quorvane"},
      {"busy", false, 60311, true, 0, false, "Busy"},
      {"away", true, 60321, true, 0, false, "Away"},
      {"custom online past the list", false, 60309, true, 0, false, "Available"},
      {"custom busy past the list", false, 60319, true, 0, false, "Busy"},
      // Only the default changes; sharing goes on.
      {"set as default while sharing", true, 60324, true, 0, true, nullptr},
      {"set as default cancelled while sharing", true, 60324, false, 0, true, nullptr},
      {"set as default while not sharing", false, 60324, true, 0, false, nullptr},
      {"editor cancelled while sharing", true, 60323, true, platform_ui::IDCANCEL, true,
       "File share on"},
      {"editor cancelled while not sharing", false, 60323, true, platform_ui::IDCANCEL, false,
       nullptr},
      {"clear while sharing", true, 60325, true, 0, true, "File share on"},
      {"clear while not sharing", false, 60325, true, 0, false, "Available"},
      {"share, confirmed, the folder kept", false, 60322, true, 0, true, "File share on"},
      {"share cancelled", true, 60322, false, 0, false, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    hub_->SetFileShareOn(c.sharing_before);
    // A marker that none of the choices produces, so an untouched status text can be told from one
    // that was set again to the same value.
    window_->SetStatusText(QStringLiteral("before"));
    platform_ui::SetMessageBoxResponder([&](const platform_ui::MessageBoxRequest& request) {
      messages_.push_back(request.text);
      // Yes/No boxes and OK/Cancel boxes have different button ids, so one agree flag has to be
      // translated for each kind.
      if (request.type & platform_ui::MB_YESNO) return c.agree ? platform_ui::IDYES : platform_ui::IDNO;
      return c.agree ? platform_ui::IDOK : platform_ui::IDCANCEL;
    });
    platform_ui::SetModalHook([&](platform_ui::DialogBase* shown) {
      // The custom status editor is the only dialog a choice may open here. Another type fails the
      // test and is not sent a result.
      ASSERT_NE(dynamic_cast<CEditCustomStatusDialog*>(shown), nullptr);
      shown->OnCommand(c.editor_result);
    });
    window_->OnStatusChoice(c.choice);
    platform_ui::SetModalHook(nullptr);
    EXPECT_EQ(hub_->IsFileShareOn(), c.sharing_after);
    // A null text_after means the marker must still be there.
    EXPECT_EQ(window_->status_text(), c.text_after ? QString::fromUtf8(c.text_after) : QStringLiteral("before"));
  }
}

// Covers the sessions pop-up from its items and position to the choices made in it, both through
// the menu and as direct commands.
TEST_F(MainMenusTest, SessionsPopupListsOpenSessionsAndSitsAboveTheBottom) {
  std::vector<CBuddy*> buddies;
  for (int i = 0; i < 10; ++i) {
    CBuddy* buddy = AddBuddy("user" + std::to_string(i), i % 2 == 0, false, false);
    // A chat message is what makes a session. user9 gets none and must be missing, which leaves
    // nine sessions for ten buddies.
    if (i < 9) buddy->AddChatMessage(QStringLiteral("hi"), nullptr, true, false, false);
    buddies.push_back(buddy);
  }
  // A display name with markup and an ampersand is drawn as it is.
  buddies[0]->SetName(QStringLiteral("Tom & <i>Jerry</i>"));
  std::unique_ptr<OwnerDrawMenu> menu = window_->BuildSessionsMenu();
  QList<QAction*> items = menu->Items();
  ASSERT_EQ(items.size(), 10);  // Main Window and nine sessions
  EXPECT_EQ(OwnerDrawMenu::LabelOf(items[0]), QStringLiteral("Main Window"));
  EXPECT_EQ(OwnerDrawMenu::IdOf(items[0]), 60000);
  // The order of the sessions is not taken for granted, so the renamed buddy is looked up by the
  // id stored in its item. The start value of -1 makes the check after the loop fail if he is not
  // listed.
  int tom = -1;
  for (int i = 1; i < items.size(); ++i) {
    EXPECT_EQ(OwnerDrawMenu::IdOf(items[i]), 60000 + i);
    if (OwnerDrawMenu::DataOf(items[i]) == buddies[0]->GetId()) tom = i;
  }
  ASSERT_GT(tom, 0);
  EXPECT_EQ(OwnerDrawMenu::LabelOf(items[tom]), QStringLiteral("Tom & <i>Jerry</i>"));
  // More than eight items: still eight item heights above the bottom.
  const QRect frame(window_->mapToGlobal(QPoint(0, 0)), window_->size());
  // QRect's bottom is the last row inside the rectangle, so 1 is added to get the edge. The item
  // count is capped: 10 items are lifted by 8 heights, while 3 items, checked next, are lifted by
  // 3.
  EXPECT_EQ(window_->SessionsMenuPosition(10),
            QPoint(frame.left() + platform_ui::Sx(100), frame.bottom() + 1 - 8 * platform_ui::Sy(18)));
  EXPECT_EQ(window_->SessionsMenuPosition(3).y(), frame.bottom() + 1 - 3 * platform_ui::Sy(18));
  menu->popup(window_->SessionsMenuPosition(10));
  QCoreApplication::processEvents();
  EXPECT_TRUE(menu->grab().save(ScreenshotPath(QStringLiteral("sessions-popup"))));
  menu->hide();

  // Choosing a session opens its chat; Main Window goes back.
  OwnerDrawMenu::SetRunHook([](OwnerDrawMenu* shown, const QPoint&) { return shown->Items()[2]; });
  // Taken from the menu built earlier, while the command builds its own. Both must list the
  // sessions in the same order for index 2 to mean the same buddy.
  const intptr_t chosen = OwnerDrawMenu::DataOf(items[2]);
  window_->OnCommand(menu_ids::kSessions);
  // Stops the test if no chat page was opened, because the next line goes through the pointer.
  ASSERT_NE(window_->tab_strip()->chat_page(), nullptr);
  EXPECT_EQ(window_->tab_strip()->chat_page()->GetBuddy()->GetId(), chosen);
  EXPECT_EQ(window_->tab_strip()->GetCurSel(), 1);
  // The hook replaces the user's pick: the action it returns is treated as the chosen one. Item 0
  // is Main Window.
  OwnerDrawMenu::SetRunHook([](OwnerDrawMenu* shown, const QPoint&) { return shown->Items()[0]; });
  window_->OnCommand(menu_ids::kSessions);
  EXPECT_EQ(window_->tab_strip()->GetCurSel(), 0);
  // The same item ids sent as commands.
  window_->OnCommand(60000 + 3);
  ASSERT_NE(window_->tab_strip()->chat_page(), nullptr);
  EXPECT_EQ(window_->tab_strip()->chat_page()->GetBuddy()->GetId(), OwnerDrawMenu::DataOf(items[3]));
  EXPECT_EQ(window_->tab_strip()->GetCurSel(), 1);
  // The base id itself stands for Main Window, so it goes back to the first tab just as the menu
  // item does.
  window_->OnCommand(60000);
  EXPECT_EQ(window_->tab_strip()->GetCurSel(), 0);
  window_->OnCommand(60000 + 10);  // past the sessions: nothing
  EXPECT_EQ(window_->tab_strip()->GetCurSel(), 0);
}

// The same pop-up has two uses: in a chat with one buddy it offers lines to insert, and in a room
// it lists the participants to write to.
TEST_F(MainMenusTest, MessagesPopupInsertsALineOrListsTheRoomsParticipants) {
  CBuddy* bob = AddBuddy("bob", true, false, false);
  window_->ShowTab(1, bob);
  std::unique_ptr<OwnerDrawMenu> menu = window_->BuildMessagesMenu();
  ASSERT_EQ(menu->Items().size(), window_->predefined_messages().size());
  EXPECT_EQ(OwnerDrawMenu::IdOf(menu->Items()[0]), 60201);
  const QRect frame(window_->mapToGlobal(QPoint(0, 0)), window_->size());
  // Positioned at the left edge and capped at eleven heights, so 12 items are lifted no further
  // than 11 would be.
  EXPECT_EQ(window_->MessagesMenuPosition(12), QPoint(frame.left(), frame.bottom() + 1 - 11 * platform_ui::Sy(18)));

  OwnerDrawMenu::SetRunHook([](OwnerDrawMenu* shown, const QPoint&) { return shown->Items()[2]; });
  window_->OnCommand(menu_ids::kPredefinedMessages);
  // The entry field was empty, so after inserting the third message it holds exactly that line.
  EXPECT_EQ(window_->tab_strip()->chat_page()->entry_field()->toPlainText(), window_->predefined_messages()[2]);

  // A room lists its present participants by nickname, in presence order.
  CBuddy* room = AddRoom("lounge", {"ann", "gone", "b&b"});
  window_->ShowTab(1, room);
  menu = window_->BuildMessagesMenu();
  std::vector<QString> present;
  // The expected names are read from the room's presences, so the test relies on the pop-up
  // keeping that order and not on the order in which they were added.
  for (const buzz::Status& presence : room->GetPresences()) {
    if (presence.available) present.push_back(QString::fromStdString(presence.jid.resource()));
  }
  ASSERT_EQ(present.size(), 2u);
  ASSERT_EQ(menu->Items().size(), 2);
  EXPECT_EQ(menu->LabelAt(0), present[0]);
  EXPECT_EQ(menu->LabelAt(1), present[1]);
  // An index past the last item gives an empty label: two participants use 0 and 1, and 2 is
  // already outside.
  EXPECT_EQ(menu->LabelAt(2), QString());
  menu->popup(window_->MessagesMenuPosition(2));
  QCoreApplication::processEvents();
  EXPECT_TRUE(menu->grab().save(ScreenshotPath(QStringLiteral("participants-popup"))));
  menu->hide();

  // More participants than pre-defined messages: every item, the last one
  // too, opens the private-message dialog for its participant.
  std::vector<std::string> many;
  // Twelve participants give the item indexes 0 to 11; the first and the last are chosen below.
  for (int i = 0; i < 12; ++i) many.push_back("p" + std::to_string(i));
  CBuddy* crowd = AddRoom("crowd", many);
  window_->ShowTab(1, crowd);
  QStringList opened;
  platform_ui::SetModalHook([&](platform_ui::DialogBase* shown) {
    // Records which dialog came up, then cancels it, so that the command returns and no message
    // goes out.
    opened.append(shown->objectName());
    shown->OnCommand(platform_ui::IDCANCEL);
  });
  for (int k : {0, 11}) {
    // The index is captured by value, so each hook keeps its own k.
    OwnerDrawMenu::SetRunHook([k](OwnerDrawMenu* shown, const QPoint&) { return shown->Items()[k]; });
    window_->OnCommand(menu_ids::kPredefinedMessages);
  }
  platform_ui::SetModalHook(nullptr);
  EXPECT_EQ(opened, (QStringList{QStringLiteral("PrivateMessageDialog"), QStringLiteral("PrivateMessageDialog")}));
}

// Runs the version check with no version known, then with an equal, an older and a newer one. The
// boxes are collected over the first four commands and compared by position, so the order of those
// commands matters.
TEST_F(MainMenusTest, CheckForNewVersionAndTheOtherMessageBoxes) {
  answer_ = platform_ui::IDCANCEL;
  window_->OnCommand(menu_ids::kCheckVersion);
  hub_->SetLatestVersion(QStringLiteral("1.19"));
  window_->OnCommand(menu_ids::kCheckVersion);
  // Shows that the parts are compared as numbers: 2 is less than 19, although "1.2" would sort
  // after "1.19" as text or as a decimal.
  hub_->SetLatestVersion(QStringLiteral("1.2"));
  window_->OnCommand(menu_ids::kCheckVersion);
  window_->OnCommand(menu_ids::kLegacyAccounts);
  ASSERT_EQ(messages_.size(), 4u);
  // Nothing learns a version: no promise that trying later helps.
  EXPECT_EQ(messages_[0],
            QStringLiteral("No version source is configured, so Quorvane cannot tell whether a "
                           "newer version exists."));
  // "1.2" is older than the running "1.19": no dialog.
  EXPECT_EQ(messages_[1], QStringLiteral("No newer version is available"));
  EXPECT_EQ(messages_[2], QStringLiteral("No newer version is available"));
  EXPECT_EQ(messages_[3],
            QStringLiteral("You can edit legacy accounts only when your GoogleTalk/Jabber client is online."));
  messages_.clear();
  // The second part, 20, is above 19, so this time the update dialog must open and no message box
  // may appear.
  hub_->SetLatestVersion(QStringLiteral("1.20"));
  bool offered = false;
  platform_ui::SetModalHook([&](platform_ui::DialogBase* shown) {
    offered = shown->objectName() == QStringLiteral("OTADialog");
    shown->OnCommand(platform_ui::IDCANCEL);
  });
  window_->OnCommand(menu_ids::kCheckVersion);
  EXPECT_TRUE(offered);
  EXPECT_TRUE(messages_.empty());
  // Cancelling the offer must leave the program running.
  EXPECT_FALSE(window_->ended());
}

// Opens each dialog through its command and answers it from a hook, which also notes the order in
// which they came.
TEST_F(MainMenusTest, PreferencesAndTheFolderChooserBehindTheCommands) {
  QTemporaryDir root;
  ASSERT_TRUE(root.isValid());
  ASSERT_TRUE(QDir(root.path()).mkpath(QStringLiteral("shared/pictures")));
  // The trailing slash matters, as the folders stored later are compared with this exact string.
  const QString shared = root.path() + QStringLiteral("/shared/");
  QStringList shown;
  platform_ui::SetModalHook([&](platform_ui::DialogBase* dialog) {
    if (dynamic_cast<CTabPrefDialog*>(dialog)) shown.append(QStringLiteral("preferences"));
    if (dynamic_cast<CGenericModalDialog*>(dialog)) shown.append(QStringLiteral("chat preferences"));
    if (auto* chooser = dynamic_cast<CFileSelectDialog*>(dialog)) {
      shown.append(chooser->mode() == CFileSelectDialog::kSelectFolder ? QStringLiteral("folder")
                                                                      : QStringLiteral("items"));
      chooser->OpenTreeAlong(shared);
      chooser->OnCommand(platform_ui::IDOK);
      // The chooser has already been closed with OK; falling through would send it a Cancel as
      // well.
      return;
    }
    dialog->OnCommand(platform_ui::IDCANCEL);
  });
  window_->OnCommand(menu_ids::kPreferences);
  // Share capability is needed here, because Send Files is one of the commands run below.
  CBuddy* bob = AddBuddy("bob", true, false, true);
  window_->ShowTab(1, bob);
  window_->OnCommand(menu_ids::kChatPreferences);
  // Enable File Share: the chosen folder becomes bob's own.
  window_->OnCommand(menu_ids::kEnableFileShare);
  EXPECT_EQ(bob->GetSharedFolder(), shared);
  // Sharing on without a global folder: the chooser's folder becomes it.
  hub_->SetGlobalFileSharePath(false, QString());
  window_->OnStatusChoice(60322);
  // The global path was emptied beforehand, so this value can only have come from the chooser.
  EXPECT_EQ(hub_->GetGlobalFileSharePath(), shared);
  EXPECT_TRUE(hub_->IsFileShareOn());
  EXPECT_EQ(window_->status_text(), QStringLiteral("File share on"));
  // Send Files with nothing ticked sends nothing.
  window_->OnCommand(menu_ids::kSendFiles);
  platform_ui::SetModalHook(nullptr);
  // The two folder entries come from Enable File Share and from switching sharing on; "items" is
  // the chooser of Send Files, which uses the other mode.
  EXPECT_EQ(shown, (QStringList{QStringLiteral("preferences"), QStringLiteral("chat preferences"),
                                QStringLiteral("folder"), QStringLiteral("folder"), QStringLiteral("items")}));
}

// Feeds each possible capture result to Send Picture and checks what the user is told. Cancelling
// is the user's own decision and stays silent, while the three failures each give one box.
TEST_F(MainMenusTest, SendPictureReportsWhatTheCameraGaveBack) {
  CBuddy* bob = AddBuddy("bob", true, false, true);
  window_->ShowTab(1, bob);
  struct Case {
    CaptureResult result;
    const char* message;  // null: none
  };
  const Case cases[] = {
      {CaptureResult::kCancelled, nullptr},
      {CaptureResult::kOutOfMemory, "Out Of memory"},
      {CaptureResult::kInvalidArg, "Invalid Arg"},
      {CaptureResult::kError, "Unknown Error"},
      // Taken: bob has no account here, so nothing goes out and nothing is said.
      {CaptureResult::kOk, nullptr},
  };
  for (const Case& c : cases) {
    // Counts the calls to the camera anew for each case; exactly one is expected, so a failed
    // capture is not tried again.
    int asked = 0;
    SetCaptureResponder([&](QString* path) {
      ++asked;
      *path = QStringLiteral("/tmp/picture.jpg");
      return c.result;
    });
    messages_.clear();
    window_->OnCommand(menu_ids::kSendPicture);
    EXPECT_EQ(asked, 1);
    if (c.message) {
      ASSERT_EQ(messages_.size(), 1u);
      EXPECT_EQ(messages_[0], QString::fromUtf8(c.message));
    } else {
      EXPECT_TRUE(messages_.empty());
    }
  }
  // The responder refers to locals of the loop that are gone by now, so it must not stay
  // installed.
  SetCaptureResponder(nullptr);
}

}  // namespace
