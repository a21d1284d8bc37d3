// The images the buddy list and the tabs show for the account's own status,
// a buddy's presence and call, and a chat session.
#ifndef QUORVANE_APP_ACCOUNT_IMAGES_H_
#define QUORVANE_APP_ACCOUNT_IMAGES_H_

#include <QString>

#include <cstdint>
#include <functional>

#include "net/xmpp/status.h"

class AccountDirectory;
class CBuddy;

// Image indexes of the account's own status.
enum AccountImage : int32_t {
  kImageAvailable = 0,
  kImageOffline = 1,
  kImageBusy = 2,
  kImageAway = 3,
  kImageChat = 6,
};

// The image of an account's own presence; null: no account.
AccountImage AccountImageFor(const buzz::Status* own);
int32_t SessionIconIndex(const CBuddy& buddy);
int32_t BuddyIconIndex(const CBuddy& buddy);
// The "available" image of a legacy |network| (AIM, ICQ, Yahoo!); any other
// network, MSN among them, gets |default_icon|.
int32_t NetworkOnlineIcon(int32_t default_icon, int32_t network);
// |line| cut to end in "..." when it is wider than |width| - 32 pixels.
QString FitStatusLine(const QString& line, int32_t width,
                      const std::function<int32_t(const QString&)>& measure);

// The image of the first account's own presence.
AccountImage AccountStateImage(const AccountDirectory& accounts);
// The first account's status line ("Offline" without one). With a
// |measure|, a line wider than |client_width| - 32 pixels (a third of it
// with |multiple_tabs|) is cut and ends in "...".
QString AccountStatusLine(const AccountDirectory& accounts, bool multiple_tabs,
                          int32_t client_width = 0,
                          const std::function<int32_t(const QString&)>& measure = nullptr);

#endif  // QUORVANE_APP_ACCOUNT_IMAGES_H_
