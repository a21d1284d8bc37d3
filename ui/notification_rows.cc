#include "ui/notification_rows.h"

#include <cstdint>

#include <QString>

#include "app/notification_informer.h"

namespace notification_rows {

void Update(platform_ui::ListCtrl* list, NotificationInfoStruct* entry, bool remove) {
  const intptr_t key = reinterpret_cast<intptr_t>(entry);
  int row = list->FindItemByData(key);
  if (remove) {
    if (row >= 0) list->DeleteItem(row);
    return;
  }
  QString text = entry->informer ? entry->informer->GetNotificationText() : QString();
  if (text.size() > 30) {
    // A character outside the BMP is kept whole.
    text = text.left(text.at(29).isHighSurrogate() ? 29 : 30);
  }
  if (row < 0) row = list->InsertItem(0, text, -1, key);
  list->SetItemText(row, 0, text);
}

}  // namespace notification_rows
