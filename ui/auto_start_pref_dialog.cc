// "Auto Login" page.
#include "ui/auto_start_pref_dialog.h"

#include <QTime>

#include "app/auto_start_scheduler.h"
#include "app/hub_services.h"
#include "app/preference_changes.h"

namespace {

using platform_ui::ControlTemplate;
using platform_ui::WindowTemplate;

using P = CAutoStartPrefDialog;

// Edits the daily login and logout times. Load shows the stored record, with unusable values
// replaced by ones the controls can show, and EnablePickers ties each time picker to its switch.
// Apply builds a new record with ReadControls, on top of the one stored at that moment, and hands
// it to the preference changes.
constexpr ControlTemplate kPortrait10031[] = {
    {P::kAutoLogin, {4, 5, 70, 12}},  {P::kStartTime, {78, 4, 74, 14}}, {P::kAutoLogout, {4, 23, 70, 12}},
    {P::kStopTime, {78, 22, 74, 14}}, {P::kStartDays, {4, 42, 148, 14}},
};
constexpr ControlTemplate kSquare10030[] = {
    {P::kAutoLogin, {4, 3, 70, 12}},  {P::kStartTime, {78, 2, 74, 14}}, {P::kAutoLogout, {4, 21, 70, 12}},
    {P::kStopTime, {78, 20, 74, 14}}, {P::kStartDays, {4, 40, 148, 14}},
};
// The controls sit exactly as in the square layout; only the template around them is wider, 208
// against 156.
constexpr ControlTemplate kLandscape10029[] = {
    {P::kAutoLogin, {4, 3, 70, 12}},  {P::kStartTime, {78, 2, 74, 14}}, {P::kAutoLogout, {4, 21, 70, 12}},
    {P::kStopTime, {78, 20, 74, 14}}, {P::kStartDays, {4, 40, 148, 14}},
};
constexpr WindowTemplate kTemplate10031{10031, 156, 150, kPortrait10031};
constexpr WindowTemplate kTemplate10030{10030, 156, 100, kSquare10030};
constexpr WindowTemplate kTemplate10029{10029, 208, 100, kLandscape10029};

QTimeEdit* NewTimePicker(QWidget* parent) {
  auto* picker = new QTimeEdit(parent);
  picker->setDisplayFormat(QStringLiteral("h:mm:ss AP"));
  // The current time is only a starting value, which Load replaces.
  picker->setTime(QTime::currentTime());
  return picker;
}

}  // namespace

CAutoStartPrefDialog::CAutoStartPrefDialog(const HubServices* hub, QWidget* parent)
    : CPrefPage(
          hub, platform_ui::OrientationTemplates{&kTemplate10031, &kTemplate10029, &kTemplate10030},
          parent) {
  auto_login_ = new platform_ui::CheckBox(QStringLiteral("Auto Login"), this);
  auto_logout_ = new platform_ui::CheckBox(QStringLiteral("Auto Logout"), this);
  start_time_ = NewTimePicker(this);
  stop_time_ = NewTimePicker(this);
  start_days_ = new QComboBox(this);
  // The position in this list is the stored startdays value: 0 for all days, 1 for week days, 2
  // for week ends. Reordering the items would change the meaning of records already saved.
  start_days_->addItem(QStringLiteral("All days"));
  start_days_->addItem(QStringLiteral("Only week days"));
  start_days_->addItem(QStringLiteral("Only week ends"));
  controls().Add(kAutoLogin, auto_login_);
  controls().Add(kStartTime, start_time_);
  controls().Add(kAutoLogout, auto_logout_);
  controls().Add(kStopTime, stop_time_);
  controls().Add(kStartDays, start_days_);
  // The clicked signal comes from the user's action and not from setChecked, which is why Load
  // calls EnablePickers itself.
  connect(auto_login_, &QCheckBox::clicked, this, [this] { EnablePickers(); });
  connect(auto_logout_, &QCheckBox::clicked, this, [this] { EnablePickers(); });
}

void CAutoStartPrefDialog::EnablePickers() {
  start_time_->setEnabled(auto_login_->isChecked());
  stop_time_->setEnabled(auto_logout_->isChecked());
}

void CAutoStartPrefDialog::Load() {
  const AutoStartRecord& record = hub_->auto_start->record();
  auto_login_->setChecked(record.autostart);
  // A stored value such as 3 or -1 falls back to 0, "All days", so that the box is never left
  // without a choice.
  start_days_->setCurrentIndex(record.startdays >= 0 && record.startdays <= 2 ? record.startdays : 0);
  // A stored time out of range shows as midnight.
  QTime start(record.starthour, record.startminute, record.startsecond);
  QTime stop(record.endhour, record.endminute, record.endsecond);
  // The -1 parts that ReadControls writes for an unreadable time make an invalid QTime and so end
  // up here as 0:00:00.
  start_time_->setTime(start.isValid() ? start : QTime(0, 0));
  auto_logout_->setChecked(record.autoend);
  stop_time_->setTime(stop.isValid() ? stop : QTime(0, 0));
  // Has to follow both setChecked calls, since it reads the switches.
  EnablePickers();
}

AutoStartRecord CAutoStartPrefDialog::ReadControls(const AutoStartRecord& stored) const {
  AutoStartRecord record = stored;
  record.autostart = auto_login_->isChecked();
  // The choice of days is saved even when the login switch is off, unlike the start time. An empty
  // selection, index -1, is saved as 0.
  record.startdays = start_days_->currentIndex() < 0 ? 0 : start_days_->currentIndex();
  if (record.autostart) {
    QTime time = start_time_->time();
    record.starthour = time.isValid() ? time.hour() : -1;
    record.startminute = time.isValid() ? time.minute() : -1;
    record.startsecond = time.isValid() ? time.second() : -1;
  }
  record.autoend = auto_logout_->isChecked();
  // Logout is independent of login: with login off and logout on, the stored start time stays and
  // the stop time is replaced.
  if (record.autoend) {
    QTime time = stop_time_->time();
    record.endhour = time.isValid() ? time.hour() : -1;
    record.endminute = time.isValid() ? time.minute() : -1;
    record.endsecond = time.isValid() ? time.second() : -1;
  }
  return record;
}

void CAutoStartPrefDialog::Apply() {
  hub_->preference_changes->ApplyAutoStart(ReadControls(hub_->auto_start->record()));
}
