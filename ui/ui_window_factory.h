// The windows the hub asks for: the main window, the account dialog, the
// dialogs of the dispatch, the plain-text message boxes and the one notice
// that waits for no answer.
#ifndef QUORVANE_UI_UI_WINDOW_FACTORY_H_
#define QUORVANE_UI_UI_WINDOW_FACTORY_H_

#include <QMessageBox>
#include <QPointer>

#include "app/hub_windows.h"

class UiWindowFactory : public HubWindowFactory {
 public:
  UiWindowFactory() = default;
  ~UiWindowFactory() override;
  UiWindowFactory(const UiWindowFactory&) = delete;
  UiWindowFactory& operator=(const UiWindowFactory&) = delete;

  std::unique_ptr<HubMainWindow> CreateMainWindow(const HubServices* hub) override;
  bool AskOkCancel(const QString& text, const QString& caption) override;
  bool RunConfigurationDialog(const HubServices* hub, buzz::XmppClientSettings* settings,
                              bool existing_account) override;
  void ShowMessage(const QString& text, const QString& caption) override;
  bool AskYesNo(const QString& text, const QString& caption) override;
  Reply AskYesNoOrClose(const QString& text, const QString& caption) override;
  void ShowNotice(const QString& text, const QString& caption) override;
  void WithdrawNotice() override;
  std::unique_ptr<HubSubscriptionDialog> CreateSubscriptionDialog(const HubServices* hub,
                                                                  const buzz::Jid& first) override;
  std::unique_ptr<HubQuestionDialog> CreateQuestionDialog(const HubServices* hub,
                                                          const QString& text,
                                                          int32_t flag) override;
  int32_t RunNicknameDialog(const HubServices* hub, CChatRoom* room,
                            const buzz::Jid& refused) override;

  // The notice on screen; null when none is up (never shown, closed by the
  // user, or withdrawn).
  QMessageBox* notice() const { return notice_.data(); }
  // How many notices were shown in all.
  int notices_shown() const { return notices_shown_; }

 private:
  QPointer<QMessageBox> notice_;
  int notices_shown_ = 0;
};

#endif  // QUORVANE_UI_UI_WINDOW_FACTORY_H_
