// The hub window's handlers for normal messages, refused roster additions,
// roster removals by another client, and calls.
#include <string>

#include "app/buddy.h"
#include "app/buddy_collection.h"
#include "app/hub_event.h"
#include "app/hub_windows.h"
#include "app/jabber.h"
#include "app/main_app.h"
#include "app/text_conversion.h"
#include "platform/hub/screen_saver_inhibitor.h"

namespace {

const QString kCaption = QStringLiteral("Quorvane");

}  // namespace

void CMainApp::HandleNormalMessage(const NormalMessageEvent& normal) {
  windows_->ShowMessage(normal.body, normal.subject);
}

void CMainApp::HandleRosterAddFailed(const AccountEvent&) {
  windows_->ShowMessage(QStringLiteral("Buddy could not be added!"), kCaption);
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

