// A drawing context shaped like the handheld's device context, over a
// QPainter: text and background colours as COLORREF, transparent or opaque
// text background, and DrawText with the handheld's format flags.
#ifndef QUORVANE_PLATFORM_UI_DC_H_
#define QUORVANE_PLATFORM_UI_DC_H_

#include <QFont>
#include <QPainter>
#include <QRect>
#include <QString>

#include "platform/ui/color_ref.h"

namespace platform_ui {

// DrawText format flags (the handheld's values).
enum DrawTextFlags : unsigned {
  DT_LEFT = 0x0,
  DT_CENTER = 0x1,
  DT_RIGHT = 0x2,
  DT_VCENTER = 0x4,
  DT_BOTTOM = 0x8,
  DT_WORDBREAK = 0x10,
  DT_SINGLELINE = 0x20,
  DT_NOPREFIX = 0x800,
  DT_END_ELLIPSIS = 0x8000,
};

enum BkMode { TRANSPARENT = 1, OPAQUE = 2 };

class Dc {
 public:
  explicit Dc(QPainter* painter);

  QPainter* painter() const { return painter_; }

  COLORREF SetTextColor(COLORREF color);
  COLORREF SetBkColor(COLORREF color);
  int SetBkMode(int mode);
  // Returns the previous font.
  QFont SelectFont(const QFont& font);

  void FillSolidRect(const QRect& rect, COLORREF color);
  // One pixel wide solid line in |color| from |from| to |to|.
  void Line(const QPoint& from, const QPoint& to, COLORREF color);
  void DrawText(const QString& text, const QRect& rect, unsigned flags);

  void SaveDC() { painter_->save(); }
  void RestoreDC() { painter_->restore(); }

 private:
  QPainter* painter_;
  COLORREF text_color_ = 0;
  COLORREF bk_color_ = Rgb(255, 255, 255);
  int bk_mode_ = OPAQUE;
};

}  // namespace platform_ui

#endif  // QUORVANE_PLATFORM_UI_DC_H_
