// Preference pages.
#include "ui/pref_page.h"

#include <QPushButton>

#include <algorithm>

#include "platform/ui/dialog_units.h"
#include "platform/ui/virtual_keys.h"
#include "ui/account_page_templates.h"

// Places a dialog page below its tab strip and moves the keyboard focus between the two. The page
// takes the focus only to pass it to FirstField, which the derived page supplies, and Up or Left
// on that field leads back to the strip.
CPrefPage::CPrefPage(const HubServices* hub, const platform_ui::OrientationTemplates& templates,
                     QWidget* parent)
    : PageBase(templates, parent), hub_(hub) {
  setFocusPolicy(Qt::StrongFocus);
}

void CPrefPage::PlaceIn(const QRect& tab_client, int strip_bottom) {
  // 2 units in from the sides and the bottom, below the tabs.
  const int top = std::max(strip_bottom, platform_ui::Sy(22));
  // The height runs from top to 2 units above the bottom: with a 200 pixel area, top 44 and a 4
  // pixel margin it is 152. A shorter area gives 0, never a negative height.
  setGeometry(platform_ui::Sx(2), top, tab_client.width() - 2 * platform_ui::Sx(2),
              std::max(0, tab_client.height() - platform_ui::Sy(2) - top));
  raise();
  RelayoutForOrientation();
}

void CPrefPage::focusInEvent(QFocusEvent* event) {
  PageBase::focusInEvent(event);
  if (QWidget* first = FirstField()) first->setFocus(Qt::OtherFocusReason);
}

bool CPrefPage::PreTranslateKey(const platform_ui::KeyMessage& key) {
  if (!key.down) return false;
  // On other fields these keys are left unconsumed.
  if ((key.vk == platform_ui::VK_UP || key.vk == platform_ui::VK_LEFT) && key.target == FirstField()) {
    FocusOwningTabStrip(this);
    return true;
  }
  if (key.vk == platform_ui::VK_RETURN) return OnEnter(key.target);
  return false;
}

bool CPrefPage::OnEnter(QWidget* target) {
  // A focused button is pressed; anywhere else Enter confirms the dialog.
  auto* button = qobject_cast<QPushButton*>(target);
  if (!button) return false;
  button->click();
  return true;
}
