// The "Alerts" preferences page: when a received message alerts. The sound
// and vibration switches are kept but not offered.
#ifndef QUORVANE_UI_ALERT_PREF_DIALOG_H_
#define QUORVANE_UI_ALERT_PREF_DIALOG_H_

#include "platform/ui/check_box.h"
#include "ui/pref_page.h"

class CAlertPrefDialog : public CPrefPage {
  Q_OBJECT

 public:
  static constexpr int kAlways = 1020;
  static constexpr int kActive = 1021;
  static constexpr int kSound = 1019;
  static constexpr int kVibrate = 1022;

  CAlertPrefDialog(const HubServices* hub, QWidget* parent);

  void Load() override;
  void Apply() override;
  QWidget* FirstField() const override { return always_; }

  platform_ui::CheckBox* always() const { return always_; }
  platform_ui::CheckBox* active() const { return active_; }
  platform_ui::CheckBox* sound() const { return sound_; }
  platform_ui::CheckBox* vibrate() const { return vibrate_; }

 private:
  platform_ui::CheckBox* always_;
  platform_ui::CheckBox* active_;
  platform_ui::CheckBox* sound_;
  platform_ui::CheckBox* vibrate_;
};

#endif  // QUORVANE_UI_ALERT_PREF_DIALOG_H_
