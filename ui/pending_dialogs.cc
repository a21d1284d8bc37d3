// The dialogs behind the main window's commands.
#include "ui/pending_dialogs.h"

#include "ui/file_select_dialog.h"
#include "platform/ui/message_box.h"
#include "ui/add_buddy_dialog.h"
#include "ui/add_multiple_buddy_dialog.h"
#include "ui/create_room_dialog.h"
#include "ui/generic_modal_dialog.h"
#include "ui/join_conference_dialog.h"
#include "ui/legacy_tab_dialog.h"
#include "ui/tab_pref_dialog.h"

namespace pending_dialogs {

bool RunPreferences(CMainApp* app, QWidget*) {
  CTabPrefDialog dialog(app);
  return dialog.DoModal() == platform_ui::IDOK;
}

bool RunChatPreferences(CMainApp* app, QWidget*) {
  CGenericModalDialog dialog(app);
  return dialog.DoModal() == platform_ui::IDOK;
}

bool RunJoinRoom(CMainApp* app, QWidget*) {
  CJoinConferenceDialog dialog(app);
  return dialog.DoModal() == platform_ui::IDOK;
}

bool RunCreateRoom(CMainApp* app, QWidget*) {
  CCreateRoomDialog dialog(app);
  return dialog.DoModal() == platform_ui::IDOK;
}

bool RunAddBuddy(CMainApp* app, QWidget*) {
  CAddBuddyDialog dialog(app);
  return dialog.DoModal() == platform_ui::IDOK;
}

bool RunAddMultipleBuddy(CMainApp* app, QWidget*) {
  CAddMultipleBuddyDialog dialog(app);
  return dialog.DoModal() == platform_ui::IDOK;
}

bool RunLegacyAccounts(CMainApp* app, QWidget*) {
  CLegacyTabDialog dialog(app);
  return dialog.DoModal() == platform_ui::IDOK;
}

bool ChooseShareFolder(QWidget* owner, const QString& start, QString* folder) {
  CFileSelectDialog dialog(owner, CFileSelectDialog::kSelectFolder, start);
  dialog.RefuseUnsafeShares();
  if (dialog.DoModal() != platform_ui::IDOK) return false;
  const FileSelection chosen = dialog.Selection();
  if (chosen.folder.isEmpty()) return false;
  *folder = chosen.folder;
  return true;
}

bool ChooseItems(QWidget* owner, QString* base, QStringList* first, QStringList* second) {
  std::optional<FileSelection> chosen = CFileSelectDialog::Run(owner, CFileSelectDialog::kSelectItems, QString());
  if (!chosen) return false;
  *base = chosen->folder;
  *first = chosen->files;
  *second = chosen->folders;
  return true;
}

}  // namespace pending_dialogs
