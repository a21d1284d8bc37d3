// Activation handed back after a modal run.
#include "platform/ui/activation_return.h"

#include <QApplication>

namespace platform_ui {

ActivationReturn::ActivationReturn() : window_(QApplication::activeWindow()) {}

ActivationReturn::~ActivationReturn() {
  if (!window_ || !window_->isVisible() || window_->isMinimized()) return;
  if (QApplication::activeWindow() == window_) return;
  // Another modal window of ours opened meanwhile keeps the keyboard.
  if (QWidget* modal = QApplication::activeModalWidget(); modal && modal != window_) return;
  window_->activateWindow();
}

}  // namespace platform_ui
