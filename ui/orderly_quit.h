// Ends the program as its Exit command does, once the settings are on disk:
// the main window's modal run ends, then the hub stops every account and
// lets go of its windows. What the handheld did by ending the process at
// once (deleting all settings, a mandatory update) comes here instead.
#ifndef QUORVANE_UI_ORDERLY_QUIT_H_
#define QUORVANE_UI_ORDERLY_QUIT_H_

struct HubServices;

void QuitInOrder(const HubServices* hub);

#endif  // QUORVANE_UI_ORDERLY_QUIT_H_
