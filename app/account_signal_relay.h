// Carries one account's signals from its XMPP thread to the hub's window as
// hub events: it copies what a signal says into the event's record, posts
// it, and does nothing else there. The only shared state it touches is
// thread-safe (the reconnect back-off, the share listing, two flags).
#ifndef QUORVANE_APP_ACCOUNT_SIGNAL_RELAY_H_
#define QUORVANE_APP_ACCOUNT_SIGNAL_RELAY_H_

#include <atomic>
#include <cstdint>
#include <list>
#include <string>
#include <vector>

#include "fileshare/file_share_manifest.h"
#include "fileshare/file_share_query.h"
#include "fileshare/file_share_sizes.h"
#include "net/base/sigslot.h"
#include "net/xmpp/jid.h"
#include "net/xmpp/message_stanzas.h"
#include "net/xmpp/status.h"
#include "platform/file_find_data.h"

class BuddyHub;
class CJabber;
class HubEventSink;
class HubReconnector;
class ShareListing;

class AccountSignalRelay : public sigslot::has_slots {
 public:
  // What the relay reaches besides the window; all of it outlives the relay.
  struct Context {
    HubEventSink* sink = nullptr;
    // The roster items' buddies are made on the account's thread for it.
    BuddyHub* buddy_hub = nullptr;
    HubReconnector* reconnector = nullptr;
    ShareListing* shares = nullptr;
    std::atomic<bool>* file_share_on = nullptr;
    std::atomic<int32_t>* last_disconnect_subcode = nullptr;
  };

  // Connects to every signal of |account| the hub reacts to; construct it
  // before the account's thread exists.
  AccountSignalRelay(CJabber* account, Context context);

 private:
  using ItemList = std::vector<cricket::FileShareManifest::Item>;

  void OnLoggedIn(const CJabber* account);
  void OnStateChange(const CJabber* account);
  void OnPresence(const CJabber* account, const buzz::Status& status);
  void OnRosterItem(const CJabber* account, const buzz::Jid& jid, const std::string& subscription,
                    const std::string& name, const std::string& group);
  void OnRosterReceived(const CJabber* account);
  void OnRosterItemRemoved(const CJabber* account, const buzz::Jid& jid);
  void OnLoggedOut(const CJabber* account, const int& error, const int& subcode);
  void OnMessage(const CJabber* account, const buzz::Jid& from, const std::string& text,
                 MessageReceivedType kind, bool delayed, int64_t delay_stamp);
  void OnNormalMessage(const CJabber* account, const buzz::Jid& from, const std::string& body,
                       const std::string& subject);
  void OnSubscriptionRequest(const CJabber* account, const buzz::Jid& jid);
  void OnGatewayRegistrationInfo(const CJabber* account, const buzz::Jid& gateway,
                                 const std::string& user, const std::string& password);
  void OnGatewayError(const CJabber* account, const buzz::Jid& gateway);
  void OnGatewayUnregistered(const CJabber* account, const buzz::Jid& gateway);
  void OnGatewayPromptError(const CJabber* account, const std::string& gateway);
  void OnRosterAddFailed(const CJabber* account);
  void OnRoomListItem(CJabber* account, buzz::Jid& room, std::string& name);
  void OnRoomListEnded(CJabber* account, bool failed, std::string& text);
  void OnRoomPresence(const CJabber* account, const buzz::Status& status);
  void OnRoomError(const CJabber* account, const buzz::Jid& room, const std::string& text,
                   const std::string& code);
  void OnRoomStatus(const CJabber* account, const buzz::Status& status, std::string& code);
  void OnFileShareListRequest(CJabber* account, const buzz::Jid& requester, const std::string& path,
                              std::list<platform::FileFindData>& entries);
  void OnFileShareListResult(CJabber* account, const buzz::Jid& buddy,
                             const std::list<buzz::SharedItemStrt>& files,
                             const std::list<std::string>& folders);
  void OnFileShareOffer(CJabber* account, int session_id, int state, std::string& text, buzz::Jid& peer,
                        bool single_item, ItemList& items, std::string& folder,
                        FileShareSizes* sizes);
  void OnFileShareProgress(CJabber* account, int session_id, int percent, std::string& text,
                           buzz::Jid& peer, ItemList& items);
  void OnFileShareUpdate(CJabber* account, int session_id, buzz::Jid& peer, ItemList& items);
  void OnFileShareState(CJabber* account, int session_id, int state, buzz::Jid& peer);

  // Fixed for the account's life, so any thread may read it.
  const int32_t account_id_;
  Context context_;
};

#endif  // QUORVANE_APP_ACCOUNT_SIGNAL_RELAY_H_
