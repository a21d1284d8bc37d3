// The hub window's handlers for what happens around chats: subscription
// requests, rooms (participants, nickname changes, refused joins, the room
// list), normal messages, gateway registrations, calls and file-share offers.
#include <QStringList>

#include <algorithm>
#include <string>
#include <vector>

#include "app/buddy.h"
#include "app/buddy_collection.h"
#include "app/chat_room.h"
#include "app/gateway_jids.h"
#include "app/hub_event.h"
#include "app/hub_window.h"
#include "app/hub_windows.h"
#include "app/jabber.h"
#include "app/main_app.h"
#include "app/notification_info.h"
#include "app/text_conversion.h"
#include "platform/hub/screen_saver_inhibitor.h"
#include "net/xmpp/constants.h"

namespace {

const QString kCaption = QStringLiteral("Quorvane");

}  // namespace

void CMainApp::HandleNormalMessage(const NormalMessageEvent& normal) {
  windows_->ShowMessage(normal.body, normal.subject);
}

void CMainApp::HandleRosterAddFailed(const AccountEvent&) {
  windows_->ShowMessage(QStringLiteral("Buddy could not be added!"), kCaption);
}

void CMainApp::HandleFileShareListResult(const FileShareListResultEvent& result) {
  windows_->ShowMessage(result.text, kCaption);
}

// ---------------------------------------------------------------------------
// Subscriptions.

void CMainApp::HandleSubscriptionRequest(CJabber&, const JidEvent& request) {
  ShowSubscriptionRequest(request.jid);
}

void CMainApp::ShowSubscriptionRequest(const buzz::Jid& jid) {
  if (subscription_dialog_) {
    subscription_dialog_->AddRequest(jid);
    return;
  }
  std::unique_ptr<HubSubscriptionDialog> dialog = windows_->CreateSubscriptionDialog(this, jid);
  if (!dialog) return;
  // Requests that arrive while it runs (its loop keeps handling the
  // window's messages) join it.
  subscription_dialog_ = dialog.get();
  dialog->RunModal();
  subscription_dialog_ = nullptr;
}

// ---------------------------------------------------------------------------
// Rooms.

void CMainApp::HandleRoomPresence(CJabber& account, const StatusEvent& presence) {
  const buzz::Status& status = presence.status;
  const std::string& nickname = status.jid.resource();
  QString note;
  if (auto* room = dynamic_cast<CChatRoom*>(buddies_->FindByJid(status.jid))) {
    const bool present = room->HasParticipant(nickname);
    if (status.available && !present) {
      note = Utf8ToCString(nickname) + QStringLiteral(" joins the conference room");
    } else if (!status.available && present) {
      note = Utf8ToCString(nickname) + QStringLiteral(" leaves the conference room");
    }
  }
  CBuddy* buddy = UpdateBuddyPresence(account, status);
  if (buddy && !note.isEmpty()) buddy->AddChatMessage(note, nullptr, false, false, true);
}

void CMainApp::HandleRoomNicknameChange(CJabber& account, const StatusEvent& presence) {
  const buzz::Status& status = presence.status;
  CBuddy* buddy = UpdateBuddyPresence(account, status);
  if (!buddy) return;
  buddy->AddChatMessage(Utf8ToCString(status.jid.resource()) + QStringLiteral(" is now known as ") +
                            Utf8ToCString(status.nickname),
                        nullptr, false, false, true);
}

void CMainApp::HandleRoomListItem(const RoomListItemEvent& item) {
  if (!room_list_view_) return;
  if (item.end) {
    room_list_view_->EndRoomList(item.failed, item.name);
    return;
  }
  room_list_view_->AddRoom(item.room, item.name);
}

void CMainApp::HandleRoomError(CJabber&, const RoomErrorEvent& error) {
  auto* room = dynamic_cast<CChatRoom*>(buddies_->FindByParticipant(error.room));
  if (!room) return;
  room->RemovePresence(error.room);
  if (error.code == "409") {
    windows_->RunNicknameDialog(this, room, error.room);
    return;
  }
  // The box runs its own loop, in which the room may go.
  const int32_t room_id = room->GetId();
  QString text = Utf8ToCString(error.text);
  if (text.isEmpty()) {
    text = QStringLiteral("The conference room could not be joined (error %1).")
               .arg(Utf8ToCString(error.code));
  }
  windows_->ShowMessage(text, kCaption);
  CBuddy* held = buddies_->FindById(room_id);
  if (held && main_window_) main_window_->CloseChatSession(held, 1);
}

void CMainApp::AssignParticipantColour(const std::string& nickname) {
  GetParticipantColorIndex(nickname);
}

// ---------------------------------------------------------------------------
// Gateways.

void CMainApp::CloseGatewayChats(const buzz::Jid& gateway) {
  if (current_chat_buddy_ && buddies_->FindById(current_chat_buddy_->GetId()) &&
      current_chat_buddy_->GetCurrentJid().domain() == gateway.domain()) {
    CloseChatTabs();
  }
}

void CMainApp::HandleGatewayRegistrationInfo(CJabber& account,
                                             const GatewayRegistrationEvent& info) {
  const int32_t network = GetLegacyNetwork(info.gateway);
  LegacyAccountInfoStrt* legacy = GetLegacyAccount(network);
  if (!legacy) return;
  if (info.user.empty()) {
    if (!legacy->user.isEmpty() && !legacy->disable) {
      gateway_logins_.CancelRegistrationRetry(network);
      account.RegisterWithGateway(info.gateway, CStringToUtf8(legacy->user),
                                   CStringToUtf8(legacy->pass));
    } else if (legacy->user.isEmpty()) {
      CloseGatewayChats(info.gateway);
      RemoveGatewayContacts(info.gateway, &account);
    }
    return;
  }
  if (Utf8ToCString(info.user).compare(legacy->user, Qt::CaseInsensitive) == 0 &&
      !legacy->disable) {
    account.ResendPresence(info.gateway);
  } else {
    account.RemoveGatewayRegistration(info.gateway);
  }
}

void CMainApp::HandleGatewayUnregistered(CJabber& account, const JidEvent& unregistered) {
  const buzz::Jid& gateway = unregistered.jid;
  CloseGatewayChats(gateway);
  RemoveGatewayContacts(gateway, &account);
  gateway_logins_.RetryRegistrationLater(GetLegacyNetwork(gateway));
}

void CMainApp::RemoveGatewayContacts(const buzz::Jid& gateway, CJabber* account) {
  if (!main_window_) return;
  std::vector<int32_t> doomed;
  const auto& list = buddies_->GetList();
  for (auto it = list.rbegin(); it != list.rend(); ++it) {
    if ((*it)->GetCurrentJid().domain() == gateway.domain()) doomed.push_back((*it)->GetId());
  }
  for (int32_t id : doomed) {
    CBuddy* buddy = buddies_->FindById(id);
    if (!buddy) continue;
    if (account) account->RemoveBuddy(buddy->GetCurrentJid());
    CloseSession(buddy);
  }
}

void CMainApp::HandleRosterItemRemoved(CJabber& account, const JidEvent& removed) {
  const buzz::Jid bare = removed.jid.ToBare();
  CBuddy* buddy = nullptr;
  for (const auto& entry : buddies_->GetList()) {
    if (entry->IsChatRoom() || entry->GetAccount() != &account) continue;
    if (entry->GetJid().ToBare() == bare) {
      buddy = entry.get();
      break;
    }
  }
  // Our own removals are gone already when their push comes back.
  if (!buddy) return;
  const int32_t id = buddy->GetId();
  // As Remove Buddy: a conversation on view closes first (the page goes, or
  // shows another session); the tabs, the row, the notice and the listing
  // rights go with the buddy.
  if (main_window_ && main_window_->GetChatPageBuddy() == buddy) {
    main_window_->CloseChatSession(buddy, 0);
  }
  if (CBuddy* still = buddies_->FindById(id)) CloseSession(still);
}

// ---------------------------------------------------------------------------
// Calls. Until the account runs the voice set-up none of these arrive; a
// call that does arrive while calls are disabled is turned down unasked.

void CMainApp::HandleIncomingCall(CJabber& account, const CallStateEvent& call) {
  const buzz::Jid& caller = call.peer;
  if (IsCallDisabled()) {
    account.RejectCall(caller);
    return;
  }
  KeepAwakeDuringCall(true);
  const int32_t account_id = account.GetAccountId();
  const QString text =
      Utf8ToCString(caller.ToString()) + QStringLiteral(" is calling. Do you want to accept the call?");
  std::unique_ptr<HubQuestionDialog> prompt = windows_->CreateQuestionDialog(this, text, 1);
  if (!prompt) return;
  const std::string key = caller.ToString();
  call_prompts_[key] = prompt.get();
  // The ring loops while the question is up, however it ends.
  alerts_.PlayRing(true);
  const int32_t answer = prompt->RunModal();
  alerts_.PlayRing(false);
  call_prompts_.erase(key);
  // The question ran its own loop: the account may be gone.
  CJabber* still = FindAccountById(account_id);
  if (!still) return;
  if (answer == kDialogOk) {
    still->AcceptCall(caller);
  } else if (answer == kDialogCancel) {
    still->RejectCall(caller);
  }
}

void CMainApp::HandleCallEnded(const CallStateEvent& call) {
  KeepAwakeDuringCall(false);
  auto prompt = call_prompts_.find(call.peer.ToString());
  if (prompt != call_prompts_.end()) prompt->second->End(kDialogEndedByHub);
  SetBuddyCallState(call.peer, kCallNone);
}

void CMainApp::HandleCallPlaced(const CallStateEvent& call) {
  SetBuddyCallState(call.peer, kCallCalling);
}

void CMainApp::HandleCallActive(const CallStateEvent& call) {
  SetBuddyCallState(call.peer, kCallActive);
}

void CMainApp::KeepAwakeDuringCall(bool awake) {
  if (!awake) {
    call_awake_.Stop();
    if (call_inhibit_) call_inhibit_->Release();
    return;
  }
  call_awake_.Start(kCallAwakeMs);
  if (!call_inhibit_) call_inhibit_ = std::make_unique<platform::ScreenSaverInhibitor>(QStringLiteral("Quorvane"));
  call_inhibit_->Inhibit(QStringLiteral("Voice call"));
}

void CMainApp::SetBuddyCallState(const buzz::Jid& peer, CallState state) {
  CBuddy* buddy = buddies_->FindByJid(peer);
  if (!buddy) return;
  buddy->SetCallState(state);
  if (HubBuddyListView* view = BuddyListView()) view->UpdateBuddyRow(buddy, true);
  if (main_window_) main_window_->UpdateChatTab(buddy);
}

void CMainApp::HandleCallFocus(const CallFocusEvent& focus) {
  if (focus.current) KeepAwakeDuringCall(true);
  auto refresh = [this](CBuddy* buddy) {
    if (HubBuddyListView* view = BuddyListView()) view->UpdateBuddyRow(buddy, true);
    if (main_window_) main_window_->UpdateChatTab(buddy);
  };
  if (focus.previous) {
    if (CBuddy* held = buddies_->FindByJid(*focus.previous)) {
      held->SetCallState(kCallHeld);
      refresh(held);
    }
  }
  if (focus.current) {
    CBuddy* active = buddies_->FindByJid(*focus.current);
    if (active && active->GetCallState() == kCallHeld) {
      active->SetCallState(kCallActive);
      refresh(active);
    }
  }
}

// ---------------------------------------------------------------------------
// File-share offers. Until the account runs the file-sharing set-up none of
// these arrive; an offer that does arrive while file transfer is disabled is
// declined unasked.

void CMainApp::HandleFileShareOffer(CJabber& account, const FileShareOfferEvent& offer) {
  if (offer.offer) AskAboutFileShareOffer(&account, *offer.offer);
}

void CMainApp::HandleFileShareProgress(const FileShareProgressEvent& progress) {
  const FileShareItemsInfo* info = progress.progress.get();
  CBuddy* buddy = info ? buddies_->FindByJid(info->peer) : nullptr;
  if (!buddy) return;
  buddy->UpdateTransferState(Utf8ToCString(info->text), info->session_id,
                             CFileTransferMessage::kStateProgress, info->percent);
}

void CMainApp::HandleFileShareState(const FileShareStateEvent& state) {
  auto prompt = file_offer_prompts_.find(state.session_id);
  if (prompt != file_offer_prompts_.end()) prompt->second->End(kDialogEndedByHub);
  if (CBuddy* buddy = buddies_->FindByJid(state.peer)) {
    buddy->UpdateTransferState(Utf8ToCString(state.peer.node()), state.session_id, state.state, 0);
  }
}

void CMainApp::HandleFileShareUpdate(const FileShareItemsEvent& update) {
  if (CBuddy* buddy = buddies_->FindByJid(update.peer)) {
    buddy->UpdateTransferItems(update.session_id, update.items);
  }
}

void CMainApp::AskAboutFileShareOffer(CJabber* account, const FileShareNotifyInfo& offer) {
  QString sentence, prompt_text;
  BuildFileOfferTexts(offer, &sentence, &prompt_text);
  CBuddy* buddy = buddies_->FindByJid(offer.peer);
  if (buddy) {
    buddy->AddFileTransferMessage(sentence, offer.session_id, offer.direction,
                                  offer.direction == 0 ? 1 : 0, offer.single_item, offer.items,
                                  Utf8ToCString(offer.folder));
  }
  // Only an offer received from the peer asks anything.
  if (offer.direction != 1) return;
  if (IsFileTransferDisabled()) {
    account->DeclineFileShare(offer.session_id);
    return;
  }
  if (buddy && buddy->HasSharedFolder()) {
    account->AcceptFileShare(offer.session_id, CStringToUtf8(buddy->GetSharedFolder()));
    return;
  }
  const int32_t account_id = account->GetAccountId();
  const int32_t buddy_id = buddy ? buddy->GetId() : -1;
  if (buddy && alerts_.ShouldAlert(buddy)) alerts_.ShowShellNotification(buddy->GetDisplayName(), sentence);
  std::unique_ptr<HubQuestionDialog> prompt = windows_->CreateQuestionDialog(this, prompt_text, 0);
  if (!prompt) return;
  file_offer_prompts_[offer.session_id] = prompt.get();
  const int32_t answer = prompt->RunModal();
  file_offer_prompts_.erase(offer.session_id);
  CJabber* still = FindAccountById(account_id);
  if (!still) return;
  if (answer == kDialogOk) {
    CBuddy* held = buddies_->FindById(buddy_id);
    if (held && held != current_chat_buddy_ && main_window_) main_window_->OpenChatWithBuddy(held, 1);
    still->AcceptFileShare(offer.session_id, offer.folder);
  } else if (answer == kDialogCancel) {
    still->DeclineFileShare(offer.session_id);
  }
}
