// The "Chat Preferences" frame: the chat preferences page alone in a modal
// dialog with "OK" and "Cancel", opened from the chat window.
#ifndef QUORVANE_UI_GENERIC_MODAL_DIALOG_H_
#define QUORVANE_UI_GENERIC_MODAL_DIALOG_H_

#include "platform/ui/dialog_base.h"

struct HubServices;
class CChatPreferencesDialog;

class CGenericModalDialog : public platform_ui::DialogBase {
  Q_OBJECT

 public:
  explicit CGenericModalDialog(const HubServices* hub);
  ~CGenericModalDialog() override;

  CChatPreferencesDialog* page() const { return page_; }

 protected:
  bool OnInitDialog() override;
  void OnOK() override;
  void OnSize() override;

 private:
  const HubServices* hub_;
  CChatPreferencesDialog* page_ = nullptr;
};

#endif  // QUORVANE_UI_GENERIC_MODAL_DIALOG_H_
