// Every buddy and room of every account in one list, in the order they were
// added: the hub's lookups by JID, id and room participant, the filing of
// presences, and the removals and room operations that touch all entries.
// Used on the UI thread only.
#ifndef QUORVANE_APP_BUDDY_COLLECTION_H_
#define QUORVANE_APP_BUDDY_COLLECTION_H_

#include <QString>
#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "net/xmpp/jid.h"
#include "net/xmpp/status.h"

class BuddyAccount;
class BuddyCollectionHub;
class CBuddy;

class CBuddyCollection {
 public:
  using List = std::vector<std::unique_ptr<CBuddy>>;

  // |hub| is never null and outlives the collection.
  explicit CBuddyCollection(BuddyCollectionHub* hub);
  ~CBuddyCollection();
  CBuddyCollection(const CBuddyCollection&) = delete;
  CBuddyCollection& operator=(const CBuddyCollection&) = delete;

  // Oldest first.
  const List& GetList() const { return buddies_; }

  // Takes |buddy| unless an entry of the same account already has its
  // current JID (bare comparison): then |buddy| is deleted and the entry
  // held is returned, so a roster item reported twice or a room joined again
  // keeps its conversation.
  CBuddy* AddBuddy(std::unique_ptr<CBuddy> buddy);

  // The oldest entry whose current JID has the bare form of |jid|, or null.
  CBuddy* FindByJid(const buzz::Jid& jid) const;
  CBuddy* FindBuddy(const buzz::Jid& jid) const { return FindByJid(jid); }
  // The entry of |account| whose current JID has the bare form of |jid|, or
  // null: the same buddy on two accounts is two entries.
  CBuddy* FindOfAccount(const BuddyAccount* account, const buzz::Jid& jid) const;
  CBuddy* FindById(int32_t id) const;
  // The oldest entry with the bare form of |jid| that has a presence of
  // |jid|'s resource (a room with that participant).
  CBuddy* FindByParticipant(const buzz::Jid& jid) const;

  // Files a presence reported by |account|; returns the buddy or room to
  // refresh, or null. A nickname in the presence renames a buddy the user
  // gave no local name (never a room or a gateway).
  CBuddy* UpdatePresence(const buzz::Status& status, BuddyAccount* account);
  // Every entry loses its presences and, unless |keep_calls| (the calls
  // go on across a reconnection), its call state.
  void ClearAllPresences(bool keep_calls = false);

  // Deletes |*buddy| and nulls the caller's pointer when it is an entry;
  // otherwise nothing happens.
  void RemoveBuddy(CBuddy*& buddy);
  // Deletes every entry of |account|, newest first.
  void RemoveAccountBuddies(BuddyAccount* account);
  // Deletes every entry, oldest first.
  void DeleteAll();
  // Closes the chat tabs and deletes every room with its notification entry.
  void RemoveAllRooms();

  int32_t CountChatRooms() const;
  // Entries with a conversation, newest first.
  void GetActiveSessions(std::vector<CBuddy*>* sessions) const;
  // The newest entry other than |buddy| with a conversation, or null.
  CBuddy* FindOtherActiveSession(const CBuddy* buddy) const;
  void RelayoutAll();
  // Sends the file-share bot back to the top for every buddy that browses
  // the common shared folder.
  void ResetBotSessions();

  // Rejoins every room under its account's nickname.
  void RejoinAllRooms();
  // Joins |room| as |nickname|; with a new nickname, leaves every room held
  // under |previous_nickname|.
  void JoinChatRoom(const QString& room, const QString& nickname, const QString& previous_nickname);

 private:
  // Index of |buddy| in the list, or -1.
  int64_t IndexOf(const CBuddy* buddy) const;
  // Removes the entry at |index| from the list and deletes it.
  void DeleteAt(size_t index);
  // Takes the entry at |index| out of the list and the indexes; the caller
  // deletes it.
  std::unique_ptr<CBuddy> TakeAt(size_t index);
  // The bare-JID index's key of |jid|: JIDs are compared by node and domain.
  static std::string BareKey(const buzz::Jid& jid);
  // The entries whose current JID has the bare form of |jid|, oldest first;
  // null for none.
  const std::vector<CBuddy*>* EntriesOf(const buzz::Jid& jid) const;

  BuddyCollectionHub* hub_;
  List buddies_;
  // A buddy's current JID is its roster JID or one of its presences, all of
  // the same bare form, so an entry stays under the key it was added with.
  // The indexes spare the hub a scan of every buddy per presence or row.
  std::unordered_map<int32_t, CBuddy*> by_id_;
  std::unordered_map<std::string, std::vector<CBuddy*>> by_bare_;
};

#endif  // QUORVANE_APP_BUDDY_COLLECTION_H_
