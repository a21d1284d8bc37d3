// What can own a line in the notification list: a buddy or room, an account,
// the hub itself.
#ifndef QUORVANE_APP_NOTIFICATION_INFORMER_H_
#define QUORVANE_APP_NOTIFICATION_INFORMER_H_

#include <QString>

class NotificationInformer {
 public:
  virtual ~NotificationInformer() = default;
  // The line shown for this owner. Returned by value: the list copies it
  // anyway, and no buffer is shared between owners.
  virtual QString GetNotificationText() = 0;
};

#endif  // QUORVANE_APP_NOTIFICATION_INFORMER_H_
