// The stand-in for the desktop's Today screen: a small window that hosts one
// custom item from a library, asks it on a timer whether it must be drawn
// again, and passes taps (to the item's window itself) and the Enter key
// (as the item's action message).
#ifndef QUORVANE_TODAY_HOST_TODAY_SCREEN_H_
#define QUORVANE_TODAY_HOST_TODAY_SCREEN_H_

#include <QTimer>
#include <QWidget>

#include "today/today_custom_item.h"

class TodayScreen : public QWidget {
 public:
  // How often the item is asked whether it must be drawn again.
  static constexpr int kRefreshIntervalMs = 1000;
  static constexpr int kWidth = 320;

  TodayScreen();

  // Makes the item through |initialize|; false when the item is not
  // available.
  bool AddItem(InitializeCustomItemFunction initialize);
  // One refresh query; the item is resized and repainted when it says so.
  void Refresh();
  QWidget* item() const { return item_; }

 protected:
  void keyPressEvent(QKeyEvent* event) override;

 private:
  TodayListItem record_;
  QWidget* item_ = nullptr;
  QTimer refresh_timer_;
};

#endif  // QUORVANE_TODAY_HOST_TODAY_SCREEN_H_
