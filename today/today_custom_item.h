// What passes between a Today screen and a custom item library: the item
// record the screen keeps for each item, the entry the screen calls to make
// the item's window, and the screen's messages to that window, which arrive
// as one Qt event type carrying the message number.
#ifndef QUORVANE_TODAY_TODAY_CUSTOM_ITEM_H_
#define QUORVANE_TODAY_TODAY_CUSTOM_ITEM_H_

#include <QEvent>

#include <cstdint>

class QWidget;

// The screen's record of one item. cyp is the item's height in pixels: 0
// until the item chooses one in its first refresh query.
struct TodayListItem {
  int cyp = 0;
  QWidget* custom = nullptr;
};

// Messages of the screen to the item window.
inline constexpr unsigned WM_TODAYCUSTOM_CLEARCACHE = 0x4F2;
inline constexpr unsigned WM_TODAYCUSTOM_QUERYREFRESHCACHE = 0x4F3;
inline constexpr unsigned WM_TODAYCUSTOM_ACTION = 0x4F7;

inline constexpr QEvent::Type kTodayMessageEvent = static_cast<QEvent::Type>(QEvent::User + 0x4F0);

// One message; the item stores its answer in result.
class TodayMessageEvent : public QEvent {
 public:
  TodayMessageEvent(unsigned message, TodayListItem* item)
      : QEvent(kTodayMessageEvent), message(message), item(item) {}
  const unsigned message;
  TodayListItem* const item;
  intptr_t result = 0;
};

// The item library's window entry, exported by the name
// "InitializeCustomItem": makes the item window as a child of |parent| and
// returns it, or null when the item is not available.
using InitializeCustomItemFunction = QWidget* (*)(TodayListItem* item, QWidget* parent);

#endif  // QUORVANE_TODAY_TODAY_CUSTOM_ITEM_H_
