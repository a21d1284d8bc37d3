// The status item's window: draws the messenger's status icon and text and,
// while there are unread messages, a second icon with "New unread
// message(s)" on the same row; answers the Today screen's refresh queries
// from the shared values; and activates the messenger when tapped or
// actioned. Activation runs on a thread of its own, so that a messenger
// that is slow to answer never freezes the Today screen.
#ifndef QUORVANE_TODAY_GLINTPANE_ITEM_H_
#define QUORVANE_TODAY_GLINTPANE_ITEM_H_

#include <QPixmap>
#include <QString>
#include <QWidget>

#include <atomic>
#include <mutex>
#include <thread>

#include "today/messenger_activation.h"
#include "today/today_custom_item.h"

class GlintpaneSharedData;

// Pixel densities (logical dots per inch) that design coordinates, given for
// 96, are scaled by.
struct GlintpaneDensity {
  int x = 96;
  int y = 96;
};

// A design coordinate at |density|: (|v| * density + 48) / 96, with v's sign.
int ScaleDesign(int value, int density);

// The item font's pixel height and weight at vertical |density|: an eighth
// of an inch, regular; a ninth, bold, for Chinese, Japanese and Korean.
struct GlintpaneFontChoice {
  int pixel_height;
  int weight;
};
GlintpaneFontChoice ChooseItemFont(int density_y, bool cjk);

class GlintpaneItem : public QWidget {
 public:
  // Texts of the item.
  static constexpr char kProductName[] = "Quorvane";
  static constexpr char kUnreadText[] = "New unread message(s)";
  // Said after a tap when the messenger's settings folder is gone.
  static constexpr char kSettingsGoneText[] = "Settings folder is gone: nothing started";

  // |shared| is not owned and outlives the item. |density| zero: the
  // screen's, read once here.
  GlintpaneItem(QWidget* parent, GlintpaneSharedData* shared, GlintpaneDensity density = {0, 0});
  // Waits for a running activation (bounded by the hand-over's own limits).
  ~GlintpaneItem() override;

  // The refresh query: sets a first height into |item| and answers whether
  // the item must be drawn again.
  bool QueryRefreshCache(TodayListItem* item);
  // A tap or the action key: starts an activation unless one still runs
  // (a second tap then adds nothing).
  void Activate();
  bool activation_running() const { return activating_.load(); }
  // Whether the last tap found the settings folder gone; the item says so
  // while the messenger is not running.
  bool settings_gone() const { return settings_gone_.load(); }

  const GlintpaneDensity& density() const { return density_; }
  // The status text and icon for a status value; false when it has none.
  static bool LookFor(int32_t status, QString* text, const char** icon);

 protected:
  bool event(QEvent* event) override;
  void paintEvent(QPaintEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;

 private:
  int ScaleX(int value) const { return ScaleDesign(value, density_.x); }
  int ScaleY(int value) const { return ScaleDesign(value, density_.y); }
  QPixmap Icon(const char* name) const;

  GlintpaneSharedData* shared_;
  GlintpaneDensity density_;
  std::mutex activation_mutex_;  // guards activation_
  MessengerActivation activation_;
  std::atomic<bool> activating_{false};
  std::atomic<bool> settings_gone_{false};
  std::thread activation_thread_;
};

#endif  // QUORVANE_TODAY_GLINTPANE_ITEM_H_
