// A child page inside the main window or a tab control (the handheld's
// modeless child dialog): controls by id placed from per-orientation
// templates, a data-exchange step and the key hook.
#ifndef QUORVANE_PLATFORM_UI_PAGE_BASE_H_
#define QUORVANE_PLATFORM_UI_PAGE_BASE_H_

#include <QWidget>

#include "platform/ui/control_layout.h"
#include "platform/ui/key_hook.h"
#include "platform/ui/window_template.h"

namespace platform_ui {

class PageBase : public QWidget, public KeyHookTarget {
  Q_OBJECT

 public:
  PageBase(const OrientationTemplates& templates, QWidget* parent);

  ControlLayout& controls() { return controls_; }
  QWidget* Control(int id) const { return controls_.Control(id); }

  // Runs OnInitPage once.
  void EnsureInitialized();
  bool UpdateData(bool save);
  // Re-lays the controls out from the template of the present orientation.
  void RelayoutForOrientation();
  int current_template() const { return controls_.current_template(); }

  bool PreTranslateKey(const KeyMessage&) override { return false; }

 protected:
  virtual void OnInitPage() { UpdateData(false); }
  virtual void DoDataExchange(bool save) { (void)save; }
  // After the template placed the controls: a page with controls the
  // template does not fix (lists that grow) places them here.
  virtual void OnRelayout() {}
  void resizeEvent(QResizeEvent* event) override;

 private:
  OrientationTemplates templates_;
  ControlLayout controls_;
  bool initialized_ = false;
};

}  // namespace platform_ui

#endif  // QUORVANE_PLATFORM_UI_PAGE_BASE_H_
