// The colour picker: 48 colour swatches in six rows of eight; a choice
// posts the colour (COLORREF) to the owner.
#ifndef QUORVANE_UI_COLOR_PALETTE_WND_H_
#define QUORVANE_UI_COLOR_PALETTE_WND_H_

#include "ui/palette_wnd.h"

class CFODropColorPaletteWnd : public CFODropPaletteWnd {
  Q_OBJECT

 public:
  // Messages to the owner: wParam is the colour.
  static constexpr int kChosen = 0x4EC;
  static constexpr int kCancelled = 0x4ED;
  // The lParam of a choice.
  static constexpr int32_t kChoiceLparam = 100;

  explicit CFODropColorPaletteWnd(bool popup = false);

  // The colour of cell |index| (row index / 8, column index % 8).
  static uint32_t ColourOfCell(int index);

 protected:
  uint32_t CellValue(int index) const override { return ColourOfCell(index); }
  void DrawCell(QPainter& painter, int index, const QRect& rect) const override;
  int chosen_message() const override { return kChosen; }
  int cancelled_message() const override { return kCancelled; }
  int32_t choice_lparam() const override { return kChoiceLparam; }
  bool ExtraKeyUp(int vk) override;
};

class CFOPopupColorPaletteWnd : public CFODropColorPaletteWnd {
  Q_OBJECT

 public:
  CFOPopupColorPaletteWnd() : CFODropColorPaletteWnd(true) {}
};

#endif  // QUORVANE_UI_COLOR_PALETTE_WND_H_
