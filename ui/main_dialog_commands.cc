// The main window's commands: the rules its menus run when they open, the
// handlers, and the three pop-ups it builds at run time (status, sessions,
// and the pre-defined messages or a room's participants).
#include <QApplication>
#include <QPlainTextEdit>

#include <algorithm>
#include <list>
#include <string>
#include <vector>

#include "app/account_directory.h"
#include "app/account_images.h"
#include "app/buddy.h"
#include "app/buddy_collection.h"
#include "app/gateway_accounts.h"
#include "app/gateway_jids.h"
#include "app/gateway_logins.h"
#include "app/hub_commands.h"
#include "app/hub_preferences.h"
#include "app/hub_reconnector.h"
#include "app/hub_rooms.h"
#include "app/hub_services.h"
#include "app/jabber.h"
#include "app/preference_changes.h"
#include "app/program_version.h"
#include "app/registry_settings.h"
#include "app/status_item.h"
#include "app/text_conversion.h"
#include "net/xmpp/status.h"
#include "platform/ui/dialog_units.h"
#include "platform/ui/message_box.h"
#include "ui/accounts_dialog.h"
#include "ui/buddy_list_dialog.h"
#include "ui/buddy_list_tab_ctrl.h"
#include "ui/camera_capture.h"
#include "ui/chat_dialog.h"
#include "ui/edit_custom_status_dialog.h"
#include "ui/main_command_rules.h"
#include "ui/main_dialog.h"
#include "ui/menu_resources.h"
#include "ui/multiline_list.h"
#include "ui/ota_dialog.h"
#include "ui/owner_draw_menu.h"
#include "ui/pending_dialogs.h"
#include "ui/ui_resources.h"

namespace {

// The run-time pop-ups' command ranges.
constexpr int kSessionMain = 60000;
// Session items take 60001 to 60199, which makes room for 199 of them after the main window's
// 60000.
constexpr int kSessionLast = 60199;
// OnCommand counts every id from here up to 60300 as a message item, so the range ends just below
// the first status id.
constexpr int kMessageFirst = 60201;
constexpr int kStatusAvailable = 60301;
// Nine custom online statuses take 60302 to 60310 and nine busy ones 60312 to 60320. Each block
// ends directly before the next fixed id, so raising the limit of nine means renumbering.
constexpr int kStatusCustomOnline = 60302;
constexpr int kStatusBusy = 60311;
constexpr int kStatusCustomBusy = 60312;
constexpr int kStatusAway = 60321;
constexpr int kStatusFileShareOn = 60322;
constexpr int kStatusEditor = 60323;
constexpr int kStatusSetDefault = 60324;
constexpr int kStatusClearCustom = 60325;
constexpr int kStatusOnQuorvane = 60326;
// Room for nine custom statuses of each kind; the editor keeps four.
constexpr int kMaxCustomStatuses = 9;
// Pop-up heights are counted in items of 18 pixels, at most this many.
constexpr int kSessionRows = 8;
constexpr int kMessageRows = 11;

constexpr char kCreditLine[] = "Velmora Systems";

// A buddy's address: the JID of its first presence, else its stored JID.
buzz::Jid AddressOf(const CBuddy* buddy) {
  // The result may carry a resource. A caller that wants the plain address strips it with ToBare,
  // as OnBuddyInfo does.
  return buddy->GetPresences().empty() ? buddy->GetJid() : buddy->GetPresences().front().jid;
}

// For someone in a room the resource is the nickname, which is why it can serve as the pop-up's
// label and later as the key for FindParticipant.
QString ResourceOf(const buzz::Jid& jid) { return QString::fromStdString(jid.resource()); }

}  // namespace

// ---------------------------------------------------------------------------
// Rules.

MainCommandState CMainDialog::GatherCommandState() const {
  // Fields keep their defaults where there is nothing to read: without an account, a current buddy
  // or a chat page, the flags belonging to it stay false.
  MainCommandState state;
  CJabber* account = hub_->accounts->GetFirstAccount();
  if (account) {
    state.has_account = true;
    state.account_state = account->GetState();
    const buzz::Status own = account->GetStatus();
    state.own_available = own.available;
    state.own_show = own.show;
  }
  const auto& accounts = hub_->accounts->GetAccounts();
  state.several_accounts = accounts.size() > 1;
  // An account that is still connecting counts as signed on. With one account signed out and
  // another connecting, both flags are true, so the two are not opposites.
  for (const auto& each : accounts) {
    if (IsSignedOut(each->GetState())) {
      state.any_signed_out = true;
    } else {
      state.any_signed_on = true;
    }
  }
  if (CBuddy* buddy = GetCurrentBuddy()) {
    const buzz::Status& first = buddy->GetFirstStatus();
    state.has_current_buddy = true;
    state.current_is_room = buddy->IsChatRoom();
    state.call_state = buddy->GetCallState();
    state.voice_capable = first.voice_capable;
    state.presence_available = first.available;
    state.share_capable = first.share_capable;
    state.own_shared_folder = buddy->HasSharedFolder();
  }
  // This is the list's own row and not the current buddy. On a chat tab the two can differ, and
  // OnLogin looks at the row.
  if (CBuddy* row = GetSelectedRow()) {
    state.selected_gateway_unavailable = row->IsGatewayContact() && !row->GetFirstStatus().available;
  }
  state.show_online_only = hub_->preferences->show_online_only();
  state.latest_version_known = !hub_->latest_version.isEmpty();
  state.reconnecting = hub_->reconnector->IsReconnectPending();
  if (CChatDialog* chat = tabs_->chat_page()) {
    QPlainTextEdit* entry = chat->entry_field();
    state.entry_focused = EntryHasKeyboard(entry);
    // A null entry never counts as focused, so the test on the left also keeps the selection from
    // being read through a null pointer.
    state.entry_has_selection = state.entry_focused && entry->textCursor().hasSelection();
  }
  return state;
}

// The state is gathered afresh for each item asked about. Nothing is cached, so a rule cannot
// answer from an earlier moment.
bool CMainDialog::UpdateCommandUi(platform_ui::CommandUi* ui) {
  return MainCommandRule(GatherCommandState(), ui);
}

// A command counts as handled if either the window's own table or the base dialog knows it, the
// same two places OnCommand tries.
bool CMainDialog::HasHandler(int id) const {
  return MainCommandHasHandler(id) || DialogBase::HasHandler(id);
}

// ---------------------------------------------------------------------------
// Dispatch.

bool CMainDialog::OnCommand(int id) {
  // The run-time ranges first, as the pop-ups number their items.
  if (id >= kSessionMain && id <= kSessionLast) {
    if (id == kSessionMain) {
      OnSessionChoice(id, 0);
      return true;
    }
    std::vector<CBuddy*> sessions;
    hub_->buddies->GetActiveSessions(&sessions);
    // Items are numbered from 1 after the main window, so id 60003 is index 2. The index fits only
    // while the list comes in the order BuildSessionsMenu used.
    const size_t index = static_cast<size_t>(id - kSessionMain - 1);
    // An id beyond the sessions now open is swallowed without effect.
    if (index < sessions.size()) OnSessionChoice(id, sessions[index]->GetId());
    return true;
  }
  // A messages item reads its label back from the pop-up it was built in;
  // without that pop-up there is nothing to read.
  if (id >= kMessageFirst && id < kStatusAvailable) return true;
  if (id >= kStatusAvailable && id <= kStatusOnQuorvane) {
    OnStatusChoice(id);
    return true;
  }
  // Fixed commands come from the table, where the first row with the id wins. An id found nowhere
  // goes to the base dialog.
  for (const Command& command : Commands()) {
    if (command.id != id) continue;
    command.run(*this, id);
    return true;
  }
  return DialogBase::OnCommand(id);
}

// Both OnCommand and RunsCommand read this table, so a new row makes a command run and makes
// HasHandler report it in one step.
std::span<const CMainDialog::Command> CMainDialog::Commands() {
  using D = CMainDialog;
  using namespace menu_ids;
  // The table has static storage, so the span handed out stays valid after the return. The lambdas
  // capture nothing, which lets them convert to the plain function pointers that a row holds.
  static constexpr Command kCommands[] = {
      {kExit, [](D& d, int) { d.OnOK(); }},
      {kLogin, [](D& d, int) { d.OnLogin(); }},
      {kLogout, [](D& d, int) { d.OnLogout(); }},
      {kStatus, [](D& d, int) { d.ShowStatusMenu(); }},
      {kEditJabberAccount, [](D& d, int) { d.OnEditAccount(); }},
      {kAccounts, [](D& d, int) { d.OnEditAccount(); }},
      {kAbout, [](D& d, int) { d.OnAbout(); }},
      {kGotoBuddyList, [](D& d, int) { d.ShowBuddyListForUser(); }},
      {kCloseSession, [](D& d, int) { d.OnCloseSession(); }},
      {kEmoticons,
       [](D& d, int) {
         // The chat page comes and goes with the sessions, so rows that use it have to check for
         // it first.
         if (CChatDialog* chat = d.tabs_->chat_page()) chat->ShowEmoticonPicker();
       }},
      {kSessions, [](D& d, int) { d.ShowSessionsMenu(); }},
      {kPredefinedMessages, [](D& d, int) { d.ShowMessagesMenu(); }},
      {kEditPdms, [](D& d, int) { d.OnEditPdms(); }},
      {kBuddyInfo, [](D& d, int) { d.OnBuddyInfo(); }},
      {kAddBuddy, [](D& d, int) { d.OnAddBuddy(); }},
      {kRemoveBuddy, [](D& d, int) { d.OnRemoveBuddy(); }},
      {kRenameBuddy, [](D& d, int) { d.OnRenameBuddy(); }},
      {kShowOnline, [](D& d, int) { d.OnShowOnline(); }},
      {kEnableFileShare, [](D& d, int) { d.OnEnableFileShare(); }},
      // One join dialog at a time: room lists reach the open one.
      {kJoinRoom,
       [](D& d, int) {
         if (d.hub_->rooms->join_dialog() == HubRooms::JoinDialog::kClosed)
           pending_dialogs::RunJoinRoom(d.hub_, &d);
       }},
      {kCreateRoom, [](D& d, int) { pending_dialogs::RunCreateRoom(d.hub_, &d); }},
      {kLegacyAccounts, [](D& d, int) { d.OnLegacyAccounts(); }},
      {kPreferences, [](D& d, int) { pending_dialogs::RunPreferences(d.hub_, &d); }},
      {kChatPreferences, [](D& d, int) { d.OnChatPreferences(); }},
      {kCheckVersion, [](D& d, int) { d.OnCheckVersion(); }},
      {kCall, [](D& d, int) { d.OnCall(); }},
      {kHangup, [](D& d, int) { d.OnHangup(); }},
      {kMute, [](D& d, int) { d.OnMute(); }},
      {kSendFiles, [](D& d, int) { d.OnSendFiles(); }},
      {kSendPicture, [](D& d, int) { d.OnSendPicture(); }},
      {kCopy, [](D& d, int id) { d.OnEntryEdit(id); }},
      {kCut, [](D& d, int id) { d.OnEntryEdit(id); }},
      {kPaste, [](D& d, int id) { d.OnEntryEdit(id); }},
      {kChat,
       [](D& d, int) {
         // Opens the chat of the selected row; with no row selected nothing happens.
         if (CBuddy* row = d.GetSelectedRow()) d.ShowTab(1, row);
       }},
      {kBusy, [](D& d, int) { d.SetStatusBusy(); }},
      {kAway, [](D& d, int) { d.SetStatusAway(); }},
      {kSendEntry,
       [](D& d, int) {
         if (CChatDialog* chat = d.tabs_->chat_page()) chat->SendEnteredText();
       }},
      {kNoEffect, [](D&, int) {}},
  };
  return kCommands;
}

bool CMainDialog::RunsCommand(int id) {
  for (const Command& command : Commands()) {
    if (command.id == id) return true;
  }
  return false;
}

// Gives the command rules this answer through a plain function, so their header needs no knowledge
// of the window class.
bool MainCommandHasHandler(int id) { return CMainDialog::RunsCommand(id); }

bool CMainDialog::EntryHasKeyboard(const QWidget* entry) const {
  // Null is an accepted argument and means no, which lets callers pass on a missing entry field
  // and rely on the result.
  if (!entry) return false;
  // A soft key reached with Tab acts on the field the keyboard came from.
  return entry->hasFocus() || (menu_bar() && menu_bar()->FocusBeforeKeys() == entry);
}

// The list's selection whichever tab is in front, unlike GetCurrentBuddy, which turns to the chat
// page on a chat tab. Null without a list page or a selection.
CBuddy* CMainDialog::GetSelectedRow() const {
  CBuddyListDialog* list = tabs_->buddy_list_page();
  return list ? list->GetSelectedBuddy() : nullptr;
}

// ---------------------------------------------------------------------------
// Accounts and status.

void CMainDialog::RunAccountsDialog(int32_t mode) {
  // A second request while the list is open is dropped. The dialog runs its own loop, so a command
  // can arrive here again before the first call has returned.
  if (accounts_dialog_) return;
  CAccountsDialog dialog(hub_, mode);
  // The pointer refers to a local object, so it is published only for the length of DoModal and
  // reset before the dialog is destroyed.
  accounts_dialog_ = &dialog;
  dialog.DoModal();
  accounts_dialog_ = nullptr;
}

// Several accounts lead to the sign-in list. A single account that is already signed in leads to a
// gateway sign-in, and in any other state it goes to the reconnector.
void CMainDialog::OnLogin() {
  const auto& accounts = hub_->accounts->GetAccounts();
  if (accounts.empty()) return;
  if (accounts.size() > 1) {
    RunAccountsDialog(CAccountsDialog::kSignInMode);
    return;
  }
  CJabber* account = accounts.front().get();
  if (account->GetState() == kAccountSignedIn) {
    // Signed in, Login signs in the gateway of a selected offline gateway
    // contact.
    CBuddy* row = GetSelectedRow();
    if (!row || !row->IsGatewayContact() || row->GetFirstStatus().available) return;
    const int32_t network = GetGatewayNetwork(AddressOf(row));
    // The network number is checked against both ends of its range, so a row whose address belongs
    // to no known network starts no login.
    if (network >= 0 && network < kNetworkCount) hub_->gateway_logins->Login(network);
    return;
  }
  hub_->reconnector->DoLogin();
}

// Several accounts lead to the sign-off list. For a single one the order counts: ask about the
// rooms, stop the retries, set the flags, then log out.
void CMainDialog::OnLogout() {
  const auto& accounts = hub_->accounts->GetAccounts();
  if (accounts.empty()) return;
  if (accounts.size() > 1) {
    RunAccountsDialog(CAccountsDialog::kSignOffMode);
    return;
  }
  CJabber* account = accounts.front().get();
  // The question about rooms is put only when the account has a running thread. Without one the
  // method goes straight to stopping the retries.
  if (account->HasThread()) {
    if (!hub_->commands->AskAboutRoomsBeforeLogout()) return;
    // The question ran its own loop: the account may be gone.
    if (hub_->accounts->GetAccounts().empty()) return;
    // The account is fetched again because the pointer from before the question may no longer be
    // valid.
    account = hub_->accounts->GetAccounts().front().get();
  }
  // Between two attempts there is no stream to close: the retries stop,
  // and no flag is left behind for a later disconnection.
  hub_->commands->StopReconnecting();
  if (!account->HasThread()) return;
  // Set before Logout, so that the disconnection it brings about already finds both flags.
  account->SetNoReconnect(true);
  account->SetUseDefaultStatus(true);
  account->Logout();
}

// The caller puts the wanted text in status_text_ first. The presence goes out before the tab is
// refreshed, because that refresh rebuilds status_text_ from the account and could otherwise
// replace the text before it is sent.
void CMainDialog::SetStatus(int32_t show, int32_t today_status) {
  CJabber* account = hub_->accounts->GetFirstAccount();
  if (!account) return;
  account->SetStatus(show, status_text_);
  UpdateBuddyListTab();
  // The status item may offer no such function, so the result is tested before it is called.
  if (auto set_status = hub_->status_item->set_status()) set_status(today_status);
}

// The second number is the value handed to the status item, separate from the show value that goes
// into the presence.
void CMainDialog::SetStatusAvailable() { SetStatus(buzz::Status::SHOW_ONLINE, 1); }
void CMainDialog::SetStatusBusy() { SetStatus(buzz::Status::SHOW_DND, 2); }
void CMainDialog::SetStatusAway() { SetStatus(buzz::Status::SHOW_AWAY, 3); }

// Works backwards from the presence to a pop-up item. Sharing is tested first, because it goes out
// as an ordinary online status with a text of its own; then come the fixed text, the custom ones
// and finally plain Available.
int CMainDialog::CurrentStatusItem() const {
  CJabber* account = hub_->accounts->GetFirstAccount();
  if (!account || account->GetState() != kAccountSignedIn) return 0;
  const buzz::Status own = account->GetStatus();
  const QString text = Utf8ToCString(own.status);
  switch (own.show) {
    case buzz::Status::SHOW_ONLINE:
    case buzz::Status::SHOW_CHAT: {
      if (hub_->commands->IsFileShareOn()) return kStatusFileShareOn;
      if (text == QStringLiteral("On Quorvane")) return kStatusOnQuorvane;
      const qsizetype custom = custom_online_.indexOf(text);
      // With custom texts Lunch and Gym, a status of Gym has index 1 and gives 60302 + 1 = 60303.
      // An index of nine or more has no item in the pop-up, so the general item is marked instead.
      if (custom >= 0 && custom < kMaxCustomStatuses)
        return kStatusCustomOnline + static_cast<int>(custom);
      return kStatusAvailable;
    }
    case buzz::Status::SHOW_DND: {
      const qsizetype custom = custom_busy_.indexOf(text);
      if (custom >= 0 && custom < kMaxCustomStatuses)
        return kStatusCustomBusy + static_cast<int>(custom);
      return kStatusBusy;
    }
    // Away and extended away share one item, since the pop-up offers a single away status.
    case buzz::Status::SHOW_AWAY:
    case buzz::Status::SHOW_XA:
      return kStatusAway;
    default:
      return 0;
  }
}

std::unique_ptr<OwnerDrawMenu> CMainDialog::BuildStatusMenu() {
  auto menu = std::make_unique<OwnerDrawMenu>(this);
  const platform_ui::ImageList& images = StatusImageList();
  menu->AddItem(kStatusAvailable, QStringLiteral("Available"), images.Image(0));
  menu->AddItem(kStatusOnQuorvane, QStringLiteral("On Quorvane"), images.Image(0));
  // An item's id is the base plus its place in the list. OnStatusChoice subtracts the base again
  // to find the text, so both must use the same list in the same order.
  for (int i = 0; i < custom_online_.size() && i < kMaxCustomStatuses; ++i) {
    menu->AddItem(kStatusCustomOnline + i, custom_online_[i], images.Image(0));
  }
  menu->AddSeparator();
  menu->AddItem(kStatusBusy, QStringLiteral("Busy"), images.Image(2));
  for (int i = 0; i < custom_busy_.size() && i < kMaxCustomStatuses; ++i) {
    menu->AddItem(kStatusCustomBusy + i, custom_busy_[i], images.Image(2));
  }
  menu->AddSeparator();
  menu->AddItem(kStatusAway, QStringLiteral("Away"), images.Image(3));
  menu->AddSeparator();
  menu->AddItem(kStatusFileShareOn, QStringLiteral("File share on"), images.Image(6));
  menu->AddItem(kStatusSetDefault, QStringLiteral("Set current as default"), images.Image(6));
  menu->AddItem(kStatusEditor, QStringLiteral("Custom Status..."), images.Image(6));
  // Offered only when at least one of the two lists has something to clear.
  if (!custom_online_.isEmpty() || !custom_busy_.isEmpty()) {
    menu->AddItem(kStatusClearCustom, QStringLiteral("Clear custom status"), images.Image(6));
  }
  // The status in force is marked, so the user sees what a choice changes.
  if (const int current = CurrentStatusItem(); current != 0) {
    for (QAction* item : menu->Items()) {
      if (OwnerDrawMenu::IdOf(item) == current) menu->MarkCurrent(item);
    }
  }
  return menu;
}

QPoint CMainDialog::StatusMenuPosition() const {
  return mapToGlobal(QPoint(0, 0)) + QPoint(3, platform_ui::Sy(22));
}

void CMainDialog::ShowStatusMenu() {
  std::unique_ptr<OwnerDrawMenu> menu = BuildStatusMenu();
  QAction* chosen = menu->Run(StatusMenuPosition());
  if (!chosen) return;
  const int id = OwnerDrawMenu::IdOf(chosen);
  // The chosen action belongs to the pop-up, so its id is read first. The pop-up is then destroyed
  // before the choice runs, as several choices open dialogs.
  menu.reset();
  OnStatusChoice(id);
}

bool CMainDialog::TurnFileSharingOn() {
  if (platform_ui::MessageBox(this, QStringLiteral("Are you sure you want to share a folder?"), QString(),
                              platform_ui::MB_OKCANCEL) != platform_ui::IDOK) {
    return false;
  }
  const QString folder = hub_->preferences->global_file_share_path();
  QString chosen;
  // No folder is stored yet, so one has to be chosen; cancelling the chooser leaves sharing off.
  // The transfer setting is passed back unchanged because the setter takes both values together.
  if (folder.isEmpty()) {
    if (!pending_dialogs::ChooseShareFolder(this, QString(), &chosen)) return false;
    hub_->preference_changes->SetGlobalFileSharePath(hub_->preferences->file_transfer_disabled(),
                                                     chosen);
    return true;
  }
  const int answer = platform_ui::MessageBox(
      this, QStringLiteral("Your shared folder is: ") + folder + QStringLiteral("\n Do you want to share this folder?"),
      QString(), platform_ui::MB_YESNO);
  // Dismissing the second question without an answer counts as a refusal, unlike No, which goes on
  // to the folder chooser.
  if (answer == platform_ui::IDCANCEL) return false;
  if (answer == platform_ui::IDNO && pending_dialogs::ChooseShareFolder(this, folder, &chosen)) {
    hub_->preference_changes->SetGlobalFileSharePath(hub_->preferences->file_transfer_disabled(),
                                                     chosen);
  }
  return true;
}

void CMainDialog::SetCurrentAsDefault() {
  CJabber* account = hub_->accounts->GetFirstAccount();
  if (!account) return;
  const buzz::Status own = account->GetStatus();
  // The box names the status the next sign-in will take, which is never
  // "File share on": sharing ends with the sign-out.
  QString text = Utf8ToCString(own.status);
  int32_t show = own.show;
  // Adjusts the text and the show value in place. The box then quotes the adjusted text and the
  // same pair is stored, so the user agrees to exactly what is saved.
  HubPreferences::AsDefaultStatus(&text, &show);
  const int answer = platform_ui::MessageBox(
      this,
      QStringLiteral("When you login, Quorvane will automatically set your status to \"") + text +
          QStringLiteral("\""),
      QString(), platform_ui::MB_OKCANCEL);
  if (answer == platform_ui::IDOK) hub_->preferences->SetDefaultStatus(text, show);
}

// Turns an item id into a status text and a presence. The sharing flag starts false, so a choice
// that reaches the end without setting it also switches file sharing off. Choices that return
// early leave sharing and the bot sessions untouched.
void CMainDialog::OnStatusChoice(int id) {
  const bool was_sharing = hub_->commands->IsFileShareOn();
  bool sharing = false;
  if (id == kStatusAvailable || id == kStatusOnQuorvane) {
    status_text_ = id == kStatusAvailable ? QStringLiteral("Available") : QStringLiteral("On Quorvane");
    SetStatusAvailable();
  } else if (id >= kStatusCustomOnline && id < kStatusCustomOnline + kMaxCustomStatuses) {
    const int i = id - kStatusCustomOnline;
    // The list may have become shorter since the id was given out, so a place past its end falls
    // back to the plain text. Id 60304 means place 2 and needs at least three entries.
    status_text_ = i < custom_online_.size() ? custom_online_[i] : QStringLiteral("Available");
    SetStatusAvailable();
  } else if (id == kStatusBusy) {
    status_text_ = QStringLiteral("Busy");
    SetStatusBusy();
  } else if (id >= kStatusCustomBusy && id < kStatusCustomBusy + kMaxCustomStatuses) {
    const int i = id - kStatusCustomBusy;
    status_text_ = i < custom_busy_.size() ? custom_busy_[i] : QStringLiteral("Busy");
    SetStatusBusy();
  } else if (id == kStatusAway) {
    status_text_ = QStringLiteral("Away");
    SetStatusAway();
  } else if (id == kStatusSetDefault) {
    // Only the default changes: the status in force and sharing stay as
    // they are, and the bot goes on answering.
    SetCurrentAsDefault();
    return;
  } else if (id == kStatusEditor) {
    CEditCustomStatusDialog editor(hub_, this);
    // Cancelled, the editor leaves sharing as it was.
    if (editor.DoModal() != platform_ui::IDOK) sharing = was_sharing;
  } else if (id == kStatusClearCustom) {
    custom_online_.clear();
    custom_busy_.clear();
    CRegistrySettings* settings = hub_->registry;
    settings->SetCustomStatusOnlineList(custom_online_);
    settings->SetCustomStatusBusyList(custom_busy_);
    // Flushed once after both lists are written, so the two changes go out together.
    settings->Flush();
    // While sharing is on, the status shown is the sharing one and not a custom text, so it is
    // kept. Otherwise the text in force may have just been cleared, and the status returns to
    // Available.
    if (was_sharing) {
      sharing = true;
    } else {
      status_text_ = QStringLiteral("Available");
      SetStatusAvailable();
    }
  } else if (id == kStatusFileShareOn) {
    sharing = TurnFileSharingOn();
  } else {
    return;
  }
  // The one place where the sharing status is set, for sharing newly turned on and for sharing
  // carried over. The text must be assigned right before the call that sends it.
  if (sharing) {
    status_text_ = QString::fromLatin1(kFileShareOnStatus);
    SetStatusAvailable();
  }
  // Every choice that gets this far starts the bot sessions afresh, even when sharing stays as it
  // was.
  hub_->buddies->ResetBotSessions();
  hub_->commands->SetFileShareOn(sharing);
}

// ---------------------------------------------------------------------------
// Sessions and messages pop-ups.

std::unique_ptr<OwnerDrawMenu> CMainDialog::BuildSessionsMenu() {
  auto menu = std::make_unique<OwnerDrawMenu>(this);
  const platform_ui::ImageList& images = StatusImageList();
  menu->AddItem(kSessionMain, QStringLiteral("Main Window"), images.Image(6), 0);
  std::vector<CBuddy*> sessions;
  hub_->buddies->GetActiveSessions(&sessions);
  // Ids follow the order of GetActiveSessions, which OnCommand relies on when it turns an id back
  // into a session.
  int id = kSessionMain + 1;
  for (CBuddy* buddy : sessions) {
    // Stops at the end of the session range, so that an id cannot run into those of the messages
    // pop-up.
    if (id > kSessionLast) break;
    // The item holds the buddy's id: the buddy may go while the pop-up is up.
    menu->AddItem(id++, buddy->GetDisplayName(), images.Image(BuddyIconIndex(*buddy)),
                  buddy->GetId());
  }
  return menu;
}

// The pop-up is placed so that its lower edge meets the window's. Three items lift it by 3 times
// 18 units, and twelve count as eight and lift it by 144.
QPoint CMainDialog::SessionsMenuPosition(int items) const {
  const QRect window(mapToGlobal(QPoint(0, 0)), size());
  // The handheld's screen rectangle starts at 0: a right edge below 241 is a
  // window at most 240 wide.
  const int x = window.left() + (width() < 241 ? platform_ui::Sx(100) : platform_ui::Sx(170));
  // QRect::bottom() is the last row of pixels inside the window, so 1 is added to get the edge
  // itself.
  return QPoint(x, window.bottom() + 1 - platform_ui::Sy(18) * std::min(items, kSessionRows));
}

QPoint CMainDialog::AboveSoftKeys(const QPoint& at, const QSize& size) const {
  // A pop-up counted in item heights is taller by its frame, and the
  // desktop's soft keys are taller than the handheld's: it never covers
  // the key that opened it.
  if (!menu_bar()) return at;
  const int keys_top = menu_bar()->mapToGlobal(QPoint(0, 0)).y();
  if (at.y() + size.height() <= keys_top) return at;
  // With the keys starting at 600, a pop-up at 560 that is 100 high would end at 660, so it moves
  // up to 500. The window's top is the limit: a pop-up taller than the space above the keys starts
  // there.
  return QPoint(at.x(), std::max(mapToGlobal(QPoint(0, 0)).y(), keys_top - size.height()));
}

void CMainDialog::ShowSessionsMenu() {
  std::unique_ptr<OwnerDrawMenu> menu = BuildSessionsMenu();
  const QSize size = menu->sizeHint();
  QPoint at = AboveSoftKeys(SessionsMenuPosition(static_cast<int>(menu->Items().size())), size);
  // The handheld's offset suits its narrow screen; in a wider window the
  // pop-up still opens over the Sessions key, and inside the window.
  if (menu_bar()) {
    const int key_left = menu_bar()->right_key()->mapToGlobal(QPoint(0, 0)).x();
    const int window_right = mapToGlobal(QPoint(width(), 0)).x();
    // Moves the pop-up right to the key's left edge, or less far if it would pass the window's
    // right side. With x at 170, the key at 400, a right side at 640 and a width of 300, it opens
    // at 340. It is never moved left of its first place.
    at.setX(std::max(at.x(), std::min(key_left, window_right - size.width())));
  }
  QAction* chosen = menu->Run(at);
  if (!chosen) return;
  const int id = OwnerDrawMenu::IdOf(chosen);
  const intptr_t data = OwnerDrawMenu::DataOf(chosen);
  // Both values are copied out before the pop-up goes, because the chosen action goes with it.
  menu.reset();
  OnSessionChoice(id, data);
}

void CMainDialog::OnSessionChoice(int id, intptr_t data) {
  if (id == kSessionMain) {
    // On tab 0 already, the choice changes nothing, so a search or the keyboard position in the
    // list is not disturbed.
    if (tabs_->GetCurSel() != 0) ShowBuddyListForUser();
    return;
  }
  // The id is looked up at the time of the choice. A buddy that went away while the pop-up was
  // open gives null, and the choice is dropped.
  CBuddy* buddy = hub_->buddies->FindById(static_cast<int32_t>(data));
  if (!buddy) return;
  if (HubBuddyListView* list = GetBuddyListView()) list->OpenChat(buddy);
}

// Lists the participants when the current buddy is a room, and the pre-defined messages in every
// other case, including that of no buddy at all.
std::unique_ptr<OwnerDrawMenu> CMainDialog::BuildMessagesMenu() {
  auto menu = std::make_unique<OwnerDrawMenu>(this);
  CBuddy* buddy = GetCurrentBuddy();
  int id = kMessageFirst;
  if (buddy && buddy->IsChatRoom()) {
    for (const buzz::Status& presence : buddy->GetPresences()) {
      // Only participants present now are listed. Those left out use up no id, so an item's id
      // minus the first one is still its position.
      if (presence.available) menu->AddItem(id++, ResourceOf(presence.jid), QPixmap());
    }
  } else {
    for (const QString& line : predefined_messages_) menu->AddItem(id++, line, QPixmap());
  }
  return menu;
}

// Opens at the window's left side, with its lower edge on the window's. The lift stops growing at
// eleven items.
QPoint CMainDialog::MessagesMenuPosition(int items) const {
  const QRect window(mapToGlobal(QPoint(0, 0)), size());
  return QPoint(window.left(), window.bottom() + 1 - platform_ui::Sy(18) * std::min(items, kMessageRows));
}

void CMainDialog::ShowMessagesMenu() {
  std::unique_ptr<OwnerDrawMenu> menu = BuildMessagesMenu();
  // An empty room, or an empty list of messages, opens no pop-up.
  if (menu->Items().isEmpty()) return;
  QAction* chosen =
      menu->Run(AboveSoftKeys(MessagesMenuPosition(static_cast<int>(menu->Items().size())), menu->sizeHint()));
  if (!chosen) return;
  // The pop-up stays alive through this call, because the label is read from it. Id 60203 gives
  // position 2, the third item.
  OnMessageChoice(*menu, OwnerDrawMenu::IdOf(chosen) - kMessageFirst);
}

void CMainDialog::OnMessageChoice(const OwnerDrawMenu& menu, int position) {
  // The label is read back from the pop-up as it was built.
  OnMessagesMenuItem(menu.LabelAt(position));
}

// ---------------------------------------------------------------------------
// Buddy commands.

void CMainDialog::OnBuddyInfo() {
  CBuddy* buddy = GetSelectedRow();
  if (!buddy) return;
  // The address is shown without its resource, so the box names the contact and not one of its
  // connections.
  QString text = QStringLiteral("Name: ") + buddy->GetDisplayName() + QStringLiteral("\n\nId: ") +
                 QString::fromStdString(AddressOf(buddy).ToBare().ToString()) + QStringLiteral("\n\nStatus: ") +
                 buddy->GetStatusText();
  if (buddy->HasSharedFolder()) text += QStringLiteral("\n\nShared Folder: ") + buddy->GetSharedFolder();
  platform_ui::MessageBox(this, text, QStringLiteral("Quorvane"), platform_ui::MB_ICONINFORMATION);
}

// Which dialog opens depends on the gateways: with at least one online it is the multiple one,
// otherwise the plain one, which is opened for exactly one account.
void CMainDialog::OnAddBuddy() {
  if (hub_->gateway_accounts->CountOnline() > 0) {
    pending_dialogs::RunAddMultipleBuddy(hub_, this);
  } else if (hub_->accounts->GetAccounts().size() == 1) {
    pending_dialogs::RunAddBuddy(hub_, this);
  }
}

void CMainDialog::OnShowOnline() {
  hub_->preferences->SetShowOnlineOnly(!hub_->preferences->show_online_only());
  // Flushed at once, so the new setting is stored before the list is rebuilt from it.
  hub_->registry->Flush();
  if (HubBuddyListView* list = GetBuddyListView()) list->RefillBuddyList();
}

// Works as a toggle. A buddy with a folder of its own loses it without a question, and one without
// gets the chooser, where cancelling changes nothing.
void CMainDialog::OnEnableFileShare() {
  CBuddy* buddy = GetCurrentBuddy();
  if (!buddy) return;
  if (buddy->HasSharedFolder()) {
    buddy->SetSharedFolder(QString());
  } else {
    QString folder;
    if (!pending_dialogs::ChooseShareFolder(this, QString(), &folder)) return;
    buddy->SetSharedFolder(folder);
  }
  hub_->registry->Flush();
  // The same rows stay in the list, so repainting is enough and no refill is needed.
  if (CBuddyListDialog* list = tabs_->buddy_list_page()) list->update();
}

void CMainDialog::OnLegacyAccounts() {
  CJabber* account = hub_->accounts->GetFirstAccount();
  // The state is tested at the moment of the command, and anything short of signed in, connecting
  // included, gets the message instead.
  if (account && account->GetState() == kAccountSignedIn) {
    pending_dialogs::RunLegacyAccounts(hub_, this);
    return;
  }
  platform_ui::MessageBox(
      this, QStringLiteral("You can edit legacy accounts only when your GoogleTalk/Jabber client is online."));
}

void CMainDialog::OnCheckVersion() {
  const QString latest = hub_->latest_version;
  if (latest.isEmpty()) {
    // Nothing in the program fetches a version: waiting would not help.
    platform_ui::MessageBox(
        this, QStringLiteral("No version source is configured, so Quorvane cannot tell "
                             "whether a newer version exists."));
    return;
  }
  // The versions are compared before the dialog is made, so an equal or older one ends with a
  // message and the update dialog opens only for a newer one.
  if (!COTADialog::IsNewer(latest, ProgramVersion())) {
    platform_ui::MessageBox(this, QStringLiteral("No newer version is available"));
    return;
  }
  COTADialog dialog(hub_, false);
  dialog.DoModal();
}

void CMainDialog::OnAbout() {
  // Both values go into one arg() call, which fills the places in a single pass, so a percent sign
  // in one value is not taken for a place of its own.
  QString text = QStringLiteral("Quorvane v%1 \n%2 \n").arg(ProgramVersion(), QString::fromUtf8(kCreditLine));
  platform_ui::MessageBox(this, text, QStringLiteral("About Quorvane"), platform_ui::MB_ICONINFORMATION);
}

// ---------------------------------------------------------------------------
// Calls, sending and the entry field.

void CMainDialog::OnCall() {
  CBuddy* buddy = GetCurrentBuddy();
  if (!buddy) return;
  // The call goes through the account that owns the buddy, which with several accounts need not be
  // the first one.
  if (CJabber* account = hub_->accounts->GetAccountOf(buddy)) account->MakeCall(AddressOf(buddy));
}

void CMainDialog::OnHangup() {
  CBuddy* buddy = GetCurrentBuddy();
  if (!buddy) return;
  if (CJabber* account = hub_->accounts->GetAccountOf(buddy)) account->HangUp(AddressOf(buddy));
}

void CMainDialog::OnMute() {
  CBuddy* buddy = GetCurrentBuddy();
  if (!buddy) return;
  CJabber* account = hub_->accounts->GetAccountOf(buddy);
  if (!account) return;
  // Only the muted state leads to unmuting; any other state is treated as a call to mute. The new
  // state is recorded here straight after the request, so the next choice of the command goes the
  // other way.
  if (buddy->GetCallState() == kCallMuted) {
    account->UnmuteCall(AddressOf(buddy));
    buddy->SetCallState(kCallActive);
  } else {
    account->MuteCall(AddressOf(buddy));
    buddy->SetCallState(kCallMuted);
  }
}

void CMainDialog::OnSendFiles() {
  CBuddy* buddy = GetCurrentBuddy();
  if (!buddy) return;
  QString base;
  QStringList first;
  QStringList second;
  if (!pending_dialogs::ChooseItems(this, &base, &first, &second)) return;
  // The chooser can be accepted with nothing marked, and then there is nothing to send.
  if (first.isEmpty() && second.isEmpty()) return;
  // Files and folders stay in separate lists down to the account, each name converted to UTF-8,
  // while the folder they were chosen in is passed once as the base.
  std::list<std::string> files;
  std::list<std::string> folders;
  for (const QString& item : first) files.push_back(CStringToUtf8(item));
  for (const QString& item : second) folders.push_back(CStringToUtf8(item));
  if (CJabber* account = hub_->accounts->GetAccountOf(buddy))
    account->SendFiles(AddressOf(buddy), CStringToUtf8(base), files, folders);
}

void CMainDialog::OnSendPicture() {
  CBuddy* buddy = GetCurrentBuddy();
  if (!buddy) return;
  QString path;
  // Only a picture taken leaves the switch and goes on to be sent. A cancelled capture ends
  // silently, since the user chose it, and each failure tells its kind first.
  switch (CaptureStillPicture(this, &path)) {
    case CaptureResult::kOk:
      break;
    case CaptureResult::kCancelled:
      return;
    case CaptureResult::kOutOfMemory:
      platform_ui::MessageBox(this, QStringLiteral("Out Of memory"));
      return;
    case CaptureResult::kInvalidArg:
      platform_ui::MessageBox(this, QStringLiteral("Invalid Arg"));
      return;
    case CaptureResult::kError:
      platform_ui::MessageBox(this, QStringLiteral("Unknown Error"));
      return;
  }
  if (CJabber* account = hub_->accounts->GetAccountOf(buddy))
    account->SendImage(AddressOf(buddy), CStringToUtf8(path), 0, 0);
}

void CMainDialog::OnEntryEdit(int id) {
  CChatDialog* chat = tabs_->chat_page();
  QPlainTextEdit* entry = chat ? chat->entry_field() : nullptr;
  // This also ends the method when there is no chat page or entry field, so the calls below have a
  // valid pointer.
  if (!EntryHasKeyboard(entry)) return;
  if (id == menu_ids::kCopy) entry->copy();
  if (id == menu_ids::kCut) entry->cut();
  if (id == menu_ids::kPaste) entry->paste();
}

// The keyboard goes back to the entry field afterwards and the message list is repainted, so that
// changed preferences show in the open chat.
void CMainDialog::OnChatPreferences() {
  pending_dialogs::RunChatPreferences(hub_, this);
  if (CChatDialog* chat = tabs_->chat_page()) {
    chat->FocusEntry();
    chat->message_list()->update();
  }
}
