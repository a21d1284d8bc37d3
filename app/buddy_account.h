// What a buddy needs of the account that reported it: the account's user
// name (the key of its per-buddy settings), ways to send the file-share
// bot's replies and offers, and a way to cancel a file transfer. The
// account object implements it.
#ifndef QUORVANE_APP_BUDDY_ACCOUNT_H_
#define QUORVANE_APP_BUDDY_ACCOUNT_H_

#include <cstdint>
#include <list>
#include <string>

#include "net/xmpp/jid.h"

class BuddyAccount {
 public:
  virtual ~BuddyAccount() = default;

  // The user name exactly as stored in the account's "user" value (UTF-8).
  virtual std::string GetUserName() const = 0;
  // Queues a chat message carrying the bot marker; |text| is UTF-8.
  virtual void SendBotMessage(const buzz::Jid& to, const std::string& text) = 0;
  // The bot offers |files| and |folders| (names inside |base_folder|) to
  // |peer| through the account's file-share client; all texts UTF-8. The
  // offer is reported as the bot's, so that no conversation shows it.
  virtual void SendBotOffer(const buzz::Jid& peer, const std::string& base_folder,
                            const std::list<std::string>& files,
                            const std::list<std::string>& folders) = 0;
  // Asks the account to cancel file-share session |session_id|.
  virtual void CancelFileShare(int32_t session_id) = 0;
};

#endif  // QUORVANE_APP_BUDDY_ACCOUNT_H_
