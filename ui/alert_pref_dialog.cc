// "Alerts" page.
#include "ui/alert_pref_dialog.h"

#include <QLabel>

#include "app/hub_alerts.h"
#include "app/hub_services.h"
#include "app/preference_changes.h"

namespace {

using platform_ui::ControlTemplate;
using platform_ui::WindowTemplate;

// Shows the stored alert record as check boxes and writes it back. Load copies the record into the
// boxes, and Apply lays the boxes over a fresh copy of the record and passes that to the
// preference changes. Nothing is stored while the user is still ticking boxes.
constexpr int kAlertsLabel = 2201;
using P = CAlertPrefDialog;

// The label and the first check box share a top left corner in all three layouts. They do not
// collide on screen because the constructor hides the label.
constexpr ControlTemplate kPortrait10054[] = {
    {kAlertsLabel, {4, 4, 148, 10}}, {P::kAlways, {4, 4, 148, 20}}, {P::kActive, {4, 26, 148, 12}},
    {P::kSound, {4, 40, 148, 12}},   {P::kVibrate, {4, 54, 148, 12}},
};
constexpr ControlTemplate kSquare10053[] = {
    {kAlertsLabel, {4, 2, 148, 10}}, {P::kAlways, {4, 2, 148, 20}}, {P::kActive, {4, 24, 148, 12}},
    {P::kSound, {4, 38, 148, 12}},   {P::kVibrate, {4, 52, 148, 12}},
};
constexpr ControlTemplate kLandscape10052[] = {
    {kAlertsLabel, {4, 2, 200, 10}}, {P::kAlways, {4, 2, 200, 20}}, {P::kActive, {4, 24, 200, 12}},
    {P::kSound, {4, 38, 200, 12}},   {P::kVibrate, {4, 52, 200, 12}},
};
constexpr WindowTemplate kTemplate10054{10054, 156, 150, kPortrait10054};
constexpr WindowTemplate kTemplate10053{10053, 156, 100, kSquare10053};
constexpr WindowTemplate kTemplate10052{10052, 208, 100, kLandscape10052};

}  // namespace

CAlertPrefDialog::CAlertPrefDialog(const HubServices* hub, QWidget* parent)
    : CPrefPage(
          hub, platform_ui::OrientationTemplates{&kTemplate10054, &kTemplate10052, &kTemplate10053},
          parent) {
  auto* label = new QLabel(QStringLiteral("Alerts:"), this);
  always_ = new platform_ui::CheckBox(
      QStringLiteral("Alert when message is received (but not actively chatting)"), this);
  active_ = new platform_ui::CheckBox(QStringLiteral("Alert when actively chatting"), this);
  sound_ = new platform_ui::CheckBox(QStringLiteral("Play Sound"), this);
  vibrate_ = new platform_ui::CheckBox(QStringLiteral("Vibrate"), this);
  // Kept in the record, not offered.
  label->hide();
  // A hidden box still holds its state: Load sets it and Apply reads it back. Without Load first,
  // Apply would store both of these switches as off.
  sound_->hide();
  vibrate_->hide();
  controls().Add(kAlertsLabel, label);
  controls().Add(kAlways, always_);
  controls().Add(kActive, active_);
  controls().Add(kSound, sound_);
  controls().Add(kVibrate, vibrate_);
}

void CAlertPrefDialog::Load() {
  const AlertRecord& alerts = hub_->alerts->record();
  always_->setChecked(alerts.always);
  active_->setChecked(alerts.active);
  sound_->setChecked(alerts.sound);
  vibrate_->setChecked(alerts.vibrate);
}

void CAlertPrefDialog::Apply() {
  // Starting from the current record keeps the value of any field that has no box on this page.
  AlertRecord alerts = hub_->alerts->record();
  alerts.always = always_->isChecked();
  alerts.active = active_->isChecked();
  alerts.vibrate = vibrate_->isChecked();
  alerts.sound = sound_->isChecked();
  hub_->preference_changes->SetAlertPreferences(alerts);
}
