// The conversation view: a buddy's history items, word-wrapped, drawn by
// hand. Only the items in view are drawn, so a long history or one very long
// message stays cheap.
#ifndef QUORVANE_UI_MULTILINE_LIST_H_
#define QUORVANE_UI_MULTILINE_LIST_H_

#include <QAbstractScrollArea>

#include <cstdint>
#include <vector>

class CBuddyCollection;
class CMessage;

class CMultilineList : public QAbstractScrollArea {
  Q_OBJECT

 public:
  // Buddies are held by id and looked up in |buddies| at each use, so a
  // buddy deleted while its history is shown leaves the list empty.
  CMultilineList(CBuddyCollection* buddies, QWidget* parent);

  // Buddy ids start at 0; this one names none.
  static constexpr int32_t kNoBuddy = -1;

  // Shows the history of the buddy with |buddy_id| (kNoBuddy for none) and scrolls
  // to its end.
  void SetMessages(int32_t buddy_id);
  int32_t GetBuddyId() const { return buddy_id_; }
  // The width available to an item's text, in pixels.
  int32_t GetTextWidth() const;
  // Re-measures after the history grew and shows its last item.
  void ScrollToLatest();
  bool IsScrolledToEnd() const;
  // The texts of the items shown, first to last (for the page and tests).
  std::vector<QString> ItemTexts() const;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  const std::vector<const CMessage*> Items() const;
  void Measure();
  int ItemHeight(const CMessage& item) const;

  CBuddyCollection* buddies_;
  int32_t buddy_id_ = kNoBuddy;
  // Top of each item and, last, the total height; in pixels.
  std::vector<int> tops_;
  int measured_width_ = -1;
};

#endif  // QUORVANE_UI_MULTILINE_LIST_H_
