// A tab control shaped like the handheld's: a strip of tabs on top and the
// page area below it, where the owner puts its pages. Tabs carry text, an
// image index and an lParam; drawing may be taken over by the owner.
// Selection set by the program never raises OnSelChange: that notification
// comes only from the user.
#ifndef QUORVANE_PLATFORM_UI_TAB_CTRL_H_
#define QUORVANE_PLATFORM_UI_TAB_CTRL_H_

#include <QTabBar>
#include <QWidget>

#include <cstdint>
#include <vector>

#include "platform/ui/image_list.h"
#include "platform/ui/key_hook.h"

namespace platform_ui {

class TabCtrl;

struct TabItem {
  QString text;
  int image = -1;
  intptr_t lparam = 0;
};

// The strip itself; forwards painting, sizes and mouse presses to the TabCtrl.
class TabStrip : public QTabBar {
  Q_OBJECT

 public:
  explicit TabStrip(TabCtrl* owner);

 protected:
  QSize tabSizeHint(int index) const override;
  QSize minimumTabSizeHint(int index) const override { return tabSizeHint(index); }
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;

 private:
  TabCtrl* owner_;
};

class TabCtrl : public QWidget, public KeyHookTarget {
  Q_OBJECT

 public:
  explicit TabCtrl(QWidget* parent = nullptr, bool owner_drawn = false);

  int InsertItem(int index, const TabItem& item);
  bool DeleteItem(int index);
  void DeleteAllItems();
  int GetItemCount() const { return static_cast<int>(items_.size()); }
  // A copy of tab |index|; an empty item when out of range.
  TabItem GetItem(int index) const;
  bool SetItem(int index, const TabItem& item);
  bool SetItemText(int index, const QString& text);
  bool SetItemImage(int index, int image);
  bool SetItemData(int index, intptr_t lparam);
  intptr_t GetItemData(int index) const;

  int GetCurSel() const;
  // Selects a tab without raising OnSelChange; returns the previous one.
  int SetCurSel(int index);
  void SetCurFocus(int index) { SetCurSel(index); }
  QRect GetItemRect(int index) const;

  void SetImageList(const ImageList* images);
  const ImageList* image_list() const { return images_; }

  // Where pages go: the whole control below the strip, in its coordinates.
  QRect PageRect() const;
  TabStrip* strip() const { return strip_; }
  bool owner_drawn() const { return owner_drawn_; }
  // Whether the strip or a page of the control has the keyboard focus.
  bool HasFocusInside() const;

  // Ctrl+Tab and Ctrl+Shift+Tab, wherever the focus is inside the control,
  // select the next or the previous tab (round), as the user's own choice.
  // A control whose own keys come first calls this for the rest.
  bool PreTranslateKey(const KeyMessage& key) override;

  // Repaints the strip at once (UpdateWindow).
  void RedrawStrip();

 protected:
  friend class TabStrip;
  // The user selected another tab.
  virtual void OnSelChange() {}
  // Owner drawing of one tab; the default draws image and text.
  virtual void DrawItem(QPainter* painter, int index, const QRect& rect, bool selected);
  // Mouse presses on the strip; true when handled (no default selection).
  virtual bool OnLButtonDown(const QPoint&) { return false; }
  virtual bool OnLButtonDblClk(const QPoint&) { return false; }
  virtual bool OnRButtonDown(const QPoint&) { return false; }
  // Width a tab needs; the default fits its image and text.
  virtual int TabWidth(int index) const;
  // After the control was resized and the pages may need a new place.
  virtual void OnSize() {}
  void resizeEvent(QResizeEvent* event) override;

 private:
  void OnStripChanged(int index);

  TabStrip* strip_;
  std::vector<TabItem> items_;
  const ImageList* images_ = nullptr;
  bool owner_drawn_;
  bool programmatic_ = false;
};

}  // namespace platform_ui

#endif  // QUORVANE_PLATFORM_UI_TAB_CTRL_H_
