// "Miscellaneous" page.
#include "ui/misc_pref_dialog.h"

#include <QLabel>

#include "app/account_directory.h"
#include "app/hub_alerts.h"
#include "app/hub_preferences.h"
#include "app/hub_services.h"
#include "app/jabber.h"
#include "app/preference_changes.h"
#include "app/registry_settings.h"
#include "app/status_item.h"

namespace {

using platform_ui::ControlTemplate;
using platform_ui::WindowTemplate;

// Preferences page that edits sound, list, tab, call and conference-address settings held by the
// hub. The constructor creates one set of controls and registers each under an id; three templates
// place those same ids for different screen shapes. Load copies the stored settings into the
// controls and Apply writes the controls back, so Load has to run first or Apply would store the
// controls' initial states.
constexpr int kServiceLabel = 2101;
using P = CMiscPrefDialog;

// Rectangles are left, top, width and height. The "always show today" row spans 74 to 86 and the
// label starts at 76, which causes no visible overlap only because that check box is hidden. The
// other two layouts rely on this too.
constexpr ControlTemplate kPortrait10015[] = {
    {P::kHighQuality, {4, 4, 148, 26}},     {P::kCompactList, {4, 32, 148, 12}},
    {P::kMultipleTabs, {4, 46, 148, 12}},   {P::kDisableCall, {4, 60, 148, 12}},
    {P::kAlwaysShowToday, {4, 74, 148, 12}}, {kServiceLabel, {4, 76, 148, 10}},
    {P::kServiceAddress, {4, 88, 148, 13}},
};
constexpr ControlTemplate kSquare10014[] = {
    {P::kHighQuality, {4, 2, 148, 26}},     {P::kCompactList, {4, 29, 148, 12}},
    {P::kMultipleTabs, {4, 42, 148, 12}},   {P::kDisableCall, {4, 55, 148, 12}},
    {P::kAlwaysShowToday, {4, 68, 148, 12}}, {kServiceLabel, {4, 69, 148, 10}},
    {P::kServiceAddress, {4, 80, 148, 13}},
};
// Wider rows, 200 units instead of 148, go with a lower box for the long sound caption: 18 units
// against 26 in the other layouts.
constexpr ControlTemplate kLandscape10013[] = {
    {P::kHighQuality, {4, 2, 200, 18}},     {P::kCompactList, {4, 21, 200, 12}},
    {P::kMultipleTabs, {4, 34, 200, 12}},   {P::kDisableCall, {4, 47, 200, 12}},
    {P::kAlwaysShowToday, {4, 60, 200, 12}}, {kServiceLabel, {4, 61, 200, 10}},
    {P::kServiceAddress, {4, 72, 200, 13}},
};
// Each template gives its number, width, height and controls. The lowest control must fit the
// height: in portrait the address field ends at 88 + 13 = 101 of 150, in square at 93 of 100.
constexpr WindowTemplate kTemplate10015{10015, 156, 150, kPortrait10015};
constexpr WindowTemplate kTemplate10014{10014, 156, 100, kSquare10014};
constexpr WindowTemplate kTemplate10013{10013, 208, 100, kLandscape10013};

}  // namespace

// The templates are passed in the order portrait, landscape, square, which differs from the order
// they are declared in above.
CMiscPrefDialog::CMiscPrefDialog(const HubServices* hub, QWidget* parent)
    : CPrefPage(
          hub, platform_ui::OrientationTemplates{&kTemplate10015, &kTemplate10013, &kTemplate10014},
          parent) {
  high_quality_ = new platform_ui::CheckBox(
      QStringLiteral("High quality sound (64 kbps required. Recommended for Wi-Fi connections.)"), this);
  compact_list_ = new platform_ui::CheckBox(QStringLiteral("Show compact buddy list"), this);
  multiple_tabs_ = new platform_ui::CheckBox(QStringLiteral("Show multiple sessions in tabs"), this);
  disable_call_ = new platform_ui::CheckBox(QStringLiteral("Disable incoming call"), this);
  always_show_today_ = new platform_ui::CheckBox(QStringLiteral("Always show today item"), this);
  // The status item always shows; the switch is kept but not offered.
  always_show_today_->hide();
  auto* label = new QLabel(QStringLiteral("Default conference service address:"), this);
  // Plain text stops QLabel from guessing at rich text in the caption.
  label->setTextFormat(Qt::PlainText);
  service_address_ = new QLineEdit(this);
  // The ids must match those in the templates, since they are the only link between a widget and
  // its rectangle. The widgets themselves belong to this page as their Qt parent.
  controls().Add(kHighQuality, high_quality_);
  controls().Add(kCompactList, compact_list_);
  controls().Add(kMultipleTabs, multiple_tabs_);
  controls().Add(kDisableCall, disable_call_);
  controls().Add(kAlwaysShowToday, always_show_today_);
  controls().Add(kServiceLabel, label);
  controls().Add(kServiceAddress, service_address_);
}

void CMiscPrefDialog::Load() {
  const AlertRecord& alerts = hub_->alerts->record();
  high_quality_->setChecked(alerts.bandwidth);
  // Loaded although hidden, so that Apply writes the stored value back unchanged.
  always_show_today_->setChecked(alerts.today);
  compact_list_->setChecked(hub_->preferences->compact_buddy_list());
  multiple_tabs_->setChecked(hub_->preferences->multiple_tabs());
  disable_call_->setChecked(hub_->preferences->call_disabled());
  service_address_->setText(hub_->preferences->service_address());
}

void CMiscPrefDialog::Apply() {
  // Works on a copy, so the alert fields this page does not show keep their values when the whole
  // record is handed back below.
  AlertRecord alerts = hub_->alerts->record();
  alerts.bandwidth = high_quality_->isChecked();
  alerts.today = always_show_today_->isChecked();
  hub_->preference_changes->SetCallDisabled(disable_call_->isChecked());
  // The callback may be unset, in which case the status item is not told and the setting is still
  // saved.
  if (auto show_always = hub_->status_item->show_always()) show_always(alerts.today ? 1 : 0);
  // With no account the pointer is null and the sound choice is only stored; otherwise the first
  // account alone is told here.
  if (CJabber* first = hub_->accounts->GetFirstAccount())
    first->SetHighQualitySound(alerts.bandwidth);
  hub_->preference_changes->SetAlertPreferences(alerts);
  hub_->preference_changes->SetCompactBuddyList(compact_list_->isChecked());
  hub_->preference_changes->SetMultipleTabs(multiple_tabs_->isChecked());
  hub_->preferences->SetServiceAddress(service_address_->text());
}
