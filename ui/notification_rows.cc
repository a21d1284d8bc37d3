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
    // Cut to 30 characters, the last an ellipsis that says so; a character
    // outside the BMP is kept whole.
    text = text.left(text.at(28).isHighSurrogate() ? 28 : 29) + QChar(0x2026);
  }
  if (row < 0) row = list->InsertItem(0, text, -1, key);
  list->SetItemText(row, 0, text);
}

}  // namespace notification_rows
