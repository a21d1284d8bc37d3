// Orderly end of the program.
#include "ui/orderly_quit.h"

#include "app/main_app.h"
#include "app/registry_settings.h"
#include "ui/main_dialog.h"
#include "ui/menu_resources.h"

void QuitInOrder(CMainApp* app) {
  app->GetRegistrySettings()->Flush();
  // Without a running main window there is no loop to end: the hub's run
  // is about to return by itself.
  if (auto* main = dynamic_cast<CMainDialog*>(app->GetMainWindow())) main->OnCommand(menu_ids::kExit);
}
