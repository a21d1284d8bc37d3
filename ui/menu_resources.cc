// Menu tables.
#include "ui/menu_resources.h"

#include "platform/ui/message_box.h"

using platform_ui::MenuBarTemplate;
using platform_ui::MenuItem;
using platform_ui::kSeparator;
using namespace menu_ids;

namespace {

// Constant menu tables, built from the innermost pop-ups outward. An entry with id 0 issues no
// command of its own and opens the array given as its third value; other captioned entries carry a
// command id. Child arrays come before the menus that hold them, because each initializer names
// its child. The bars at the end join a menu number to two top-level entries, which are either a
// direct command or a "Menu" or "Insert" pop-up.
constexpr MenuItem kBuddyOptions[] = {
    {kBuddyInfo, "Buddy Info..."}, kSeparator,
    {kAddBuddy, "Add Buddy"},      {kRemoveBuddy, "Remove Buddy"},
    {kRenameBuddy, "Rename Buddy"}, {kShowOnline, "Show online buddies"},
    {kEnableFileShare, "Enable File Share"},
};
constexpr MenuItem kConference[] = {{kJoinRoom, "Join room"}, {kCreateRoom, "Create room"}};
constexpr MenuItem kAccountsMenu[] = {{kEditJabberAccount, "GoogleTalk/Jabber"},
                                      {kLegacyAccounts, "Legacy Accounts"}};
// Nested pop-ups make the path to an account command Menu, Options, Accounts, then for example
// "GoogleTalk/Jabber" with id 32834.
constexpr MenuItem kOptions[] = {
    {0, "Accounts", kAccountsMenu},
    {kPreferences, "Preferences"},
    {kCheckVersion, "Check for new version"},
    {kAbout, "About"},
};
constexpr MenuItem kBuddyListMenu[] = {
    {kCall, "Call"}, {kHangup, "Hangup"}, kSeparator,
    {0, "Buddy Options", kBuddyOptions}, kSeparator,
    {0, "Conference", kConference}, kSeparator,
    {0, "Options", kOptions},
    {kLogin, "Login"}, {kStatus, "Status"}, {kLogout, "Logout"}, kSeparator,
    {kExit, "Exit"},
};

// Shared by the chat and the room menus, so an entry added here shows up in both.
constexpr MenuItem kSend[] = {{kSendFiles, "Files and folders"}, {kSendPicture, "Picture"}};
constexpr MenuItem kEdit[] = {{kCopy, "Copy"}, {kCut, "Cut"}, {kPaste, "Paste"}};
constexpr MenuItem kInsert[] = {{kPredefinedMessages, "Pre-defined messages"},
                                {kEditPdms, "Edit PDMs"}, kSeparator,
                                {kEmoticons, "Emoticons"}};
constexpr MenuItem kChatMenu[] = {
    {kCall, "Call"}, {kMute, "Mute"}, {kHangup, "Hangup"}, kSeparator,
    {kChatPreferences, "Chat Preferences"}, kSeparator,
    {0, "Send", kSend}, kSeparator,
    {kSessions, "Sessions"}, {kCloseSession, "Close Session"}, {kGotoBuddyList, "Goto buddylist"},
    kSeparator,
    {kEnableFileShare, "Enable File Share"}, {0, "Edit", kEdit},
};
// The room bar has no "Insert" pop-up, so "Emoticons" and "Edit PDMs" are listed here directly.
constexpr MenuItem kRoomMenu[] = {
    {kCall, "Call"}, {kMute, "Mute"}, {kHangup, "Hangup"}, kSeparator,
    {0, "Send", kSend}, kSeparator,
    {kSessions, "Sessions"}, {kCloseSession, "Close Session"}, {kGotoBuddyList, "Goto buddylist"},
    {kEmoticons, "Emoticons"}, kSeparator,
    {kEditPdms, "Edit PDMs"}, {kEnableFileShare, "Enable File Share"}, {0, "Edit", kEdit},
};
// "Send" is not a pop-up here, so the two send captions spell out the verb while keeping the ids
// used in kSend.
constexpr MenuItem kBuddyContextMenu[] = {
    {kChat, "Chat"},
    kSeparator,
    {kCall, "Call"},
    {kHangup, "Hangup"},
    kSeparator,
    {kBuddyInfo, "Buddy Info..."},
    {kSendFiles, "Send Files and Folders"},
    {kSendPicture, "Send Picture"},
    {kEnableFileShare, "Enable File Share"},
    kSeparator,
    {kRemoveBuddy, "Remove Buddy"},
    {kRenameBuddy, "Rename Buddy"},
    {kAddBuddy, "Add Buddy"},
};
// "Login" sends IDOK, the id the plain "Ok" entries send, so accepting the dialog and logging in
// are the same command.
constexpr MenuItem kAccountEditMenu[] = {
    {platform_ui::IDOK, "Login"}, {kDeleteSettings, "Delete"}, {platform_ui::IDCANCEL, "Cancel"}};

}  // namespace

// A namespace-scope const is internal to its file by default; the extern declaration in the
// included header is what lets other files link to these bars.
const MenuBarTemplate kMenuBuddyList{132, {0, "Menu", kBuddyListMenu}, {kSessions, "Sessions"}};
const MenuBarTemplate kMenuChat{10000, {0, "Insert", kInsert}, {0, "Menu", kChatMenu}};
// "Participants" reuses the id of "Pre-defined messages" (32821), so code acting on that id must
// know which chat page is showing.
const MenuBarTemplate kMenuRoomChat{10050, {kPredefinedMessages, "Participants"}, {0, "Menu", kRoomMenu}};
const MenuBarTemplate kMenuOkCancel{138, {platform_ui::IDOK, "Ok"}, {platform_ui::IDCANCEL, "Cancel"}};
const MenuBarTemplate kMenuOkCancel10003{10003, {platform_ui::IDOK, "Ok"}, {platform_ui::IDCANCEL, "Cancel"}};
const MenuBarTemplate kMenuOkCancel223{223, {platform_ui::IDOK, "OK"}, {platform_ui::IDCANCEL, "Cancel"}};
const MenuBarTemplate kMenuAccountEdit{10002, {0, "Menu", kAccountEditMenu}, {platform_ui::IDCANCEL, "Cancel"}};
// The span only views the array, which has static storage and so outlives every user of it.
const std::span<const MenuItem> kMenuBuddyContext{kBuddyContextMenu};
const MenuBarTemplate kMenuAddDone{136, {kAddToRoster, "Add"}, {platform_ui::IDOK, "Done"}};
