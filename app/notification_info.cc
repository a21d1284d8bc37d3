// Notification entries.
#include "app/notification_info.h"

NotificationInfoStruct::NotificationInfoStruct(int32_t type, NotificationInformer* informer)
    : type(type), informer(informer), display_time(DisplayTimeFor(type)) {
  if (type == kOwnsInformer) owned_informer_.reset(informer);
}

NotificationInfoStruct::~NotificationInfoStruct() = default;

void NotificationInfoStruct::Refresh(int32_t new_type) {
  type = new_type;
  display_time = DisplayTimeFor(new_type);
}

int32_t NotificationInfoStruct::TakeId(int32_t* counter) {
  int32_t id = *counter % kIdCount;
  // The remainder keeps the counter's sign, so a negative counter is lifted into range: -1 gives
  // id 199 and resets the counter to 0, while 200 gives id 0 and leaves 1.
  if (id < 0) id += kIdCount;
  *counter = id + 1 == kIdCount ? 0 : id + 1;
  return id;
}
