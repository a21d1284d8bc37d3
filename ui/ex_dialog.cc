// Title-band dialog base.
#include "ui/ex_dialog.h"

#include <QPainter>

#include "platform/ui/dialog_units.h"
#include "platform/ui/ui_fonts.h"

namespace {

using platform_ui::ControlTemplate;
using platform_ui::WindowTemplate;

// Template 130: the subclass adds its own controls below the band.
constexpr WindowTemplate kTemplate130{130, 160, 164, {}};

}  // namespace

// Only the band follows the screen's scale, through Sy.
CExDlgEngine::CExDlgEngine()
    : header_height_(platform_ui::Sy(15)),
      // A fixed character height of 11, not scaled with the band.
      font_(platform_ui::BoldFont(11)) {}

void CExDlgEngine::PaintHeader(platform_ui::Dc* dc, const QString& title, int client_width) const {
  // Leaves before the line is drawn as well, so without a title there is no band at all.
  if (title.isEmpty()) return;
  // Kept to be selected again after the title. The text colour and background mode set below are
  // not put back, so PaintExtra starts with them.
  QFont previous = dc->SelectFont(font_);
  dc->SetTextColor(platform_ui::Rgb(0, 0, 156));
  dc->SetBkMode(platform_ui::TRANSPARENT);
  dc->DrawText(title, QRect(8, 0, client_width - 8, header_height_),
               platform_ui::DT_SINGLELINE | platform_ui::DT_VCENTER | platform_ui::DT_NOPREFIX);
  dc->SelectFont(previous);
  dc->Line(QPoint(0, header_height_), QPoint(client_width, header_height_), platform_ui::Rgb(0, 0, 0));
}

CExDialog::CExDialog() : DialogBase(platform_ui::OrientationTemplates{&kTemplate130, nullptr, nullptr}) {}

CExDialog::~CExDialog() = default;

// The order is the stacking: the base's own painting, the band over it, then the subclass's
// additions. The painter is declared before the Dc that draws through it and so outlives it.
void CExDialog::paintEvent(QPaintEvent* event) {
  DialogBase::paintEvent(event);
  QPainter painter(this);
  platform_ui::Dc dc(&painter);
  engine_.PaintHeader(&dc, title_, width());
  PaintExtra(&dc);
}
