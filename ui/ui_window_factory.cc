// Window factory of the program.
#include "ui/ui_window_factory.h"

#include "platform/ui/message_box.h"
#include "ui/configuration_dialog.h"
#include "ui/main_dialog.h"

std::unique_ptr<HubMainWindow> UiWindowFactory::CreateMainWindow(CMainApp* hub) {
  return std::make_unique<CMainDialog>(hub);
}

bool UiWindowFactory::AskOkCancel(const QString& text, const QString& caption) {
  return platform_ui::MessageBox(nullptr, text, caption, platform_ui::MB_OKCANCEL) == platform_ui::IDOK;
}

bool UiWindowFactory::RunConfigurationDialog(CMainApp* hub, buzz::XmppClientSettings* settings,
                                             bool existing_account) {
  CConfigurationDialog dialog(hub, settings, existing_account);
  return dialog.DoModal() == platform_ui::IDOK;
}

void UiWindowFactory::ShowMessage(const QString& text, const QString& caption) {
  platform_ui::MessageBox(nullptr, text, caption, platform_ui::MB_OK);
}

bool UiWindowFactory::AskYesNo(const QString& text, const QString& caption) {
  return platform_ui::MessageBox(nullptr, text, caption, platform_ui::MB_YESNO) == platform_ui::IDYES;
}
