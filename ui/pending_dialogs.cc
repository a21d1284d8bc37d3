// Not yet in the program: each entry reports that nothing ran.
#include "ui/pending_dialogs.h"

namespace pending_dialogs {

bool RunPreferences(CMainApp*, QWidget*) { return false; }
bool RunChatPreferences(CMainApp*, QWidget*) { return false; }
bool RunJoinRoom(CMainApp*, QWidget*) { return false; }
bool RunCreateRoom(CMainApp*, QWidget*) { return false; }
bool RunAddBuddy(CMainApp*, QWidget*) { return false; }
bool RunAddMultipleBuddy(CMainApp*, QWidget*) { return false; }
bool RunLegacyAccounts(CMainApp*, QWidget*) { return false; }
bool ChooseFolder(QWidget*, const QString&, QString*) { return false; }
bool ChooseItems(QWidget*, QString*, QStringList*, QStringList*) { return false; }

}  // namespace pending_dialogs
