// Window factory of the program.
#include "ui/ui_window_factory.h"

#include <QMessageBox>

#include "app/chat_room.h"
#include "app/hub_services.h"
#include "platform/ui/device_screen.h"
#include "platform/ui/message_box.h"
#include "ui/change_nick_dialog.h"
#include "ui/configuration_dialog.h"
#include "ui/main_dialog.h"
#include "ui/my_text_dialog.h"
#include "ui/subscription_received_dialog.h"

// Turns the hub's requests for windows into concrete dialogs and message boxes. The main window,
// the subscription dialog and the question dialog are built and handed over, so the caller owns
// them and decides when they run. The account and nickname dialogs live on the stack and run
// modally, leaving only a result behind. The state kept between calls is the notice and its count:
// a new notice first withdraws the old one, and a box still up is deleted with the factory.
UiWindowFactory::~UiWindowFactory() { delete notice_.data(); }

std::unique_ptr<HubMainWindow> UiWindowFactory::CreateMainWindow(const HubServices* hub) {
  return std::make_unique<CMainDialog>(hub);
}

// Any result but OK, closing the box included, counts as a refusal.
bool UiWindowFactory::AskOkCancel(const QString& text, const QString& caption) {
  return platform_ui::MessageBox(nullptr, text, caption, platform_ui::MB_OKCANCEL) == platform_ui::IDOK;
}

bool UiWindowFactory::RunConfigurationDialog(const HubServices* hub,
                                             buzz::XmppClientSettings* settings,
                                             bool existing_account) {
  CConfigurationDialog dialog(hub, settings, existing_account);
  // Before there is a main window to open over (the first start), the form
  // opens where this instance's window will be, not over another's.
  if (platform_ui::DeviceScreen::Get().screen_window() == nullptr && hub->other_instances > 0) {
    // expandedTo takes the larger width and the larger height separately: a 300 x 200 frame and a
    // 310 x 190 dialog give 310 x 200. The place is thus worked out for a size that covers both.
    dialog.move(CMainDialog::InstancePlace(dialog.frameGeometry().size().expandedTo(dialog.size()),
                                           hub->other_instances));
  }
  return dialog.DoModal() == platform_ui::IDOK;
}

void UiWindowFactory::ShowMessage(const QString& text, const QString& caption) {
  platform_ui::MessageBox(nullptr, text, caption, platform_ui::MB_OK);
}

void UiWindowFactory::ShowNotice(const QString& text, const QString& caption) {
  // Done first because notice_ can follow one box only; a second would leave the first on screen
  // with nothing to withdraw it.
  WithdrawNotice();
  // Not modal: the window behind stays usable, and the hub takes the box
  // back when what it says no longer holds.
  // Over the main window, when there is one.
  auto* box =
      new platform_ui::ScreenMessageBox(QMessageBox::Information, caption, text, QMessageBox::Ok,
                                        platform_ui::DeviceScreen::Get().screen_window());
  // Qt would otherwise guess the format and could render text that looks like markup instead of
  // showing it literally.
  box->setTextFormat(Qt::PlainText);
  // The box frees itself when the user closes it, and the QPointer in notice_ then turns null by
  // itself.
  box->setAttribute(Qt::WA_DeleteOnClose);
  box->setWindowModality(Qt::NonModal);
  box->setObjectName(QStringLiteral("notice"));
  notice_ = box;
  ++notices_shown_;
  box->show();
}

void UiWindowFactory::WithdrawNotice() {
  if (!notice_) return;
  notice_->close();
  // Delete-on-close is deferred to the event loop, so the box outlives close() for a moment.
  // Clearing the pointer makes notice() null at once.
  notice_.clear();
}

bool UiWindowFactory::AskYesNo(const QString& text, const QString& caption) {
  return platform_ui::MessageBox(nullptr, text, caption, platform_ui::MB_YESNO) == platform_ui::IDYES;
}

// Keeps apart what AskYesNo folds together: there a closed box is the same as No, here it is
// kClosed.
HubWindowFactory::Reply UiWindowFactory::AskYesNoOrClose(const QString& text,
                                                         const QString& caption) {
  switch (platform_ui::MessageBox(nullptr, text, caption, platform_ui::MB_YESNO)) {
    case platform_ui::IDYES:
      return Reply::kYes;
    case platform_ui::IDNO:
      return Reply::kNo;
    default:
      return Reply::kClosed;
  }
}

std::unique_ptr<HubSubscriptionDialog> UiWindowFactory::CreateSubscriptionDialog(
    const HubServices* hub, const buzz::Jid& first) {
  return std::make_unique<CSubscriptionReceivedDialog>(first, hub);
}

std::unique_ptr<HubQuestionDialog> UiWindowFactory::CreateQuestionDialog(const HubServices* hub,
                                                                         const QString& text,
                                                                         int32_t flag) {
  return std::make_unique<CMyTextDialog>(hub, text, flag);
}

// Hands back the raw DoModal result, not a yes or no. Events keep running during the modal loop,
// so |room| must stay valid until it ends.
int32_t UiWindowFactory::RunNicknameDialog(const HubServices* hub, CChatRoom* room,
                                           const buzz::Jid& refused) {
  CChangeNickDialog dialog(hub, room, refused);
  return dialog.DoModal();
}
