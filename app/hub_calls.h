// The hub's side of voice calls: an incoming call becomes a question with the
// ring looping behind it (turned down unasked while calls are disabled); each
// call's state reaches its buddy's row and chat tab; the call on hold and the
// one in focus swap; and while a call is up the desktop is kept awake (the
// call's timer runs and the screen saver is inhibited over the session bus),
// however the call ends: hung up, turned down, refused or failed. A call
// that ends before anyone heard it leaves a line in the conversation that
// says how.
#ifndef QUORVANE_APP_HUB_CALLS_H_
#define QUORVANE_APP_HUB_CALLS_H_

#include <QString>

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <utility>

#include "app/hub_event.h"
#include "app/hub_states.h"
#include "app/hub_timer.h"

class CBuddy;
class CJabber;
class HubAlerts;
class HubQuestionDialog;
struct HubServices;

namespace buzz {
class Jid;
}

namespace platform {
class ScreenSaverInhibitor;
}

class HubCalls {
 public:
  static constexpr uint32_t kTimerAwake = 1239;
  static constexpr uint32_t kAwakeMs = 8000;

  // |services| outlives the calls.
  HubCalls(const HubServices* services, HubTimerHost* timers, HubAlerts* alerts);
  ~HubCalls();
  HubCalls(const HubCalls&) = delete;
  HubCalls& operator=(const HubCalls&) = delete;

  void HandleIncoming(CJabber& account, const CallStateEvent& call);
  void HandlePlaced(const CallStateEvent& call) {
    SetBuddyState(call.account_id, call.peer, kCallCalling);
  }
  void HandleActive(const CallStateEvent& call) {
    SetBuddyState(call.account_id, call.peer, kCallActive);
  }
  void HandleEnded(const CallStateEvent& call);
  void HandleFocus(const CallFocusEvent& focus);
  // The user hears of it at once, in the buddy's conversation and in a box;
  // a call without sound stays up until the user ends it.
  void HandleNotConnected(const CallTroubleEvent& trouble);
  void HandleWithoutSound(const CallTroubleEvent& trouble);
  // The text says why.
  void HandleLost(const CallTroubleEvent& trouble);
  // A call that ended unheard: the peer turned it down or did not answer
  // (told at once, as a failed one), the user turned it down (a line), or
  // it was missed (a line and the buddy's notification entry).
  void HandleEnd(const CallEndEvent& end);
  // The desktop does not suspend during a call on its own account; the timer
  // only keeps running while the call does.
  void OnAwakeTimer() { awake_.Start(kAwakeMs); }
  bool keeps_awake() const { return awake_.running(); }

 private:
  void KeepAwake(bool awake);
  // Lets the desktop idle again once no call is up: none asked, placed,
  // active or held.
  void ReleaseAwakeUnlessCallsUp();
  // The entry of |peer| on the account |account_id|, or null (the account
  // may be gone): the same buddy on two accounts is two entries, and a call
  // is only ever the one of its own account.
  CBuddy* BuddyOf(int32_t account_id, const buzz::Jid& peer) const;
  void SetBuddyState(int32_t account_id, const buzz::Jid& peer, CallState state);
  // The buddy's name as the windows show it, else the bare JID.
  QString NameOf(int32_t account_id, const buzz::Jid& peer) const;
  void Tell(int32_t account_id, const buzz::Jid& peer, const QString& text);
  QString EndText(CallEnd end, int32_t account_id, const buzz::Jid& peer) const;
  // A status line in the buddy's conversation.
  static void AddLine(CBuddy* buddy, const QString& text);
  // Redraws the buddy's row and its chat tab.
  void Refresh(CBuddy* buddy);

  const HubServices* services_;
  HubAlerts* alerts_;
  HubTimer awake_;
  std::unique_ptr<platform::ScreenSaverInhibitor> inhibit_;
  // The call questions running now, by account and caller: the same caller
  // may ring two accounts at once.
  using PromptKey = std::pair<int32_t, std::string>;
  std::map<PromptKey, HubQuestionDialog*> prompts_;
};

#endif  // QUORVANE_APP_HUB_CALLS_H_
