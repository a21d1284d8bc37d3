// The enabling, check and text rules of the main window's commands, as one
// pure function of what the program shows and holds at the moment a menu
// opens. The main window gathers the state; the rule never looks further.
#ifndef QUORVANE_UI_MAIN_COMMAND_RULES_H_
#define QUORVANE_UI_MAIN_COMMAND_RULES_H_

#include <cstdint>

#include "app/hub_states.h"
#include "platform/ui/menu_table.h"

struct MainCommandState {
  // The first account.
  bool has_account = false;
  AccountState account_state = kAccountIdle;
  // With several accounts: whether any of them is signed out, and
  // whether any is connecting or signed in.
  bool several_accounts = false;
  bool any_signed_out = false;
  bool any_signed_on = false;
  // The account's own presence.
  bool own_available = false;
  int32_t own_show = 0;

  // The current buddy: the selected row while the buddy list has the
  // focus on tab 0, the chat page's buddy on a chat tab.
  bool has_current_buddy = false;
  bool current_is_room = false;
  CallState call_state = kCallNone;
  // Of the current buddy's first presence.
  bool voice_capable = false;
  bool presence_available = false;
  bool share_capable = false;
  // The current buddy has a shared folder of its own.
  bool own_shared_folder = false;

  // The selected buddy-list row is a gateway contact whose first presence
  // is not available (Login then signs that gateway in).
  bool selected_gateway_unavailable = false;

  bool show_online_only = false;
  // The core has learnt the latest version from the service.
  bool latest_version_known = false;

  // The chat page's entry field has the keyboard focus / a selection.
  bool entry_focused = false;
  bool entry_has_selection = false;

  // A reconnection waits for its timer.
  bool reconnecting = false;

  bool logged_in() const { return has_account && account_state == kAccountSignedIn; }
};

// Applies the rule of |ui->id|; false when the command has none.
bool MainCommandRule(const MainCommandState& state, platform_ui::CommandUi* ui);
// Whether the main window runs command |id| (a menu item with neither a
// rule nor a handler is disabled).
bool MainCommandHasHandler(int id);

#endif  // QUORVANE_UI_MAIN_COMMAND_RULES_H_
