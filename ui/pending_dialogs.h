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
struct HubServices;
class QWidget;

namespace pending_dialogs {

bool RunPreferences(const HubServices* hub, QWidget* owner);
bool RunChatPreferences(const HubServices* hub, QWidget* owner);
bool RunJoinRoom(const HubServices* hub, QWidget* owner);
bool RunCreateRoom(const HubServices* hub, QWidget* owner);
bool RunAddBuddy(const HubServices* hub, QWidget* owner);
bool RunAddMultipleBuddy(const HubServices* hub, QWidget* owner);
bool RunLegacyAccounts(const HubServices* hub, QWidget* owner);
// The folder chooser titled "Select Folder" for a folder to share,
// starting at |start|; it refuses a folder that must not be shared. False
// when cancelled or when no folder was chosen.
bool ChooseShareFolder(QWidget* owner, const QString& start, QString* folder);
// The item chooser titled "Select Items": the base folder and the chosen
// files and folders (names below it), in the chooser's order.
bool ChooseItems(QWidget* owner, QString* base, QStringList* first, QStringList* second);

}  // namespace pending_dialogs

#endif  // QUORVANE_UI_PENDING_DIALOGS_H_
