// The windows the hub asks for: the main window, the account dialog, the
// dialogs of the dispatch and the plain-text message boxes.
#ifndef QUORVANE_UI_UI_WINDOW_FACTORY_H_
#define QUORVANE_UI_UI_WINDOW_FACTORY_H_

#include "app/hub_windows.h"

class UiWindowFactory : public HubWindowFactory {
 public:
  std::unique_ptr<HubMainWindow> CreateMainWindow(CMainApp* hub) override;
  bool AskOkCancel(const QString& text, const QString& caption) override;
  bool RunConfigurationDialog(CMainApp* hub, buzz::XmppClientSettings* settings, bool existing_account) override;
  void ShowMessage(const QString& text, const QString& caption) override;
  bool AskYesNo(const QString& text, const QString& caption) override;
  Reply AskYesNoOrClose(const QString& text, const QString& caption) override;
  std::unique_ptr<HubSubscriptionDialog> CreateSubscriptionDialog(CMainApp* hub,
                                                                  const buzz::Jid& first) override;
  std::unique_ptr<HubQuestionDialog> CreateQuestionDialog(CMainApp* hub, const QString& text,
                                                          int32_t flag) override;
  int32_t RunNicknameDialog(CMainApp* hub, CChatRoom* room, const buzz::Jid& refused) override;
};

#endif  // QUORVANE_UI_UI_WINDOW_FACTORY_H_
