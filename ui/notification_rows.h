// The notification rows shared by the buddy-list page and the chat page:
// one row per entry, keyed by the entry, newest on top.
#ifndef QUORVANE_UI_NOTIFICATION_ROWS_H_
#define QUORVANE_UI_NOTIFICATION_ROWS_H_

#include "app/notification_info.h"
#include "platform/ui/list_ctrl.h"

namespace notification_rows {

// Adds, refreshes or (with remove) deletes the entry's row. The text is the
// informer's, cut to 30 characters without splitting one outside the BMP.
void Update(platform_ui::ListCtrl* list, NotificationInfoStruct* entry, bool remove);

}  // namespace notification_rows

#endif  // QUORVANE_UI_NOTIFICATION_ROWS_H_
