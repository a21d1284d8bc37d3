// The hub's event table, which decodes on the UI thread what each account
// posted from its XMPP thread, and the handlers of an account's own life
// (login, logout, roster, presence, chat lines).
#include <QString>

#include <algorithm>
#include <utility>
#include <vector>

#include "app/buddy.h"
#include "app/buddy_collection.h"
#include "app/chat_room.h"
#include "app/gateway_jids.h"
#include "app/hub_event.h"
#include "app/hub_event_table.h"
#include "app/hub_window.h"
#include "app/hub_windows.h"
#include "app/jabber.h"
#include "app/main_app.h"
#include "app/message.h"
#include "app/notification_info.h"
#include "app/registry_settings.h"
#include "app/text_conversion.h"

// ---------------------------------------------------------------------------
// The event table, UI thread.

namespace {

template <auto Kind, auto Handler>
constexpr HubEventRow<CMainApp> Route(HubEventScope scope = HubEventScope::kWithMainWindow) {
  return HubEventRoute<Kind, Handler, CMainApp>(scope);
}

template <auto Kind, auto Part, auto Handler>
constexpr HubEventRow<CMainApp> PartRoute() {
  return HubEventPartRoute<Kind, Part, Handler, CMainApp>();
}

}  // namespace

std::span<const HubEventRow<CMainApp>> CMainApp::EventRoutes() {
  static constexpr HubEventRow<CMainApp> kRoutes[] = {
      // This one runs whether or not the main window exists.
      Route<kMsgConnectionStatus, &CMainApp::OnConnMgrStatusMessage>(HubEventScope::kAlways),
      // Before the main window exists and after it has gone no account runs:
      // what is still posted is only freed.
      Route<kMsgLoggedIn, &CMainApp::HandleLoggedIn>(),
      Route<kMsgLoggedOut, &CMainApp::HandleLoggedOut>(),
      Route<kMsgStateChange, &CMainApp::HandleStateChange>(),
      Route<kMsgRosterItem, &CMainApp::HandleRosterItem>(),
      Route<kMsgRosterItems, &CMainApp::HandleRosterItems>(),
      Route<kMsgRosterReceived, &CMainApp::IgnoreEvent<AccountEvent>>(),
      Route<kMsgRosterItemRemoved, &CMainApp::HandleRosterItemRemoved>(),
      Route<kMsgRosterAddFailed, &CMainApp::HandleRosterAddFailed>(),
      Route<kMsgPresence, &CMainApp::HandlePresence>(),
      Route<kMsgPresences, &CMainApp::HandlePresences>(),
      Route<kMsgChatMessage, &CMainApp::HandleChatMessage>(),
      PartRoute<kMsgChatLine, &CMainApp::typed_lines_, &TypedLines::OnStep>(),
      Route<kMsgNormalMessage, &CMainApp::HandleNormalMessage>(),
      PartRoute<kMsgSubscriptionRequest, &CMainApp::subscriptions_,
                &SubscriptionRequests::HandleRequest>(),
      PartRoute<kMsgRoomPresence, &CMainApp::rooms_, &HubRooms::HandlePresence>(),
      PartRoute<kMsgRoomStatus, &CMainApp::rooms_, &HubRooms::HandleNicknameChange>(),
      PartRoute<kMsgRoomError, &CMainApp::rooms_, &HubRooms::HandleError>(),
      PartRoute<kMsgRoomListItem, &CMainApp::rooms_, &HubRooms::HandleListItem>(),
      PartRoute<kMsgGatewayRegistrationInfo, &CMainApp::gateway_accounts_,
                &GatewayAccounts::HandleRegistrationInfo>(),
      PartRoute<kMsgGatewayUnregistered, &CMainApp::gateway_accounts_,
                &GatewayAccounts::HandleUnregistered>(),
      Route<kMsgGatewayError, &CMainApp::IgnoreEvent<JidEvent>>(),
      Route<kMsgGatewayPromptError, &CMainApp::IgnoreEvent<GatewayPromptErrorEvent>>(),
      PartRoute<kMsgIncomingCall, &CMainApp::calls_, &HubCalls::HandleIncoming>(),
      PartRoute<kMsgCallPlaced, &CMainApp::calls_, &HubCalls::HandlePlaced>(),
      PartRoute<kMsgCallAccepted, &CMainApp::calls_, &HubCalls::HandleActive>(),
      PartRoute<kMsgCallAnswered, &CMainApp::calls_, &HubCalls::HandleActive>(),
      PartRoute<kMsgCallEnded, &CMainApp::calls_, &HubCalls::HandleEnded>(),
      PartRoute<kMsgCallPeerHungUp, &CMainApp::calls_, &HubCalls::HandleEnded>(),
      PartRoute<kMsgCallFocus, &CMainApp::calls_, &HubCalls::HandleFocus>(),
      PartRoute<kMsgCallNotConnected, &CMainApp::calls_, &HubCalls::HandleNotConnected>(),
      PartRoute<kMsgCallWithoutSound, &CMainApp::calls_, &HubCalls::HandleWithoutSound>(),
      PartRoute<kMsgCallLost, &CMainApp::calls_, &HubCalls::HandleLost>(),
      PartRoute<kMsgCallEnd, &CMainApp::calls_, &HubCalls::HandleEnd>(),
      PartRoute<kMsgFileShareOffer, &CMainApp::file_offers_, &HubFileOffers::HandleOffer>(),
      PartRoute<kMsgFileShareProgress, &CMainApp::file_offers_, &HubFileOffers::HandleProgress>(),
      PartRoute<kMsgFileShareState, &CMainApp::file_offers_, &HubFileOffers::HandleState>(),
      PartRoute<kMsgFileShareUpdate, &CMainApp::file_offers_, &HubFileOffers::HandleUpdate>(),
      PartRoute<kMsgFileShareListResult, &CMainApp::file_offers_,
                &HubFileOffers::HandleListResult>(),
  };
  static_assert(HubEventIdsAreUnique(kRoutes), "an event id has two rows");
  return kRoutes;
}

void CMainApp::WindowProc(HubEvent event) {
  const HubEventRow<CMainApp>* row = FindHubEventRow(EventRoutes(), event.message);
  if (!row) return;
  if (row->scope == HubEventScope::kWithMainWindow && !main_window_) return;
  row->handle(*this, event);
}

void CMainApp::HandleStateChange(const AccountEvent& changed) {
  if (CJabber* account = FindAccountById(changed.account_id)) HandleAccountNotice(account);
  UpdateBuddyListTab();
}

void CMainApp::HandleChatMessage(CJabber& account, const ChatMessageEvent& message) {
  // Held by id: showing the alert may run a loop in which the buddy goes.
  CBuddy* buddy = buddies_->FindByJid(message.sender);
  if (!buddy) return;
  if (message.type == MRT_ERROR || message.type == MRT_BOT_ERROR) {
    // A bounce names what failed; it is no line of the contact's.
    buddy->AddChatMessage(
        DeliveryFailureText(buddy->GetDisplayName(), message.text, message.type == MRT_BOT_ERROR),
        nullptr, false, false, true);
    return;
  }
  if (GoesToFileShareBot(account, *buddy, message)) {
    // The line stays in the conversation, quietly: the bot answers it, the
    // user may still want to read it.
    buddy->AddChatMessage(message.text, &message.sender, true, false, false);
    buddy->HandleBotCommand(message.text);
    return;
  }
  const int32_t buddy_id = buddy->GetId();
  QString text = message.text;
  bool alert = true;
  bool prefixed = false;
  const QString nickname = Utf8ToCString(message.sender.resource());
  if (message.type == MRT_BOT_CHAT && !buddy->IsChatRoom()) {
    // The buddy's program answered, not the buddy.
    text = CutAtAt(buddy->GetDisplayName()) + QStringLiteral(" (file-share bot): ") + text;
    prefixed = true;
  } else if (message.type == MRT_ROOM_SUBJECT) {
    // A room without a subject says so on every join: nothing changed.
    if (text.isEmpty()) return;
    text = nickname + QStringLiteral(" has changed the subject to ") + text;
    alert = false;
  } else if (message.type == MRT_ROOM_MESSAGE_AND_SUBJECT) {
    alert = false;
  } else if (buddy->IsChatRoom() && message.type == MRT_CHAT) {
    text = nickname + QStringLiteral(" says to you: ") + text;
    prefixed = true;
  }
  auto* room = dynamic_cast<CChatRoom*>(buddy);
  const bool room_line = room && (message.type == MRT_ROOM_MESSAGE || message.type == MRT_ROOM_SUBJECT ||
                                  message.type == MRT_ROOM_MESSAGE_AND_SUBJECT);
  if (room && message.delayed) {
    // A room replays its recent lines to whoever joins: after a re-login
    // the lines this conversation already shows are not new. The stamp
    // tells them apart; a line said again while we were away is new.
    if (message.delay_stamp > 0) {
      if (message.delay_stamp <= room->GetReplayHorizon()) return;
    } else {
      // No readable stamp: only the text can tell.
      const QString shown = prefixed ? text : nickname + QStringLiteral(": ") + text;
      for (const auto& held : buddy->GetHistory()) {
        if (held->text == shown) return;
      }
    }
  }
  // A room echoes the user's own lines. Only the nickname joined with is
  // the user's; another occupant may be called as the user is elsewhere.
  const bool own_echo =
      room && message.type == MRT_ROOM_MESSAGE &&
      message.sender.resource() ==
          (room->GetOwnNickname().empty() ? account.GetNickname() : room->GetOwnNickname());
  if (own_echo) {
    buddy->AddOwnEcho(text, &message.sender, prefixed);
  } else {
    buddy->AddChatMessage(text, &message.sender, alert, prefixed, false);
  }
  if (room_line) room->NoteRoomLine(message.delayed ? message.delay_stamp : 0);
  if (message.delayed || !alert) return;
  // The user's own line is nothing new to tell.
  if (own_echo) return;
  if (!buddies_->FindById(buddy_id)) return;
  if (alerts_.ShouldAlert(buddy)) alerts_.ShowShellNotification(buddy->GetDisplayName(), text);
  NotificationInfoStruct* created = notifications_.Add(buddy, NotificationInfoStruct::kPersistent);
  if (main_window_) {
    if (HubTabStrip* tabs = main_window_->GetTabStrip()) tabs->RaiseSessionTab(buddy);
  }
  if (created)
    created->SignalActivated.connect(&notifications_,
                                     &HubNotifications::OnBuddyNotificationActivated);
}

QString CMainApp::DeliveryFailureText(const QString& name, const QString& error, bool bot_reply) {
  // "error:" condition (or legacy code) ":" then the server's text and ":"
  // when it sent one, then the returned body.
  QString rest = error.startsWith(QLatin1String("error:")) ? error.mid(6) : error;
  const qsizetype end_of_condition = rest.indexOf(QLatin1Char(':'));
  QString condition = end_of_condition < 0 ? rest : rest.left(end_of_condition);
  rest = end_of_condition < 0 ? QString() : rest.mid(end_of_condition + 1);
  const qsizetype end_of_text = rest.indexOf(QLatin1Char(':'));
  const QString server_text = end_of_text > 0 ? rest.left(end_of_text).trimmed() : QString();
  QString reason;
  bool code = false;
  condition.toInt(&code);
  if (code) {
    reason = QStringLiteral("error ") + condition;
  } else if (!condition.isEmpty()) {
    reason = condition;
    reason.replace(QLatin1Char('-'), QLatin1Char(' '));
  } else {
    reason = QStringLiteral("unknown error");
  }
  if (!server_text.isEmpty()) reason += QStringLiteral(" (") + server_text + QStringLiteral(")");
  const QString what = bot_reply ? QStringLiteral("The file-share bot's reply to ")
                                 : QStringLiteral("The message to ");
  return what + CutAtAt(name) + QStringLiteral(" could not be delivered: ") + reason;
}

bool CMainApp::GoesToFileShareBot(const CJabber& account, const CBuddy& buddy,
                                  const ChatMessageEvent& message) {
  // Only a plain chat line: the bot's own replies carry its marker, and an
  // error (a bounced reply among them) answered by the bot would bounce
  // again without end.
  if (message.type != MRT_CHAT) return false;
  // A buddy of the roster of the account the line came on; never a room
  // or one of its occupants.
  if (buddy.IsChatRoom() || buddy.GetAccount() != &account) return false;
  if (IsFileTransferDisabled() || !buddy.GetFirstStatus().share_capable) return false;
  return buddy.HasSharedFolder() || IsFileShareOn();
}

void CMainApp::HandleLoggedIn(CJabber&, const AccountEvent&) {
  // The back-off is reset only once the session has lasted (the stable
  // session timer), so a server that takes the login and then drops the
  // stream is not hammered.
  reconnector_.SetRegisterOnLogin(false);
  UpdateTodayStatus();
  UpdateBuddyListTab();
  reconnector_.OnSignedIn();
  disconnect_messages_.EndOutage();
  gateway_logins_.Login(kNetworkCount);
  buddies_->RejoinAllRooms();
  ++sign_ins_handled_;
}

namespace {

QString RoomsQuestion() {
  return QStringLiteral(
      "You are currently participating in one or more conferences. Would you like Quorvane "
      "to join them when you login again?");
}

}  // namespace

bool CMainApp::AskAboutRoomsBeforeLogout() {
  rooms_at_logout_ = RoomsAtLogout::kNotAsked;
  if (buddies_->CountChatRooms() == 0) return true;
  switch (windows_->AskYesNoOrClose(RoomsQuestion(), QStringLiteral("Quorvane"))) {
    case HubWindowFactory::Reply::kYes:
      rooms_at_logout_ = RoomsAtLogout::kKeep;
      return true;
    case HubWindowFactory::Reply::kNo:
      rooms_at_logout_ = RoomsAtLogout::kDrop;
      return true;
    case HubWindowFactory::Reply::kClosed:
      return false;
  }
  return false;
}

void CMainApp::HandleLoggedOut(CJabber& account, const LoggedOutEvent& logged_out) {
  const bool retried = !account.GetNoReconnect();
  if (!retried) {
    // A final error, or a logout the user asked for: no retry, and the
    // file-share bot stops. The account's status said "File share on";
    // signed in again, it says the status a sign-in takes, never what no
    // longer holds.
    account.SetNoReconnect(false);
    if (file_share_on_.exchange(false)) account.SetUseDefaultStatus(true);
  } else {
    // Running before the account is stopped below, so that the retry is
    // already pending when the window learns that nobody is signed in.
    reconnector_.StartReconnectTimer();
  }
  disconnect_messages_.last_subcode()->store(logged_out.subcode);
  status_item_.Tell(kTodayOffline);
  if (HubBuddyListView* view = BuddyListView()) view->RemoveAccountBuddies(&account);
  buddies_->ClearAllPresences(retried);
  // A retried close keeps the calls and shares under way for the next
  // login; a final one ends them.
  if (retried) {
    account.Suspend();
  } else {
    account.Stop();
  }
  if (!IsAnyAccountSignedIn()) reconnector_.OnAllSignedOut();
  const int32_t account_id = account.GetAccountId();
  // A sign-in elsewhere ended the session without the user's doing: why
  // comes first, before any question about what follows it. Login pressed
  // while it closed signs in again instead.
  const bool told_first =
      DisconnectMessages::IsReplacedSession(logged_out) && !login_after_stop_.contains(account_id);
  if (told_first) disconnect_messages_.ShowLoggedOut(account, account_id, logged_out);
  // Not retried: the rooms are joined again at the next login only if the
  // user wants them. A logout the user was not asked about beforehand (a
  // scheduled one) asks now; closed unanswered, the rooms stay.
  const RoomsAtLogout answer = std::exchange(rooms_at_logout_, RoomsAtLogout::kNotAsked);
  if (buddies_->CountChatRooms() > 0 && account.GetUseDefaultStatus()) {
    const bool drop =
        answer == RoomsAtLogout::kNotAsked
            ? windows_->AskYesNoOrClose(RoomsQuestion(), QStringLiteral("Quorvane")) ==
                  HubWindowFactory::Reply::kNo
            : answer == RoomsAtLogout::kDrop;
    if (drop) buddies_->RemoveAllRooms();
  }
  UpdateBuddyListTab();
  if (auto wanted = login_after_stop_.find(account_id); wanted != login_after_stop_.end()) {
    const bool register_on_login = wanted->second;
    login_after_stop_.erase(wanted);
    account.Login(register_on_login);
    return;
  }
  if (!told_first) disconnect_messages_.ShowLoggedOut(account, account_id, logged_out);
}

CBuddy* CMainApp::TakeRosterItem(CJabber& account, const RosterItemEvent& item) {
  std::unique_ptr<CBuddy> buddy;
  if (item.room) {
    auto room = std::make_unique<CChatRoom>(this, item.jid, &account);
    room->SetOwnNickname(item.jid.resource());
    buddy = std::move(room);
  } else {
    buddy = std::make_unique<CBuddy>(this, item.jid, item.name, &account);
  }
  if (NotificationInfoStruct* entry = notifications_.Find(&account)) notifications_.Remove(entry);
  QString local_name;
  registry_->GetBuddyRename(Utf8ToCString(account.GetUserName()), buddy->GetJid().ToBare(),
                            &local_name);
  if (!local_name.isEmpty()) buddy->SetName(local_name);
  CBuddy* held = buddies_->AddBuddy(std::move(buddy));
  if (!held) return nullptr;
  if (!held->IsChatRoom()) NoteSharedFolderOf(held);
  const int32_t held_id = held->GetId();
  if (held->IsChatRoom() && main_window_) main_window_->OpenChatWithBuddy(held, 1);
  return buddies_->FindById(held_id);
}

void CMainApp::HandleRosterItem(CJabber& account, const RosterItemEvent& item) {
  CBuddy* held = TakeRosterItem(account, item);
  if (!held) return;
  if (HubBuddyListView* view = BuddyListView()) view->UpdateBuddyRow(held, true);
}

void CMainApp::HandleRosterItems(CJabber& account, const RosterItemsEvent& batch) {
  std::vector<int32_t> held_ids;
  held_ids.reserve(batch.items.size());
  for (const RosterItemEvent& item : batch.items) {
    if (CBuddy* held = TakeRosterItem(account, item)) held_ids.push_back(held->GetId());
  }
  // Listed together: the rows are placed in one pass, not one by one.
  ListBuddyRows(held_ids);
}

void CMainApp::ListBuddyRows(const std::vector<int32_t>& ids) {
  // By id: a buddy filed earlier in the batch may have gone since.
  std::vector<CBuddy*> rows;
  rows.reserve(ids.size());
  for (int32_t id : ids) {
    if (CBuddy* buddy = buddies_->FindById(id)) rows.push_back(buddy);
  }
  if (HubBuddyListView* view = BuddyListView()) view->UpdateBuddyRows(rows);
}

void CMainApp::HandlePresence(CJabber& account, const StatusEvent& presence) {
  UpdateBuddyPresence(account, presence.status);
}

void CMainApp::HandlePresences(CJabber& account, const PresencesEvent& presences) {
  // Filed in order; the rows they change are placed together afterwards.
  std::vector<int32_t> changed_ids;
  for (const buzz::Status& status : presences.statuses) {
    if (CBuddy* buddy = FilePresence(account, status)) changed_ids.push_back(buddy->GetId());
  }
  ListBuddyRows(changed_ids);
}

CBuddy* CMainApp::UpdateBuddyPresence(CJabber& account, const buzz::Status& status) {
  CBuddy* buddy = FilePresence(account, status);
  if (!buddy) return nullptr;
  if (HubBuddyListView* view = BuddyListView()) view->UpdateBuddyRow(buddy, true);
  return buddy;
}

CBuddy* CMainApp::FilePresence(CJabber& account, const buzz::Status& status) {
  CBuddy* buddy = buddies_->UpdatePresence(status, &account);
  gateway_logins_.CheckGatewayPresence(status);
  if (!buddy) return nullptr;
  if (main_window_) main_window_->UpdateChatTab(buddy);
  if (buddy->IsChatRoom()) rooms_.ColourFor(status.jid.resource());
  if (!buddy->IsChatRoom() && buddy == current_chat_buddy_) {
    // Presence comes again unchanged (another resource, a re-sent
    // presence): the conversation says a status once, not once per stanza.
    const QString line = QStringLiteral("Status Changed to ") + buddy->GetStatusText();
    const QString* last_said = nullptr;
    for (auto item = buddy->GetHistory().rbegin(); item != buddy->GetHistory().rend(); ++item) {
      if ((*item)->message_type == CMessage::kStatus && (*item)->text.startsWith(QStringLiteral("Status Changed to "))) {
        last_said = &(*item)->text;
        break;
      }
    }
    if (!last_said || *last_said != line) buddy->AddChatMessage(line, nullptr, false, false, true);
  }
  return buddy;
}
