// Orderly end of the program.
#include "ui/orderly_quit.h"

#include "app/hub_services.h"
#include "app/hub_windows.h"
#include "app/registry_settings.h"
#include "ui/main_dialog.h"
#include "ui/menu_resources.h"

void QuitInOrder(const HubServices* hub) {
  hub->registry->Flush();
  // Without a running main window there is no loop to end: the hub's run
  // is about to return by itself.
  if (auto* main = dynamic_cast<CMainDialog*>(hub->main_window)) main->OnCommand(menu_ids::kExit);
}
