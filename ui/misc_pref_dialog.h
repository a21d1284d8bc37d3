// The "Miscellaneous" preferences page: sound quality, buddy-list and tab
// layout, incoming calls, the status item switch (kept hidden) and the
// default conference service.
#ifndef QUORVANE_UI_MISC_PREF_DIALOG_H_
#define QUORVANE_UI_MISC_PREF_DIALOG_H_

#include <QLineEdit>

#include "platform/ui/check_box.h"
#include "ui/pref_page.h"

// Presents five check boxes and one line edit as a preferences page. Load() and Apply() override
// the hooks of CPrefPage, and FirstField() names the high-quality box as the page's first field.
// The accessors hand out the controls themselves, so a caller that changes one changes what the
// page shows.
class CMiscPrefDialog : public CPrefPage {
  Q_OBJECT

 public:
  static constexpr int kHighQuality = 1018;
  static constexpr int kAlwaysShowToday = 1035;
  static constexpr int kMultipleTabs = 1051;
  static constexpr int kCompactList = 1050;
  static constexpr int kDisableCall = 1036;
  static constexpr int kServiceAddress = 1057;

  CMiscPrefDialog(const HubServices* hub, QWidget* parent);

  void Load() override;
  void Apply() override;
  QWidget* FirstField() const override { return high_quality_; }

  platform_ui::CheckBox* high_quality() const { return high_quality_; }
  platform_ui::CheckBox* always_show_today() const { return always_show_today_; }
  platform_ui::CheckBox* multiple_tabs() const { return multiple_tabs_; }
  platform_ui::CheckBox* compact_list() const { return compact_list_; }
  platform_ui::CheckBox* disable_call() const { return disable_call_; }
  QLineEdit* service_address() const { return service_address_; }

 private:
  // None of these pointers has an initializer, so the constructor must set all six before
  // FirstField() or an accessor is used.
  platform_ui::CheckBox* high_quality_;
  platform_ui::CheckBox* always_show_today_;
  platform_ui::CheckBox* multiple_tabs_;
  platform_ui::CheckBox* compact_list_;
  platform_ui::CheckBox* disable_call_;
  QLineEdit* service_address_;
};

#endif  // QUORVANE_UI_MISC_PREF_DIALOG_H_
