// Colour button.
#include "ui/color_button.h"

#include <QPainter>

#include "platform/ui/color_ref.h"
#include "ui/color_palette_wnd.h"

namespace {

// Size in pixels; OpenPalette halves both values to centre the picker.
constexpr int kPickerWidth = 190;
constexpr int kPickerHeight = 140;

}  // namespace

CMyColorButton::CMyColorButton(uint32_t colour, QWidget* parent)
    : QPushButton(parent), colour_(colour) {
  connect(this, &QPushButton::clicked, this, [this] { OpenPalette(); });
}

CMyColorButton::~CMyColorButton() { DeletePicker(); }

// The picker is created without a parent, so the button has to dispose of it. Deletion is left to
// the event loop because this can be reached from the picker's own callback, where deleting it at
// once would destroy an object still in use.
void CMyColorButton::DeletePicker() {
  if (picker_) {
    picker_->hide();
    picker_->deleteLater();
  }
  picker_ = nullptr;
}

bool CMyColorButton::OpenPalette() {
  pressed_ = 1;
  QWidget* parent = parentWidget() ? parentWidget() : this;
  const QRect p(parent->mapToGlobal(QPoint(0, 0)), parent->size());
  // With a parent at left 100 and 400 wide, the middle is (100 + 100 + 400) / 2 = 300, so the
  // picker starts at 300 - 95 = 205.
  const QRect rect((p.left() + p.left() + p.width()) / 2 - kPickerWidth / 2,
                   (p.top() + p.top() + p.height()) / 2 - kPickerHeight / 2, kPickerWidth,
                   kPickerHeight);
  // Opening again replaces an earlier picker, so the button holds one at most.
  DeletePicker();
  picker_ = new CFOPopupColorPaletteWnd();
  // The callback may outlive the button; the guarded pointer turns null then and the message is
  // dropped.
  QPointer<CMyColorButton> self(this);
  if (picker_->Create(rect, this, colour_, [self](int message, uint32_t wparam, int32_t lparam) {
        if (!self) return;
        if (message == CFODropColorPaletteWnd::kChosen) self->OnColorChosen(wparam, lparam);
        if (message == CFODropColorPaletteWnd::kCancelled) self->OnColorCancelled();
      })) {
    picker_open_ = true;
    picker_->setFocus(Qt::PopupFocusReason);
  }
  return true;
}

void CMyColorButton::OnColorChosen(uint32_t colour, int32_t lparam) {
  // Once the picker has been closed, a late message from it no longer changes the colour.
  if (picker_open_) {
    SetColor(colour);
    // A choice with lParam 100 recolours while the picker stays open; its
    // next message closes it.
    if (lparam != CFODropColorPaletteWnd::kChoiceLparam) {
      pressed_ = 0;
      DeletePicker();
      picker_open_ = false;
    }
  }
  update();
}

// The colour stays as it stands, including one already chosen while the picker was open.
void CMyColorButton::OnColorCancelled() {
  pressed_ = 0;
  if (picker_open_) {
    DeletePicker();
    picker_open_ = false;
  }
  update();
}

void CMyColorButton::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing, false);
  // Outlines drawn with a one-pixel pen reach one pixel past the rectangle's size, hence the
  // shrinking.
  const QRect r = rect().adjusted(0, 0, -1, -1);
  painter.setPen(palette().color(QPalette::WindowText));
  painter.setBrush(palette().color(QPalette::Button));
  painter.drawRoundedRect(r, 2.5, 2.5);
  const QRect swatch = r.adjusted(4, 4, -4, -4);
  if (hasFocus()) {
    painter.setBrush(palette().color(QPalette::Base));
    painter.setPen(QPen(palette().color(QPalette::Highlight), 1));
    painter.drawRoundedRect(swatch.adjusted(-2, -2, 2, 2), 1.5, 1.5);
  }
  // Filled last, over the focus frame, which leaves a two-pixel rim around the swatch.
  painter.fillRect(swatch, platform_ui::ToQColor(colour_));
}
