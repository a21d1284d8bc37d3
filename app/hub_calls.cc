// Until the account runs the voice set-up none of these events arrive; a
// call that does arrive while calls are disabled is turned down unasked.
#include "app/hub_calls.h"

#include <QString>

#include "app/account_directory.h"
#include "app/buddy.h"
#include "app/buddy_collection.h"
#include "app/hub_alerts.h"
#include "app/hub_notifications.h"
#include "app/hub_preferences.h"
#include "app/hub_services.h"
#include "app/hub_windows.h"
#include "app/jabber.h"
#include "app/notification_info.h"
#include "app/text_conversion.h"
#include "platform/hub/screen_saver_inhibitor.h"
#include "voice/call_client.h"

HubCalls::HubCalls(const HubServices* services, HubTimerHost* timers, HubAlerts* alerts)
    : services_(services), alerts_(alerts), awake_(timers, kTimerAwake) {}

HubCalls::~HubCalls() = default;

void HubCalls::HandleIncoming(CJabber& account, const CallStateEvent& call) {
  const buzz::Jid& caller = call.peer;
  if (services_->preferences->call_disabled()) {
    account.RejectCall(caller);
    return;
  }
  KeepAwake(true);
  const int32_t account_id = account.GetAccountId();
  const QString text =
      NameOf(account_id, caller) + QStringLiteral(" is calling. Do you want to accept the call?");
  std::unique_ptr<HubQuestionDialog> prompt =
      services_->windows->CreateQuestionDialog(services_, text, 1);
  if (!prompt) return;
  const PromptKey key{account_id, caller.ToString()};
  prompts_[key] = prompt.get();
  // The ring loops while a question is up, however each ends.
  alerts_->PlayRing(true);
  const int32_t answer = prompt->RunModal();
  // A question the hub ended (the call went) was let go of then: the loop
  // may have returned only long after, once a window opened over it closed.
  auto listed = prompts_.find(key);
  if (listed != prompts_.end() && listed->second == prompt.get()) {
    prompts_.erase(listed);
    // Another call's question, under this one, still asks.
    if (prompts_.empty()) alerts_->PlayRing(false);
  }
  // The question ran its own loop: the account may be gone.
  CJabber* still = services_->accounts->FindAccountById(account_id);
  if (still && answer == kDialogOk) {
    // Awake on: the accepted call comes up next.
    still->AcceptCall(caller);
    return;
  }
  if (still && answer == kDialogCancel) still->RejectCall(caller);
  // Turned down (or gone): no end will be reported for it.
  ReleaseAwakeUnlessCallsUp();
}

void HubCalls::HandleEnded(const CallStateEvent& call) {
  auto prompt = prompts_.find(PromptKey{call.account_id, call.peer.ToString()});
  if (prompt != prompts_.end()) {
    // Its modal loop returns only once any loop opened over it has: the
    // ring and the keep-awake must not wait for that.
    prompt->second->End(kDialogEndedByHub);
    prompts_.erase(prompt);
    if (prompts_.empty()) alerts_->PlayRing(false);
  }
  SetBuddyState(call.account_id, call.peer, kCallNone);
  ReleaseAwakeUnlessCallsUp();
}

void HubCalls::HandleNotConnected(const CallTroubleEvent& trouble) {
  Tell(trouble.account_id, trouble.peer,
       EndText(CallEnd::kNotConnected, trouble.account_id, trouble.peer));
}

void HubCalls::HandleEnd(const CallEndEvent& end) {
  const QString text = EndText(end.end, end.account_id, end.peer);
  CBuddy* buddy = BuddyOf(end.account_id, end.peer);
  switch (end.end) {
    case CallEnd::kDeclinedHere:
      // The user's own answer: the line is enough.
      if (buddy) AddLine(buddy, text);
      return;
    case CallEnd::kMissed:
      // Nobody may have been there, even with the buddy's chat on screen:
      // the line waits, and the buddy's entry in the notification list
      // points to it until the user has looked.
      if (buddy) {
        AddLine(buddy, text);
        NotificationInfoStruct* created = services_->notifications->AddUntilSeen(buddy);
        if (created) {
          created->SignalActivated.connect(services_->notifications,
                                           &HubNotifications::OnBuddyNotificationActivated);
        }
      }
      return;
    default:
      // The caller waits for the call: told at once.
      Tell(end.account_id, end.peer, text);
      return;
  }
}

QString HubCalls::EndText(CallEnd end, int32_t account_id, const buzz::Jid& peer) const {
  return QString::fromStdString(CallEndText(end, CStringToUtf8(NameOf(account_id, peer))));
}

void HubCalls::AddLine(CBuddy* buddy, const QString& text) {
  buddy->AddChatMessage(text, nullptr, false, false, true);
}

void HubCalls::HandleLost(const CallTroubleEvent& trouble) {
  Tell(trouble.account_id, trouble.peer,
       QStringLiteral("The call with ") + NameOf(trouble.account_id, trouble.peer) +
           QStringLiteral(" ended: ") + trouble.text + QStringLiteral("."));
}

void HubCalls::HandleWithoutSound(const CallTroubleEvent& trouble) {
  Tell(trouble.account_id, trouble.peer, trouble.text);
}

CBuddy* HubCalls::BuddyOf(int32_t account_id, const buzz::Jid& peer) const {
  CJabber* account = services_->accounts->FindAccountById(account_id);
  return account ? services_->buddies->FindOfAccount(account, peer) : nullptr;
}

QString HubCalls::NameOf(int32_t account_id, const buzz::Jid& peer) const {
  if (CBuddy* buddy = BuddyOf(account_id, peer)) return buddy->GetDisplayName();
  return Utf8ToCString(peer.ToBare().ToString());
}

void HubCalls::Tell(int32_t account_id, const buzz::Jid& peer, const QString& text) {
  if (CBuddy* buddy = BuddyOf(account_id, peer)) AddLine(buddy, text);
  services_->windows->ShowMessage(text, QStringLiteral("Quorvane"));
}

void HubCalls::HandleFocus(const CallFocusEvent& focus) {
  if (focus.current) KeepAwake(true);
  if (focus.previous) {
    if (CBuddy* previous = BuddyOf(focus.account_id, *focus.previous)) {
      // Focus moving to another call holds this one; focus moving to none
      // means the call went (a refused or failed call ends so, without an
      // end of its own).
      previous->SetCallState(focus.current ? kCallHeld : kCallNone);
      Refresh(previous);
    }
  }
  if (!focus.current) ReleaseAwakeUnlessCallsUp();
  if (focus.current) {
    CBuddy* active = BuddyOf(focus.account_id, *focus.current);
    if (active && active->GetCallState() == kCallHeld) {
      active->SetCallState(kCallActive);
      Refresh(active);
    }
  }
}

void HubCalls::KeepAwake(bool awake) {
  if (!awake) {
    awake_.Stop();
    if (inhibit_) inhibit_->Release();
    return;
  }
  awake_.Start(kAwakeMs);
  if (!inhibit_)
    inhibit_ = std::make_unique<platform::ScreenSaverInhibitor>(QStringLiteral("Quorvane"));
  inhibit_->Inhibit(QStringLiteral("Voice call"));
}

void HubCalls::ReleaseAwakeUnlessCallsUp() {
  if (!prompts_.empty()) return;
  for (const auto& buddy : services_->buddies->GetList()) {
    if (buddy->GetCallState() != kCallNone) return;
  }
  KeepAwake(false);
}

void HubCalls::SetBuddyState(int32_t account_id, const buzz::Jid& peer, CallState state) {
  CBuddy* buddy = BuddyOf(account_id, peer);
  if (!buddy) return;
  buddy->SetCallState(state);
  Refresh(buddy);
}

void HubCalls::Refresh(CBuddy* buddy) {
  HubMainWindow* window = services_->main_window;
  if (!window) return;
  if (HubBuddyListView* view = window->GetBuddyListView()) view->UpdateBuddyRow(buddy, true);
  window->UpdateChatTab(buddy);
}
