// The few actions a window asks of the hub that reach more than one of its
// parts (the accounts, the windows, the stored settings): signing out, and
// a conversation's own. Everything else a window reads or changes
// on the object that holds it. UI thread.
#ifndef QUORVANE_APP_HUB_COMMANDS_H_
#define QUORVANE_APP_HUB_COMMANDS_H_

#include <QString>

#include <cstdint>

class CBuddy;

class HubCommands {
 public:
  virtual ~HubCommands() = default;

  // Connection (the main window's menu). Logging in is the reconnector's
  // own (HubReconnector::DoLogin).
  // The user's Logout: no reconnection follows, and the outage notice goes.
  virtual void StopReconnecting() = 0;
  // Before a logout the user asked for: with rooms joined, asks whether
  // they are joined again at the next login. False when the user closed
  // the question unanswered: the logout does not happen then.
  virtual bool AskAboutRoomsBeforeLogout() = 0;

  // Conversations (the chat page, the main window).
  // Removes the buddy's row, notification entry and collection entry; the
  // windows let go of it first.
  virtual void CloseSession(CBuddy* buddy) = 0;
  // Sends |text| to |buddy| through its account, addressed to the bare JID
  // of its first presence (a room gets a groupchat message), and shows it
  // in the conversation with how far it got (TypedLines). Returns the
  // line's id, or 0 when it cannot go at all: no account, or one not
  // signed in (the line shows as not sent at once).
  virtual int64_t SendTextToBuddy(CBuddy* buddy, const QString& text) = 0;
  // The conversation the user is in; null for none.
  virtual void SetCurrentChatBuddy(CBuddy* buddy) = 0;
  // Whether buddies may browse the shared folders now (the menu's switch).
  virtual bool IsFileShareOn() const = 0;
  virtual void SetFileShareOn(bool on) = 0;
};

#endif  // QUORVANE_APP_HUB_COMMANDS_H_
