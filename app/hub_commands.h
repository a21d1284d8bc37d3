// The actions a window asks of the hub that reach more than one of its
// parts (the accounts, the windows, the stored settings); everything else a
// window reads or changes on the object that holds it. UI thread.
#ifndef QUORVANE_APP_HUB_COMMANDS_H_
#define QUORVANE_APP_HUB_COMMANDS_H_

#include <QString>

#include <cstdint>

class CBuddy;
struct AlertRecord;
struct AutoStartRecord;

class HubCommands {
 public:
  virtual ~HubCommands() = default;

  // Connection.
  // Logs every idle account in, or first obtains a data connection.
  virtual void DoLogin(bool register_on_login) = 0;
  // The user's Logout: no reconnection follows, and the outage notice goes.
  virtual void StopReconnecting() = 0;
  // Before a logout the user asked for: with rooms joined, asks whether
  // they are joined again at the next login. False when the user closed
  // the question unanswered: the logout does not happen then.
  virtual bool AskAboutRoomsBeforeLogout() = 0;
  // |network| 0-3, or kNetworkCount for all four.
  virtual void LoginGateway(int32_t network) = 0;

  // Conversations.
  virtual void CreateOrJoinRoom(const QString& room, const QString& nickname, bool rejoin) = 0;
  // Removes the buddy's row, notification entry and collection entry; the
  // windows let go of it first.
  virtual void CloseSession(CBuddy* buddy) = 0;
  // Removes every tab but the buddy list.
  virtual void CloseChatTabs() = 0;
  // Sends |text| to |buddy| through its account, addressed to the bare JID
  // of its first presence (a room gets a groupchat message); nothing enters
  // the history.
  virtual void SendTextToBuddy(CBuddy* buddy, const QString& text) = 0;
  // The conversation the user is in; null for none.
  virtual void SetCurrentChatBuddy(CBuddy* buddy) = 0;
  // Whether buddies may browse the shared folders now (the menu's switch).
  virtual bool IsFileShareOn() const = 0;
  virtual void SetFileShareOn(bool on) = 0;

  // Preferences whose change reaches the accounts or the windows.
  virtual void SetNickname(const QString& nickname) = 0;
  virtual void SetCallDisabled(bool disabled) = 0;
  virtual void SetCompactBuddyList(bool compact) = 0;
  virtual void SetMultipleTabs(bool multiple) = 0;
  virtual void SetGlobalFileSharePath(bool file_transfer_disabled, const QString& folder) = 0;
  // "Select Font" 0 large, 1 medium, 2 small: stored, the chat font rebuilt
  // and every conversation laid out again.
  virtual void SetChatFontSize(int32_t index) = 0;
  // The alert switches, kept and stored all six at once.
  virtual void SetAlertPreferences(const AlertRecord& alerts) = 0;
  // What the automatic-start page's OK does: keeps |record|, schedules both
  // and stores it. An automatic start the platform cannot schedule is
  // refused: the user is told why and it is stored switched off.
  virtual bool ApplyAutoStart(const AutoStartRecord& record) = 0;
};

#endif  // QUORVANE_APP_HUB_COMMANDS_H_
