// The emoticon picker: twelve emoticon pictures in three rows of four; a
// choice posts the emoticon's number to the owner.
#ifndef QUORVANE_UI_EMOTICON_PALETTE_WND_H_
#define QUORVANE_UI_EMOTICON_PALETTE_WND_H_

#include "platform/ui/image_list.h"
#include "ui/palette_wnd.h"

class CFODropEmoticonPaletteWnd : public CFODropPaletteWnd {
  Q_OBJECT

 public:
  // Messages to the owner: wParam is the emoticon's number.
  static constexpr int kChosen = 0x4F0;
  static constexpr int kClosed = 0x4F1;

  // |images| is not owned and outlives the window.
  explicit CFODropEmoticonPaletteWnd(const platform_ui::ImageList* images, bool popup = false);

 protected:
  uint32_t CellValue(int index) const override { return static_cast<uint32_t>(index); }
  void DrawCell(QPainter& painter, int index, const QRect& rect) const override;
  int chosen_message() const override { return kChosen; }
  int cancelled_message() const override { return kClosed; }
  int32_t choice_lparam() const override { return 0; }
  bool ExtraKeyDown(int vk) override;

 private:
  const platform_ui::ImageList* images_;
};

// The pop-up form the chat page opens above its entry box.
class CFOPopupEmoticonPaletteWnd : public CFODropEmoticonPaletteWnd {
  Q_OBJECT

 public:
  explicit CFOPopupEmoticonPaletteWnd(const platform_ui::ImageList* images)
      : CFODropEmoticonPaletteWnd(images, true) {}
};

#endif  // QUORVANE_UI_EMOTICON_PALETTE_WND_H_
