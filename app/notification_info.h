// The records that carry notices inside the application core: an entry of
// the hub's notification list, and the file-share offer and progress reports
// an account's thread hands to the hub.
#ifndef QUORVANE_APP_NOTIFICATION_INFO_H_
#define QUORVANE_APP_NOTIFICATION_INFO_H_

#include <cstdint>
#include <memory>
#include <string>

#include "app/notification_informer.h"
#include "fileshare/file_share_manifest.h"
#include "fileshare/file_share_sizes.h"
#include "net/base/sigslot.h"
#include "net/xmpp/jid.h"

// One line of the notification list: a buddy with unread lines, an account
// with news, or the state of the data connection. UI thread only.
class NotificationInfoStruct : public sigslot::has_slots {
 public:
  enum Type : int32_t {
    kPersistent = 0,    // stays until it is removed
    kTransient = 1,     // removed once its display time has passed
    kOwnsInformer = 2,  // deletes its informer with itself
  };
  static constexpr int32_t kTransientDisplayTimeMs = 3000;
  // Ids run through 0-199 and name the entry's display timer on the hub.
  static constexpr int32_t kIdCount = 200;
  static constexpr uint32_t kDisplayTimerBase = 2024;

  // With type 2 the record owns |informer| for the rest of its life.
  NotificationInfoStruct(int32_t type, NotificationInformer* informer);
  virtual ~NotificationInfoStruct();
  NotificationInfoStruct(const NotificationInfoStruct&) = delete;
  NotificationInfoStruct& operator=(const NotificationInfoStruct&) = delete;

  // Raised by the notification list when the user picks the entry.
  sigslot::signal1<NotificationInfoStruct*> SignalActivated;

  // Sets the type again, with its display time. Ownership of the informer
  // stays what the constructor made it: a refresh never makes an entry
  // delete an informer it did not own, nor leak one it did.
  void Refresh(int32_t type);
  uint32_t GetDisplayTimerId() const { return kDisplayTimerBase + static_cast<uint32_t>(id); }
  static int32_t DisplayTimeFor(int32_t type) {
    return type == kTransient ? kTransientDisplayTimeMs : 0;
  }
  // The id for the hub's next entry: its |counter| modulo 200. The counter
  // advances and wraps with the ids, so it never overflows.
  static int32_t TakeId(int32_t* counter);

  int32_t type;
  NotificationInformer* informer;
  int32_t display_time;
  int32_t id = 0;

 private:
  std::unique_ptr<NotificationInformer> owned_informer_;
};

// A file-share offer, copied on the account's thread from the offer signal
// and read by the hub on the UI thread.
struct FileShareNotifyInfo {
  FileShareNotifyInfo(int32_t session_id, int32_t direction, const buzz::Jid& peer,
                      bool single_item, const cricket::FileShareManifest::ItemList& items,
                      const std::string& folder, std::unique_ptr<FileShareSizes> sizes)
      : session_id(session_id),
        direction(direction),
        peer(peer),
        single_item(single_item),
        folder(folder),
        items(items),
        sizes(std::move(sizes)) {}

  int32_t session_id;
  // 1 the peer offers files to the user; 0 the user offers them.
  int32_t direction;
  buzz::Jid peer;
  bool single_item;
  // UTF-8, plain text (never markup) like every text from the peer.
  std::string folder;
  cricket::FileShareManifest::ItemList items;
  std::unique_ptr<FileShareSizes> sizes;
  // The file-share bot made the offer (direction 0 only).
  bool by_bot = false;
};

// A file-share progress report, copied like the offer.
struct FileShareItemsInfo {
  FileShareItemsInfo(int32_t session_id, int32_t percent, const std::string& text,
                     const buzz::Jid& peer, const cricket::FileShareManifest::ItemList& items)
      : session_id(session_id), percent(percent), text(text), peer(peer), items(items) {}

  int32_t session_id;
  // 0 to 100.
  int32_t percent;
  // The progress text (UTF-8, plain text); empty leaves the shown one as it is.
  std::string text;
  buzz::Jid peer;
  cricket::FileShareManifest::ItemList items;
};

#endif  // QUORVANE_APP_NOTIFICATION_INFO_H_
