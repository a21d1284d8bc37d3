// The account dialog: creates a new XMPP account or edits an existing one
// through two pages, "Login Information" and "Advanced", on a working copy
// of the settings; on confirmation writes the record back, saves every
// account and hands a new account to the hub or signs an edited one in.
#ifndef QUORVANE_UI_CONFIGURATION_DIALOG_H_
#define QUORVANE_UI_CONFIGURATION_DIALOG_H_

#include <functional>
#include <memory>

#include "net/xmpp/xmpp_client_settings.h"
#include "platform/ui/dialog_base.h"
#include "platform/ui/tab_ctrl.h"
#include "ui/login_info_dialog.h"
#include "ui/login_setting_dialog.h"

struct HubServices;

// The dialog's tab control; creates, owns and switches the two pages.
class CConfigurationTabCtrl : public platform_ui::TabCtrl {
  Q_OBJECT

 public:
  explicit CConfigurationTabCtrl(QWidget* parent);

  void CreatePages(buzz::XmppClientSettings* working);
  CLoginInfoDialog* login_page() const { return login_page_; }
  CLoginSettingDialog* setting_page() const { return setting_page_; }
  int current_page() const { return current_page_; }

  // Shows page |index| and focuses its first field. |exchange| saves the
  // page left and loads the page shown, as a tab switch does.
  void ShowPage(int index, bool exchange);
  // Places both pages in the area below the tabs.
  void PlacePages();

  bool PreTranslateKey(const platform_ui::KeyMessage& key) override;

  // Set by the dialog: applies the hub's server rule to the working copy.
  std::function<void(buzz::XmppClientSettings*)> fix_server_address;

 protected:
  void OnSelChange() override;
  bool OnLButtonDown(const QPoint& at) override;
  void OnSize() override { PlacePages(); }

 private:
  buzz::XmppClientSettings* working_ = nullptr;
  CLoginInfoDialog* login_page_ = nullptr;
  CLoginSettingDialog* setting_page_ = nullptr;
  int current_page_ = 0;
  int page_count_ = 2;
};

class CConfigurationDialog : public platform_ui::DialogBase {
  Q_OBJECT

 public:
  static constexpr int kTabControl = 1007;

  // |settings| is the caller's record, written only on confirmation.
  CConfigurationDialog(const HubServices* hub, buzz::XmppClientSettings* settings, bool existing);
  ~CConfigurationDialog() override;

  CConfigurationTabCtrl* tab_control() const { return tabs_; }
  const buzz::XmppClientSettings& working_copy() const { return *working_; }

  bool OnCommand(int id) override;
  bool HasHandler(int id) const override;

  // What "Delete" does after it removed the settings: end the process.
  // Tests replace it.
  static void SetExitHandlerForTesting(std::function<void(int)> handler);

 protected:
  bool OnInitDialog() override;
  void OnOK() override;
  // Cancel on the first start's account, before any window of the program
  // exists, ends the program: the user is asked first.
  void OnCancel() override;

 private:
  void OnDeleteSettings();

  const HubServices* hub_;
  buzz::XmppClientSettings* settings_;
  std::unique_ptr<buzz::XmppClientSettings> working_;
  bool existing_;
  CConfigurationTabCtrl* tabs_;
};

#endif  // QUORVANE_UI_CONFIGURATION_DIALOG_H_
