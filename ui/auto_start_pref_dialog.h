// The "Auto Login" preferences page: a daily automatic login at a time on
// all days, week days or week ends, and an automatic logout at a time.
#ifndef QUORVANE_UI_AUTO_START_PREF_DIALOG_H_
#define QUORVANE_UI_AUTO_START_PREF_DIALOG_H_

#include <QComboBox>
#include <QTimeEdit>

#include "app/hub_records.h"
#include "platform/ui/check_box.h"
#include "ui/pref_page.h"

class CAutoStartPrefDialog : public CPrefPage {
  Q_OBJECT

 public:
  static constexpr int kAutoLogin = 1035;
  static constexpr int kStartTime = 1039;
  static constexpr int kAutoLogout = 1020;
  static constexpr int kStopTime = 1041;
  static constexpr int kStartDays = 1040;

  CAutoStartPrefDialog(const HubServices* hub, QWidget* parent);

  void Load() override;
  void Apply() override;
  QWidget* FirstField() const override { return auto_login_; }

  // The record the page's controls give, over the stored |record|: a
  // cleared switch keeps the stored time; a time that cannot be read is -1.
  AutoStartRecord ReadControls(const AutoStartRecord& record) const;

  platform_ui::CheckBox* auto_login() const { return auto_login_; }
  platform_ui::CheckBox* auto_logout() const { return auto_logout_; }
  QTimeEdit* start_time() const { return start_time_; }
  QTimeEdit* stop_time() const { return stop_time_; }
  QComboBox* start_days() const { return start_days_; }

 private:
  void EnablePickers();

  platform_ui::CheckBox* auto_login_;
  platform_ui::CheckBox* auto_logout_;
  QTimeEdit* start_time_;
  QTimeEdit* stop_time_;
  QComboBox* start_days_;
};

#endif  // QUORVANE_UI_AUTO_START_PREF_DIALOG_H_
