// The legacy accounts dialog: one tab per legacy network (MSN, AIM, ICQ,
// Yahoo!) with its account page; on confirmation the four records are saved
// and the gateway logins start.
#ifndef QUORVANE_UI_LEGACY_TAB_DIALOG_H_
#define QUORVANE_UI_LEGACY_TAB_DIALOG_H_

#include <array>
#include <functional>

#include "platform/ui/dialog_base.h"
#include "platform/ui/tab_ctrl.h"
#include "ui/legacy_account_dialog.h"

struct HubServices;

// The dialog's tab control; creates and owns the four pages.
class CLegacyTabCtrl : public platform_ui::TabCtrl {
  Q_OBJECT

 public:
  CLegacyTabCtrl(const HubServices* hub, QWidget* parent);

  void CreatePages();
  // Null until the pages exist or for an index outside 0-3.
  CLegacyAccountDialog* page(int index) const;
  // Places the pages in the area below the tabs.
  void PlacePages();

  bool PreTranslateKey(const platform_ui::KeyMessage& key) override;

  // The dialog's handler of a tab the user chose.
  std::function<void()> on_selection_change;

 protected:
  void OnSelChange() override;
  void OnSize() override { PlacePages(); }

 private:
  const HubServices* hub_;
  std::array<CLegacyAccountDialog*, 4> pages_{};
};

class CLegacyTabDialog : public platform_ui::DialogBase {
  Q_OBJECT

 public:
  static constexpr int kTabControl = 1044;

  explicit CLegacyTabDialog(const HubServices* hub);
  ~CLegacyTabDialog() override;

  CLegacyTabCtrl* tab_control() const { return tabs_; }
  // Shows the page of the selected tab and names that tab.
  virtual void OnTabSelChange();

  bool PreTranslateKey(const platform_ui::KeyMessage& key) override;

 protected:
  bool OnInitDialog() override;
  void OnOK() override;

 private:
  const HubServices* hub_;
  CLegacyTabCtrl* tabs_;
};

#endif  // QUORVANE_UI_LEGACY_TAB_DIALOG_H_
