// Hands the keyboard back to the window that had it once a modal dialog or
// box it opened is gone: the desktop may leave no window active then (or
// activate another program's), and keys would go nowhere while the window
// still draws its chosen row.
#ifndef QUORVANE_PLATFORM_UI_ACTIVATION_RETURN_H_
#define QUORVANE_PLATFORM_UI_ACTIVATION_RETURN_H_

#include <QPointer>
#include <QWidget>

namespace platform_ui {

// Notes the active window when made; when it goes, that window is made
// active again if it is still shown and no longer active.
class ActivationReturn {
 public:
  ActivationReturn();
  ~ActivationReturn();
  ActivationReturn(const ActivationReturn&) = delete;
  ActivationReturn& operator=(const ActivationReturn&) = delete;

 private:
  QPointer<QWidget> window_;
};

}  // namespace platform_ui

#endif  // QUORVANE_PLATFORM_UI_ACTIVATION_RETURN_H_
