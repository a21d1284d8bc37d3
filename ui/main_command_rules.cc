// Main-window command rules.
#include "ui/main_command_rules.h"

#include "net/xmpp/status.h"
#include "ui/menu_resources.h"

using namespace menu_ids;

// Decides from a snapshot of the window's state how one command appears: its text, whether it is
// enabled and whether it is checked. It reads the state and writes only to the passed command, so
// the result depends on nothing else. Each case sets just the properties it governs and leaves the
// others as the caller supplied them. True means the command was recognized; an unknown id returns
// false with the command untouched.
bool MainCommandRule(const MainCommandState& s, platform_ui::CommandUi* ui) {
  const bool buddy = s.has_current_buddy;
  switch (ui->id) {
    case kCall:
      ui->text = "Call";
      // Open when there is no call or the call is on hold. A held call turns the text to "Resume",
      // but without voice capability the command stays disabled under that text.
      ui->enabled = buddy && s.voice_capable && (s.call_state == kCallNone || s.call_state == kCallHeld);
      if (buddy && s.call_state == kCallHeld) ui->text = "Resume";
      return true;
    case kHangup:
      ui->enabled = buddy && s.call_state != kCallNone;
      return true;
    case kMute:
      ui->text = "Mute";
      ui->enabled = buddy && (s.call_state == kCallActive || s.call_state == kCallMuted);
      // The text is set back to "Mute" first, so "UnMute" does not linger after the muted call
      // ends or the buddy is deselected.
      if (buddy && s.call_state == kCallMuted) ui->text = "UnMute";
      return true;
    case kBuddyInfo:
    case kRemoveBuddy:
    case kRenameBuddy:
      ui->enabled = buddy;
      return true;
    case kAddBuddy:
    case kJoinRoom:
    case kCreateRoom:
    case kStatus:
      ui->enabled = s.logged_in();
      return true;
    case kShowOnline:
      ui->text = s.show_online_only ? "Show all buddies" : "Show online buddies";
      ui->enabled = s.logged_in();
      return true;
    case kEnableFileShare:
      ui->enabled = buddy;
      // Without a current buddy the text falls back to "Enable File Share", whatever the folder
      // flag says.
      ui->text = buddy && s.own_shared_folder ? "Disable File Share" : "Enable File Share";
      return true;
    case kEditJabberAccount:
    case kLegacyAccounts:
      ui->enabled = true;
      return true;
    case kCheckVersion:
      // Always open: without a known latest version the command says so.
      ui->enabled = true;
      return true;
    case kLogin:
      // Several accounts sign in one by one from the list, so Login stays
      // open while any of them is signed out, not only the first.
      if (s.several_accounts && s.any_signed_out) {
        ui->enabled = true;
      } else if (!s.has_account) {
        ui->enabled = false;
      } else if (IsSignedOut(s.account_state)) {
        ui->enabled = true;
      } else {
        // The account is already signed on or signing on here, so Login stays open only for a
        // selected gateway that is unavailable.
        ui->enabled = s.selected_gateway_unavailable;
      }
      return true;
    case kLogout:
      // Open during the retries too, so the user can stop them.
      ui->enabled = (s.has_account && !IsSignedOut(s.account_state)) ||
                    (s.several_accounts && s.any_signed_on) || s.reconnecting;
      return true;
    case kPredefinedMessages:
      // Only the text is chosen; the enabled state is left alone.
      ui->text = buddy && s.current_is_room ? "Participants" : "PDM's";
      return true;
    case kSendFiles:
    case kSendPicture:
      ui->enabled = buddy && s.presence_available && s.share_capable;
      return true;
    case kCloseSession:
      ui->enabled = buddy;
      ui->text = buddy && s.current_is_room ? "Leave Conference" : "Close Session";
      return true;
    case kCopy:
    case kCut:
      ui->enabled = s.entry_focused && s.entry_has_selection;
      return true;
    case kPaste:
      ui->enabled = s.entry_focused;
      return true;
    case kBusy:
      // The show value counts only while the user is available, so a leftover busy value sets no
      // check mark when offline.
      ui->checked = s.own_available && s.own_show == buzz::Status::SHOW_DND;
      ui->enabled = s.logged_in();
      return true;
    case kAway:
      ui->checked = s.own_available && s.own_show == buzz::Status::SHOW_AWAY;
      ui->enabled = s.logged_in();
      return true;
    default:
      return false;
  }
}
