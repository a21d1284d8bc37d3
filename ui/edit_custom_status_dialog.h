// The custom status editor: one status text, and whether it is a busy or an
// available one. OK remembers the text in the main window's short list of
// recent custom statuses of that kind (at most four, oldest dropped), saves
// that list and, when the first account is signed in, makes it the status.
#ifndef QUORVANE_UI_EDIT_CUSTOM_STATUS_DIALOG_H_
#define QUORVANE_UI_EDIT_CUSTOM_STATUS_DIALOG_H_

#include <QCheckBox>
#include <QLineEdit>

#include "platform/ui/dialog_base.h"

struct HubServices;
class CMainDialog;

class CEditCustomStatusDialog : public platform_ui::DialogBase {
  Q_OBJECT

 public:
  static constexpr int kText = 1000;
  static constexpr int kBusy = 1035;
  // Each list keeps this many entries.
  static constexpr int kMaxRecent = 4;

  CEditCustomStatusDialog(const HubServices* hub, CMainDialog* main_window);

  QLineEdit* text_field() const { return text_; }
  QCheckBox* busy_box() const { return busy_; }

 protected:
  bool OnInitDialog() override;
  void OnOK() override;

 private:
  const HubServices* hub_;
  CMainDialog* main_;
  QLineEdit* text_;
  QCheckBox* busy_;
};

#endif  // QUORVANE_UI_EDIT_CUSTOM_STATUS_DIALOG_H_
