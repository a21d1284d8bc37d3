// The hub's notification list: one entry per informer (a buddy with unread
// lines, an account, the connection), shown in the buddy list's and the chat
// page's notification rows except where the user has the informer's chat in
// view; a transient entry goes when its display timer fires.
#ifndef QUORVANE_APP_HUB_NOTIFICATIONS_H_
#define QUORVANE_APP_HUB_NOTIFICATIONS_H_

#include <cstdint>
#include <list>
#include <memory>

#include "net/base/sigslot.h"

class HubTimerHost;
class NotificationInfoStruct;
class NotificationInformer;
struct HubServices;

class HubNotifications : public sigslot::has_slots {
 public:
  using List = std::list<std::unique_ptr<NotificationInfoStruct>>;

  // |services| outlives the list; its rows are on the main window.
  HubNotifications(const HubServices* services, HubTimerHost* timers);
  ~HubNotifications() override;

  NotificationInfoStruct* Find(NotificationInformer* informer);
  // Adds or refreshes the informer's entry and shows it. The entry when it
  // was made now (its caller connects its activation), else null.
  NotificationInfoStruct* Add(NotificationInformer* informer, int32_t type);
  // As Add, for news that may have come while nobody looked, though the
  // informer's chat was in view (a missed call): the entry is listed under
  // the buddy list all the same, and stays there once that chat is closed,
  // until the user opens the chat or the entry.
  NotificationInfoStruct* AddUntilSeen(NotificationInformer* informer);
  void Remove(NotificationInfoStruct* entry);
  // Every entry whose display timer |timer_id| is goes.
  void OnDisplayTimer(uint32_t timer_id);
  // A buddy's entry activated: it goes and the buddy's chat opens.
  void OnBuddyNotificationActivated(NotificationInfoStruct* entry);
  void Clear();
  const List& list() const { return entries_; }

 private:
  // |even_in_view|: the buddy list lists the entry even while the user has
  // the informer's chat in view.
  void ShowRow(NotificationInfoStruct* entry, bool remove, bool even_in_view = false);
  NotificationInfoStruct* AddShown(NotificationInformer* informer, int32_t type, bool even_in_view);

  const HubServices* services_;
  HubTimerHost* timers_;
  List entries_;
  int32_t counter_ = 0;
  // Kept until the next removal: the entry whose activation is being
  // handled removes itself from inside its own signal.
  std::unique_ptr<NotificationInfoStruct> last_removed_;
};

#endif  // QUORVANE_APP_HUB_NOTIFICATIONS_H_
