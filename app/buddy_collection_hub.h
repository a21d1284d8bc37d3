// What the buddy collection needs of the hub: the settings that hold the
// user's local names for buddies, the main window's chat tabs and
// notification entries, joining rooms, and the room operations of the
// account a room belongs to. The hub implements it.
#ifndef QUORVANE_APP_BUDDY_COLLECTION_HUB_H_
#define QUORVANE_APP_BUDDY_COLLECTION_HUB_H_

#include <QString>
#include <string>

#include "net/xmpp/jid.h"

class BuddyAccount;
class CBuddy;
class CRegistrySettings;

class BuddyCollectionHub {
 public:
  virtual ~BuddyCollectionHub() = default;

  // Never null; lives as long as the hub.
  virtual CRegistrySettings* GetRegistrySettings() = 0;

  // Closes every chat tab of the main window except the buddy list.
  virtual void CloseChatTabs() = 0;
  // Removes the notification entry the hub holds for |buddy|, if any.
  virtual void RemoveNotification(CBuddy* buddy) = 0;

  // Joins the room |room| (bare JID text) as |nickname|, or rejoins a room
  // already held.
  virtual void CreateOrJoinRoom(const QString& room, const QString& nickname, bool rejoin) = 0;

  // The conference nickname of |account| (UTF-8).
  virtual std::string GetAccountNickname(BuddyAccount* account) = 0;
  // Asks |account| to leave the room occupant |room_with_nick|.
  virtual void LeaveChatRoom(BuddyAccount* account, const buzz::Jid& room_with_nick) = 0;
};

#endif  // QUORVANE_APP_BUDDY_COLLECTION_HUB_H_
