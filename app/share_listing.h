// Which folders buddies may browse, and the listing they get. The UI thread
// replaces the whole picture whenever a buddy's folder, the global folder or
// the roster changes; the accounts' threads answer listing requests from it
// without reaching into the hub's UI-thread containers.
#ifndef QUORVANE_APP_SHARE_LISTING_H_
#define QUORVANE_APP_SHARE_LISTING_H_

#include <QString>

#include <cstdint>
#include <list>
#include <map>
#include <mutex>
#include <string>

#include "net/xmpp/jid.h"
#include "platform/file_find_data.h"

class ShareListing {
 public:
  struct Picture {
    // Per account id, the bare JIDs of the roster buddies with their own
    // shared folder (empty: the global one).
    std::map<int32_t, std::map<std::string, QString>> roster;
    QString global_folder;
    bool disabled = false;
  };

  // UI thread.
  void Replace(Picture fresh);
  // Sets one roster buddy's folder (a roster arriving item by item is not
  // pictured whole per item).
  void Note(int32_t account_id, const std::string& bare_jid, const QString& folder);

  // Any thread. Fills |entries| with what |requester| may see of |path|
  // (UTF-8): only a buddy on the account's own roster, only inside its own
  // folder, or the global one while |sharing_on|; never through a ".", ".."
  // or empty component. Nothing when refused.
  void List(int32_t account_id, const buzz::Jid& requester, const std::string& path,
            bool sharing_on, std::list<platform::FileFindData>* entries) const;

  // Fills |entries| with the sub-folders and then the files of |folder|
  // (hidden entries, "." and ".." left out); returns their number.
  static int32_t ListDirectory(const QString& folder, std::list<platform::FileFindData>* entries);

 private:
  mutable std::mutex mutex_;
  Picture picture_;
};

#endif  // QUORVANE_APP_SHARE_LISTING_H_
