// Control registry and template placement.
#include "platform/ui/control_layout.h"

namespace platform_ui {

QWidget* ControlLayout::Control(int id) const {
  auto found = controls_.find(id);
  return found == controls_.end() ? nullptr : found->second.data();
}

int ControlLayout::IdOf(const QWidget* control) const {
  for (const auto& [id, widget] : controls_) {
    if (widget == control) return id;
  }
  return 0;
}

int ControlLayout::Relayout(const WindowTemplate* tmpl, const QRect& area) {
  if (!tmpl) return 0;
  // Templates are drawn to within two units of their edge (a margin the
  // handheld kept); a control there follows the edge, so a page fills a
  // desktop window of any size.
  constexpr int kEdgeSlack = 2;
  for (const ControlTemplate& control : tmpl->controls) {
    QWidget* widget = Control(control.id);
    if (!widget) continue;
    QRect pixels = DluToPixels(control.rect).translated(area.topLeft());
    if (control.rect.x + control.rect.cx >= tmpl->cx - kEdgeSlack) pixels.setRight(area.right());
    if (control.rect.y + control.rect.cy >= tmpl->cy - kEdgeSlack) pixels.setBottom(area.bottom());
    widget->setGeometry(pixels);
  }
  current_template_ = tmpl->id;
  return tmpl->id;
}

}  // namespace platform_ui
