// The preferences dialog: five pages in a tab control ("Miscellaneous",
// "Alerts", "File Transfer", "Auto Login", "Chat View"). OK applies every
// page; Cancel applies nothing more than what a page applied at once.
#ifndef QUORVANE_UI_TAB_PREF_DIALOG_H_
#define QUORVANE_UI_TAB_PREF_DIALOG_H_

#include "platform/ui/dialog_base.h"
#include "platform/ui/tab_ctrl.h"

struct HubServices;
class CAlertPrefDialog;
class CAutoStartPrefDialog;
class CChatPreferencesDialog;
class CFilePrefDialog;
class CMiscPrefDialog;
class CPrefPage;

// Creates, owns and switches the pages.
class CPrefTabCtrl : public platform_ui::TabCtrl {
  Q_OBJECT

 public:
  static constexpr int kPageCount = 5;
  enum Page { kMisc = 0, kAlerts = 1, kFile = 2, kAutoLogin = 3, kChatView = 4 };

  CPrefTabCtrl(const HubServices* hub, QWidget* parent);

  void CreatePages();
  // Shows the page of tab |index| and hides the others.
  void ShowPage(int index);
  void PlacePages();
  CPrefPage* page(int index) const;

  CMiscPrefDialog* misc_page() const { return misc_; }
  CAlertPrefDialog* alert_page() const { return alerts_; }
  CFilePrefDialog* file_page() const { return file_; }
  CAutoStartPrefDialog* auto_start_page() const { return auto_start_; }
  CChatPreferencesDialog* chat_page() const { return chat_; }

  bool PreTranslateKey(const platform_ui::KeyMessage& key) override;

 protected:
  void OnSelChange() override { ShowPage(GetCurSel()); }
  void OnSize() override { PlacePages(); }

 private:
  const HubServices* hub_;
  CAutoStartPrefDialog* auto_start_ = nullptr;
  CMiscPrefDialog* misc_ = nullptr;
  CAlertPrefDialog* alerts_ = nullptr;
  CFilePrefDialog* file_ = nullptr;
  CChatPreferencesDialog* chat_ = nullptr;
};

class CTabPrefDialog : public platform_ui::DialogBase {
  Q_OBJECT

 public:
  static constexpr int kTabControl = 1041;

  explicit CTabPrefDialog(const HubServices* hub);
  ~CTabPrefDialog() override;

  CPrefTabCtrl* tab_control() const { return tabs_; }

 protected:
  bool OnInitDialog() override;
  void OnOK() override;

 private:
  const HubServices* hub_;
  CPrefTabCtrl* tabs_;
};

#endif  // QUORVANE_UI_TAB_PREF_DIALOG_H_
