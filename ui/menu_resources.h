// The menu bars of the main window and the dialogs, with the command ids
// their handlers and enabling rules use.
#ifndef QUORVANE_UI_MENU_RESOURCES_H_
#define QUORVANE_UI_MENU_RESOURCES_H_

#include "platform/ui/menu_table.h"

namespace menu_ids {
inline constexpr int kCall = 32809;
inline constexpr int kHangup = 32810;
inline constexpr int kMute = 32812;
inline constexpr int kBuddyInfo = 32830;
inline constexpr int kAddBuddy = 32798;
inline constexpr int kRemoveBuddy = 32799;
inline constexpr int kRenameBuddy = 32800;
inline constexpr int kShowOnline = 32813;
inline constexpr int kEnableFileShare = 32839;
inline constexpr int kJoinRoom = 32844;
inline constexpr int kCreateRoom = 32843;
inline constexpr int kEditJabberAccount = 32834;
inline constexpr int kLegacyAccounts = 32835;
inline constexpr int kPreferences = 32802;
inline constexpr int kCheckVersion = 32818;
inline constexpr int kAbout = 32819;
inline constexpr int kLogin = 32805;
inline constexpr int kStatus = 32789;
inline constexpr int kLogout = 32784;
inline constexpr int kExit = 32803;
inline constexpr int kSessions = 32788;
inline constexpr int kPredefinedMessages = 32821;
inline constexpr int kEditPdms = 32820;
inline constexpr int kEmoticons = 32825;
inline constexpr int kChatPreferences = 32852;
inline constexpr int kSendFiles = 32815;
inline constexpr int kSendPicture = 32837;
inline constexpr int kCloseSession = 32774;
inline constexpr int kGotoBuddyList = 32775;
inline constexpr int kCopy = 32840;
inline constexpr int kCut = 32841;
inline constexpr int kPaste = 32842;
inline constexpr int kAccounts = 32801;
inline constexpr int kDeleteSettings = 32801;
// The add-buddy dialog's "Add".
inline constexpr int kAddToRoster = 32807;
// Commands in no menu: the context menu's "Chat", the two status toggles, the
// chat page's send, and the commands of a call panel nothing creates.
inline constexpr int kChat = 32804;
inline constexpr int kBusy = 32790;
inline constexpr int kAway = 32791;
inline constexpr int kSendEntry = 32771;
inline constexpr int kNoEffect = 32836;
// The sign-in and sign-off list's commands.
inline constexpr int kSignOff = 32782;
inline constexpr int kSignIn = 32786;
}  // namespace menu_ids

// Menu 132: the buddy-list page.
extern const platform_ui::MenuBarTemplate kMenuBuddyList;
// Menu 10000: the chat page with a buddy.
extern const platform_ui::MenuBarTemplate kMenuChat;
// Menu 10050: the chat page with a room.
extern const platform_ui::MenuBarTemplate kMenuRoomChat;
// Menu 138: "Ok" and "Cancel".
extern const platform_ui::MenuBarTemplate kMenuOkCancel;
// Menu 10003: "Ok" and "Cancel" (the preferences, the folder chooser, the legacy accounts).
extern const platform_ui::MenuBarTemplate kMenuOkCancel10003;
// Menu 223: "OK" and "Cancel" (the chat preferences frame).
extern const platform_ui::MenuBarTemplate kMenuOkCancel223;
// Menu 10002: "Menu" (Login, Delete) and "Cancel".
extern const platform_ui::MenuBarTemplate kMenuAccountEdit;

// Menu 32811: the buddy row's context menu (its one pop-up's items).
extern const std::span<const platform_ui::MenuItem> kMenuBuddyContext;

// Menu 136: "Add" and "Done".
extern const platform_ui::MenuBarTemplate kMenuAddDone;

#endif  // QUORVANE_UI_MENU_RESOURCES_H_
