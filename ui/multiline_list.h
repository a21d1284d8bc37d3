// The conversation view: a buddy's history items stacked in bands, drawn
// through a back buffer with a scroll bar of its own. Only the items (and
// inside an item only the lines) in view are drawn, so a long history or
// one very long message stays cheap. Taps and the Up and Down keys select
// links; a double tap or Enter opens the selected one.
#ifndef QUORVANE_UI_MULTILINE_LIST_H_
#define QUORVANE_UI_MULTILINE_LIST_H_

#include <QPixmap>
#include <QScrollBar>
#include <QWidget>

#include <cstdint>
#include <vector>

#include "platform/ui/image_list.h"
#include "platform/ui/key_hook.h"

class CBuddy;
class CBuddyCollection;
class CMessage;
class MessageActions;

class CMultilineList : public QWidget, public platform_ui::KeyHookTarget {
  Q_OBJECT

 public:
  static constexpr int kScrollBar = 102;

  // Buddies are held by id and looked up in |buddies| at each use, so a
  // buddy deleted while its history is shown leaves the list empty.
  CMultilineList(CBuddyCollection* buddies, QWidget* parent);

  // Buddy ids start at 0; this one names none.
  static constexpr int32_t kNoBuddy = -1;

  // Shows the history of the buddy with |buddy_id| (kNoBuddy for none) and
  // scrolls to its end.
  void SetMessages(int32_t buddy_id);
  int32_t GetBuddyId() const { return buddy_id_; }
  // The width every item is laid out for: the client width less the scroll
  // bar's width and 4 pixels, whether the bar shows or not.
  int32_t GetTextWidth() const;
  int32_t GetTotalHeight() const;
  // The client rectangle less the scroll bar when it shows.
  QRect GetTextRect() const;
  // Shows the newest item: its top when it is taller than the view.
  void ScrollToLatest();
  // An item changed and may have changed its height: the items are
  // measured again, and a list scrolled to its end stays there.
  void ItemsChanged();
  bool IsScrolledToEnd() const;
  bool IsScrolledToTop() const { return scroll_ == 0; }
  int32_t scroll_position() const { return scroll_; }
  void ScrollLineUp();
  void ScrollLineDown();
  // Clears the selection held, then selects under |point|; the item tapped
  // or null.
  CMessage* SelectAt(const QPoint& point);
  // The first item holding a selection, or null.
  CMessage* FindSelectedItem(int* index = nullptr, bool* in_view = nullptr) const;

  // Not owned; drawn by the emoticon segments.
  void SetEmoticonImages(const platform_ui::ImageList* images) { emoticons_ = images; }
  // Where activated links go; the program's LinkOpener by default.
  void SetActions(MessageActions* actions) { actions_ = actions; }

  bool PreTranslateKey(const platform_ui::KeyMessage& key) override;

  // The texts of the items, first to last (for the page and tests).
  std::vector<QString> ItemTexts() const;
  // What the last paint drew: items and text lines.
  int items_drawn() const { return items_drawn_; }
  int lines_drawn() const { return lines_drawn_; }
  int back_buffer_builds() const { return back_buffer_builds_; }
  QScrollBar* scroll_bar() const { return bar_; }

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void wheelEvent(QWheelEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;
  void focusInEvent(QFocusEvent* event) override;
  void focusOutEvent(QFocusEvent* event) override;

 private:
  CBuddy* Buddy() const;
  size_t ItemCount() const;
  CMessage* Item(size_t index) const;
  // Lays out items measured for another width and sums the heights.
  void Measure();
  void UpdateScrollBar();
  void PositionScrollBar();
  void SetScroll(int32_t position);
  bool PrepareBackBuffer(bool force);
  void PaintItems(QPainter& painter, const QRect& rect);
  int FirstVisibleItem() const;
  int LastVisibleItem() const;
  bool SelectPreviousLink(int first_visible, int selected);
  bool SelectNextLink(int selected, int last_visible);
  bool SelectLastVisibleLink(int first_visible, int last_visible);
  bool SelectFirstVisibleLink(int first_visible, int last_visible);
  // Scrolls line by line until |line| of item |index| is in view.
  void EnsureLineVisible(int index, int line, bool down);
  void ActivateItem(CMessage* item);

  CBuddyCollection* buddies_;
  int32_t buddy_id_ = kNoBuddy;
  int32_t scroll_ = 0;
  // Top of each item and, last, the total height; in pixels.
  std::vector<int32_t> tops_;
  int32_t measured_width_ = -1;
  uint32_t measured_generation_ = 0;
  QPixmap back_;
  QScrollBar* bar_;
  const platform_ui::ImageList* emoticons_ = nullptr;
  MessageActions* actions_ = nullptr;
  int items_drawn_ = 0;
  int lines_drawn_ = 0;
  int back_buffer_builds_ = 0;
};

#endif  // QUORVANE_UI_MULTILINE_LIST_H_
