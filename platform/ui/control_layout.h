// The controls of one dialog or page by id, and their placement from a
// template. A control whose template rectangle reaches the template's right
// or bottom edge is stretched to the real client edge, so that a window
// larger than its template (a desktop window) leaves no dead strip.
#ifndef QUORVANE_PLATFORM_UI_CONTROL_LAYOUT_H_
#define QUORVANE_PLATFORM_UI_CONTROL_LAYOUT_H_

#include <QPointer>
#include <QRect>
#include <QWidget>

#include <map>

#include "platform/ui/window_template.h"

namespace platform_ui {

class ControlLayout {
 public:
  void Add(int id, QWidget* control) { controls_[id] = control; }
  QWidget* Control(int id) const;
  template <class T>
  T* ControlAs(int id) const {
    return qobject_cast<T*>(Control(id));
  }
  // The id a control was registered under, or 0.
  int IdOf(const QWidget* control) const;

  // Moves every registered control that |tmpl| names to its rectangle,
  // offset by |area|'s top-left and stretched to |area| at the edges.
  // Returns the id of the template used (0 when null).
  int Relayout(const WindowTemplate* tmpl, const QRect& area);
  int current_template() const { return current_template_; }

 private:
  std::map<int, QPointer<QWidget>> controls_;
  int current_template_ = 0;
};

}  // namespace platform_ui

#endif  // QUORVANE_PLATFORM_UI_CONTROL_LAYOUT_H_
