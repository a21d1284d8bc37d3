// What the windows and the hub's collaborators reach of the hub: the objects
// that hold its state, each behind the narrowest type that serves. The hub
// owns them and fills this in as it makes them; a window or collaborator
// keeps a pointer to the hub's copy and reads a field when it needs it, so
// the main window is there exactly while it exists. UI thread.
#ifndef QUORVANE_APP_HUB_SERVICES_H_
#define QUORVANE_APP_HUB_SERVICES_H_

#include <QString>

class AccountDirectory;
class AutoStartScheduler;
class CBuddyCollection;
class CRegistrySettings;
class GatewayLogins;
class GatewayAccounts;
class HubAlerts;
class HubCommands;
class HubMainWindow;
class HubNotifications;
class HubPreferences;
class HubReconnector;
class HubRooms;
class HubWindowFactory;
class PreferenceChanges;
class StatusItem;

struct HubServices {
  // Never null once the hub is built.
  HubPreferences* preferences = nullptr;
  AccountDirectory* accounts = nullptr;
  CBuddyCollection* buddies = nullptr;
  HubCommands* commands = nullptr;
  PreferenceChanges* preference_changes = nullptr;
  CRegistrySettings* registry = nullptr;
  HubNotifications* notifications = nullptr;
  HubAlerts* alerts = nullptr;
  AutoStartScheduler* auto_start = nullptr;
  StatusItem* status_item = nullptr;
  GatewayAccounts* gateway_accounts = nullptr;
  GatewayLogins* gateway_logins = nullptr;
  HubReconnector* reconnector = nullptr;
  HubRooms* rooms = nullptr;
  HubWindowFactory* windows = nullptr;
  // Null while the main window does not exist.
  HubMainWindow* main_window = nullptr;

  // Other Quorvane instances (settings of their own) running at the start.
  int other_instances = 0;
  // The latest version the service announced; empty until known.
  QString latest_version;
};

#endif  // QUORVANE_APP_HUB_SERVICES_H_
