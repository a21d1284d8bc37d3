// The dialogs that main-window commands open and that other parts of the
// program provide: preferences, chat preferences and the file chooser, and
// the rooms, add-buddy and legacy-account dialogs. An entry whose dialog is
// not in the program yet does nothing and returns false, so a command that
// reaches it changes nothing.
#ifndef QUORVANE_UI_PENDING_DIALOGS_H_
#define QUORVANE_UI_PENDING_DIALOGS_H_

#include <QString>
#include <QStringList>

class CBuddy;
class CMainApp;
class QWidget;

namespace pending_dialogs {

bool RunPreferences(CMainApp* app, QWidget* owner);
bool RunChatPreferences(CMainApp* app, QWidget* owner);
bool RunJoinRoom(CMainApp* app, QWidget* owner);
bool RunCreateRoom(CMainApp* app, QWidget* owner);
bool RunAddBuddy(CMainApp* app, QWidget* owner);
bool RunAddMultipleBuddy(CMainApp* app, QWidget* owner);
bool RunLegacyAccounts(CMainApp* app, QWidget* owner);
// The folder chooser titled "Select Folder" for a folder to share,
// starting at |start|; it refuses a folder that must not be shared. False
// when cancelled or when no folder was chosen.
bool ChooseShareFolder(QWidget* owner, const QString& start, QString* folder);
// The item chooser titled "Select Items": the base folder and the chosen
// files and folders (names below it), in the chooser's order.
bool ChooseItems(QWidget* owner, QString* base, QStringList* first, QStringList* second);

}  // namespace pending_dialogs

#endif  // QUORVANE_UI_PENDING_DIALOGS_H_
