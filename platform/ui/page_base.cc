// Child pages of the toolkit.
#include "platform/ui/page_base.h"

#include "platform/ui/device_screen.h"
#include "platform/ui/ui_fonts.h"

namespace platform_ui {

PageBase::PageBase(const OrientationTemplates& templates, QWidget* parent)
    : QWidget(parent), templates_(templates) {
  InstallKeyHook();
  setFont(DialogFont());
}

void PageBase::EnsureInitialized() {
  if (initialized_) return;
  // Set before OnInitPage, so a nested call from that hook returns at once instead of recursing.
  initialized_ = true;
  OnInitPage();
  // Places whatever OnInitPage added without waiting for a resize.
  RelayoutForOrientation();
}

bool PageBase::UpdateData(bool save) {
  DoDataExchange(save);
  return true;
}

void PageBase::RelayoutForOrientation() {
  controls_.Relayout(templates_.For(DeviceScreen::Get().CurrentOrientation()), rect());
  OnRelayout();
}

// Runs whether or not initialized_ is set: a resize before EnsureInitialized reaches OnRelayout
// ahead of OnInitPage, so an override cannot count on that setup.
void PageBase::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  RelayoutForOrientation();
}

}  // namespace platform_ui
