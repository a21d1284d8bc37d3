// The windows the hub drives, seen from the hub: the main window with its
// tab strip and buddy-list page, the account dialog and the message boxes.
// The user interface implements them and the program's main hands the hub a
// factory, so the core never includes window code. Everything here is
// called on the UI thread.
#ifndef QUORVANE_APP_HUB_WINDOWS_H_
#define QUORVANE_APP_HUB_WINDOWS_H_

#include <QString>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class CBuddy;
class CChatRoom;
class CJabber;
class NotificationInfoStruct;
struct HubServices;

namespace buzz {
class Jid;
class XmppClientSettings;
}

// The buddy-list page of the main window (tab 0).
class HubBuddyListView {
 public:
  virtual ~HubBuddyListView() = default;

  // Adds, refreshes or (show-online-only with an unavailable first presence)
  // removes the buddy's row. The hub passes true.
  virtual void UpdateBuddyRow(CBuddy* buddy, bool update) = 0;
  // UpdateBuddyRow for many buddies at once (a roster arriving), the new
  // rows placed in one pass.
  virtual void UpdateBuddyRows(const std::vector<CBuddy*>& buddies) = 0;
  virtual void RemoveBuddyRow(CBuddy* buddy) = 0;
  // Deletes the rows of every buddy of |account|.
  virtual void RemoveAccountBuddies(CJabber* account) = 0;
  virtual void OpenChat(CBuddy* buddy) = 0;
  // Tells the status item that an entry of a buddy appeared or went.
  virtual void UpdateTodayUnreadCount(NotificationInfoStruct* entry, bool remove) = 0;
  // Inserts, refreshes (remove false) or deletes the entry's row in the
  // page's notification list.
  virtual void UpdateNotificationRow(NotificationInfoStruct* entry, bool remove) = 0;
  virtual void SetRowHeight() = 0;
  virtual void FitNameColumn() = 0;
  virtual void RefillBuddyList() = 0;
};

// The main window's tab strip: tab 0 is the buddy list, the others chats.
class HubTabStrip {
 public:
  virtual ~HubTabStrip() = default;

  // Removes every tab but the buddy list, with the single chat page and the
  // notification entries of the removed sessions.
  virtual void CloseChatTabs() = 0;
  // An incoming line for a chat tab that is not selected: marks the buddy
  // unread and moves its tab just after the selected one.
  virtual void RaiseSessionTab(CBuddy* buddy) = 0;
  // |buddy| is about to be deleted: its tab goes, and the chat page stops
  // showing it.
  virtual void ForgetBuddy(CBuddy* buddy) { (void)buddy; }
};

// The main window; its modal run is the program's message loop.
class HubMainWindow {
 public:
  virtual ~HubMainWindow() = default;

  // Shows the window and runs it modally; returns when the user exits.
  // Its initialisation loads the status item and starts the timer of the
  // first login.
  virtual int32_t RunModal() = 0;
  // Shows the window normally and brings it to the front (a second start of
  // the program hands its command line over).
  virtual void BringToFront() = 0;
  // Width of the client area in pixels (status texts are fitted to it).
  virtual int32_t GetClientWidth() = 0;
  // The chat page: the buddy it shows (null when there is no chat page),
  // whether it is the page in view, and whether the window is the one the
  // user works in. Notifications and alerts skip what the user sees.
  virtual CBuddy* GetChatPageBuddy() { return nullptr; }
  virtual bool IsChatPageVisible() { return false; }
  virtual bool IsInForeground() { return true; }

  // Tab 0's image and caption from the first account's own status.
  virtual void UpdateBuddyListTab() = 0;
  // Image and caption of the buddy's chat tab, if it has one.
  virtual void UpdateChatTab(CBuddy* buddy) = 0;
  // Shows the buddy's conversation; the hub passes 1.
  virtual void OpenChatWithBuddy(CBuddy* buddy, int32_t flag) = 0;
  // Opens the account dialog for the first account's settings.
  virtual void OnEditAccount() = 0;
  // Closes the buddy's chat session; with |leave| 1 a room is left and
  // deleted too.
  virtual void CloseChatSession(CBuddy* buddy, int32_t leave) {
    (void)buddy;
    (void)leave;
  }

  // Never null while the window exists.
  virtual HubTabStrip* GetTabStrip() = 0;
  // The buddy-list page; null before the window has made it.
  virtual HubBuddyListView* GetBuddyListView() = 0;
  // Adds, refreshes or removes a notification row on the chat page, which
  // lists the notices of buddies other than the one it shows.
  virtual void UpdateChatNotificationRow(NotificationInfoStruct* entry, bool remove) {
    (void)entry;
    (void)remove;
  }
};

// The subscription dialog while it runs: further requests join it.
class HubSubscriptionDialog {
 public:
  virtual ~HubSubscriptionDialog() = default;
  virtual int32_t RunModal() = 0;
  virtual void AddRequest(const buzz::Jid& jid) = 0;
};

// A yes-or-no question (an incoming call, a file offer) that the hub can end
// from outside with code 3 when what it asks about goes away.
class HubQuestionDialog {
 public:
  virtual ~HubQuestionDialog() = default;
  // 1 (Ok), 2 (Cancel) or the code given to End.
  virtual int32_t RunModal() = 0;
  virtual void End(int32_t code) = 0;
};

// The conference dialog while it runs: rooms found on the service join its
// list.
class HubRoomListView {
 public:
  virtual ~HubRoomListView() = default;
  virtual void AddRoom(const buzz::Jid& room, const std::string& name) = 0;
  // No more rooms come: the list is complete, or the service refused it
  // (|failed|, with the error's text when it gave one).
  virtual void EndRoomList(bool failed, const std::string& error_text) = 0;
};

// Makes the windows and runs the modal dialogs the hub opens itself. A
// window sees the hub through |hub|, which outlives it.
class HubWindowFactory {
 public:
  virtual ~HubWindowFactory() = default;

  virtual std::unique_ptr<HubMainWindow> CreateMainWindow(const HubServices* hub) = 0;
  // A modal question with OK and Cancel; true for OK.
  virtual bool AskOkCancel(const QString& text, const QString& caption) {
    return AskYesNo(text, caption);
  }

  // The account dialog, modal. |settings| is the record shown: a default
  // one for a new account (the dialog then hands a copy to
  // the account directory on OK), the account's own for an existing one.
  // True when the user confirmed.
  virtual bool RunConfigurationDialog(const HubServices* hub, buzz::XmppClientSettings* settings,
                                      bool existing_account) = 0;

  // A modal message box with an OK button; |text| is plain text.
  virtual void ShowMessage(const QString& text, const QString& caption) = 0;
  // A modal question with Yes and No; true for Yes.
  virtual bool AskYesNo(const QString& text, const QString& caption) = 0;
  // The same question, which the user may also close without an answer
  // (Escape, the title bar's close).
  enum class Reply { kYes, kNo, kClosed };
  virtual Reply AskYesNoOrClose(const QString& text, const QString& caption) {
    return AskYesNo(text, caption) ? Reply::kYes : Reply::kNo;
  }
  // A message that needs no answer and that the hub takes back once it no
  // longer holds (a passing connection fault, once signed in again); it
  // does not wait for the user. One at a time: a new one replaces it.
  virtual void ShowNotice(const QString& text, const QString& caption) = 0;
  // Takes the notice down, if one is up.
  virtual void WithdrawNotice() = 0;

  // The dialogs of the dispatch. Null: the factory has none, and the hub
  // answers as if the user had closed it without a choice.
  virtual std::unique_ptr<HubSubscriptionDialog> CreateSubscriptionDialog(const HubServices* hub,
                                                                          const buzz::Jid& first) {
    (void)hub;
    (void)first;
    return nullptr;
  }
  virtual std::unique_ptr<HubQuestionDialog> CreateQuestionDialog(const HubServices* hub,
                                                                  const QString& text,
                                                                  int32_t flag) {
    (void)hub;
    (void)text;
    (void)flag;
    return nullptr;
  }
  // The nickname-conflict dialog for |room|, whose join as |refused|
  // (room/nickname) was refused; modal. Returns 1 or 2 (Ok or Cancel).
  virtual int32_t RunNicknameDialog(const HubServices* hub, CChatRoom* room,
                                    const buzz::Jid& refused) {
    (void)hub;
    (void)room;
    (void)refused;
    return 2;
  }
};

#endif  // QUORVANE_APP_HUB_WINDOWS_H_
