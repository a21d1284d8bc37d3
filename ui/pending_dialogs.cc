// The dialogs behind the main window's commands. Rooms, add buddy and the
// legacy accounts are not in the program yet: their entries report that
// nothing ran.
#include "ui/pending_dialogs.h"

#include "fileshare/dialog/file_select_dialog.h"
#include "platform/ui/message_box.h"
#include "ui/generic_modal_dialog.h"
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

bool RunJoinRoom(CMainApp*, QWidget*) { return false; }
bool RunCreateRoom(CMainApp*, QWidget*) { return false; }
bool RunAddBuddy(CMainApp*, QWidget*) { return false; }
bool RunAddMultipleBuddy(CMainApp*, QWidget*) { return false; }
bool RunLegacyAccounts(CMainApp*, QWidget*) { return false; }

bool ChooseFolder(QWidget* owner, const QString& start, QString* folder) {
  std::optional<FileSelection> chosen = CFileSelectDialog::Run(owner, CFileSelectDialog::kSelectFolder, start);
  if (!chosen || chosen->folder.isEmpty()) return false;
  *folder = chosen->folder;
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
