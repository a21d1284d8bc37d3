// The grid behind both pickers (colours and emoticons): cells laid out in
// rows and columns inside an 8-pixel margin, the current cell framed, the
// stylus tracked and the arrow keys moving the frame, and the results
// posted to an owner as window messages. The colour and emoticon windows
// say what a cell shows and what is posted.
#ifndef QUORVANE_UI_PALETTE_WND_H_
#define QUORVANE_UI_PALETTE_WND_H_

#include <QPointer>
#include <QRect>
#include <QWidget>

#include <cstdint>
#include <functional>
#include <vector>

// Receives the picker's posted messages (message, wParam, lParam).
using PaletteMessageHandler = std::function<void(int message, uint32_t wparam, int32_t lparam)>;

class CFODropPaletteWnd : public QWidget {
  Q_OBJECT

 public:
  static constexpr int kMargin = 8;

  // |popup| makes the pop-up form: a window of its own that cancels when it
  // loses activation.
  CFODropPaletteWnd(int rows, int columns, bool popup);

  // Creates the window at |rect| (screen coordinates for the pop-up form,
  // else in |owner|'s), remembers |owner| and where its messages go, and
  // selects |initial|. The close flag is set: a choice or a cancel hides
  // the window and a strip at the top is left for it.
  bool Create(const QRect& rect, QWidget* owner, uint32_t initial, PaletteMessageHandler handler);

  uint32_t current_value() const { return value_; }
  int cell_count() const { return rows_ * columns_; }
  // Cell |index|'s rectangle in client coordinates (right and bottom
  // exclusive).
  QRect CellRect(int index) const;
  QRect grid_rect() const { return grid_; }

  // The control's operations.
  void Choose(uint32_t value, int32_t lparam);
  void Cancel(uint32_t value, int32_t lparam);
  void TrackPointer(const QPoint& point);
  void ReleasePointer(const QPoint& point);
  void KeyDown(int vk, bool shift);
  void KeyUp(int vk);

 protected:
  virtual uint32_t CellValue(int index) const = 0;
  virtual void DrawCell(QPainter& painter, int index, const QRect& rect) const = 0;
  virtual int chosen_message() const = 0;
  virtual int cancelled_message() const = 0;
  // lParam of a choice by stylus or Enter.
  virtual int32_t choice_lparam() const = 0;
  // Extra keys of a kind of picker; true when handled.
  virtual bool ExtraKeyDown(int vk) { (void)vk; return false; }
  virtual bool ExtraKeyUp(int vk) { (void)vk; return false; }

  // Posts to the owner, as the window relays it.
  void Post(int message, uint32_t wparam, int32_t lparam);
  void Layout();
  int IndexOfValue(uint32_t value) const;

  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void keyReleaseEvent(QKeyEvent* event) override;
  bool event(QEvent* event) override;

 private:
  void MoveTo(int index);

  int rows_;
  int columns_;
  bool popup_;
  bool close_flag_ = true;
  QRect grid_;
  std::vector<QRect> cells_;
  uint32_t value_ = 0;
  int key_index_ = 0;
  bool tracking_ = false;
  bool finished_ = false;
  QPointer<QWidget> owner_;
  PaletteMessageHandler handler_;
};

#endif  // QUORVANE_UI_PALETTE_WND_H_
