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

// Runs each dialog modally as a local object and reduces its outcome to a bool, true when it was
// accepted. The Run functions leave their widget argument unused and pass on only the hub, while
// the two choosers give the owner to the file dialog and copy its selection to the caller's
// pointers.
bool RunPreferences(const HubServices* hub, QWidget*) {
  CTabPrefDialog dialog(hub);
  return dialog.DoModal() == platform_ui::IDOK;
}

bool RunChatPreferences(const HubServices* hub, QWidget*) {
  CGenericModalDialog dialog(hub);
  return dialog.DoModal() == platform_ui::IDOK;
}

bool RunJoinRoom(const HubServices* hub, QWidget*) {
  CJoinConferenceDialog dialog(hub);
  return dialog.DoModal() == platform_ui::IDOK;
}

bool RunCreateRoom(const HubServices* hub, QWidget*) {
  CCreateRoomDialog dialog(hub);
  return dialog.DoModal() == platform_ui::IDOK;
}

bool RunAddBuddy(const HubServices* hub, QWidget*) {
  CAddBuddyDialog dialog(hub);
  return dialog.DoModal() == platform_ui::IDOK;
}

bool RunAddMultipleBuddy(const HubServices* hub, QWidget*) {
  CAddMultipleBuddyDialog dialog(hub);
  return dialog.DoModal() == platform_ui::IDOK;
}

bool RunLegacyAccounts(const HubServices* hub, QWidget*) {
  CLegacyTabDialog dialog(hub);
  return dialog.DoModal() == platform_ui::IDOK;
}

// Writes the folder only on success, so a cancelled dialog or an empty selection leaves the
// caller's string as it was.
bool ChooseShareFolder(QWidget* owner, const QString& start, QString* folder) {
  CFileSelectDialog dialog(owner, CFileSelectDialog::kSelectFolder, start);
  // Set before DoModal, so that the restriction applies while the user is choosing.
  dialog.RefuseUnsafeShares();
  if (dialog.DoModal() != platform_ui::IDOK) return false;
  const FileSelection chosen = dialog.Selection();
  if (chosen.folder.isEmpty()) return false;
  *folder = chosen.folder;
  return true;
}

bool ChooseItems(QWidget* owner, QString* base, QStringList* first, QStringList* second) {
  std::optional<FileSelection> chosen = CFileSelectDialog::Run(owner, CFileSelectDialog::kSelectItems, QString());
  // No selection means none of the three outputs is touched; otherwise they are all overwritten,
  // so the pointers must not be null.
  if (!chosen) return false;
  *base = chosen->folder;
  *first = chosen->files;
  *second = chosen->folders;
  return true;
}

}  // namespace pending_dialogs
