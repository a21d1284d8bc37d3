// A push button that shows one colour as a swatch and opens the colour
// picker, centred on its parent window, to change it.
#ifndef QUORVANE_UI_COLOR_BUTTON_H_
#define QUORVANE_UI_COLOR_BUTTON_H_

#include <QPointer>
#include <QPushButton>

#include <cstdint>

#include "ui/color_palette_wnd.h"

class CMyColorButton : public QPushButton {
  Q_OBJECT

 public:
  explicit CMyColorButton(uint32_t colour = 0, QWidget* parent = nullptr);
  ~CMyColorButton() override;

  uint32_t GetColor() const { return colour_; }
  // Does not repaint by itself.
  void SetColor(uint32_t colour) { colour_ = colour; }
  // Opens the picker (a tap, or Enter on the preferences page).
  bool OpenPalette();

  // The picker's messages.
  void OnColorChosen(uint32_t colour, int32_t lparam);
  void OnColorCancelled();

  bool picker_open() const { return picker_open_; }
  int pressed() const { return pressed_; }
  CFOPopupColorPaletteWnd* picker() const { return picker_; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  void DeletePicker();

  QPointer<CFOPopupColorPaletteWnd> picker_;
  int pressed_ = 0;
  uint32_t colour_;
  bool picker_open_ = false;
};

#endif  // QUORVANE_UI_COLOR_BUTTON_H_
