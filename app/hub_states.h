// The states the hub and the windows branch on, named. The numbers are the
// ones the accounts report and the windows store, and stay as they are.
#ifndef QUORVANE_APP_HUB_STATES_H_
#define QUORVANE_APP_HUB_STATES_H_

#include <cstdint>

// An account's connection, as its engine reports it.
enum AccountState : int32_t {
  kAccountIdle = 0,  // never started, or stopped after a close
  kAccountConnecting = 1,
  kAccountLoggingIn = 2,
  kAccountSignedIn = 3,
  kAccountClosed = 4,  // closed, not yet stopped
};

// Idle or closed: a login may start it.
constexpr bool IsSignedOut(AccountState state) {
  return state == kAccountIdle || state == kAccountClosed;
}

// A buddy's call as the hub and the windows record it.
enum CallState : int32_t {
  kCallNone = 0,
  kCallCalling = 1,
  kCallActive = 2,
  kCallHeld = 3,
  kCallMuted = 4,
};

// How a question the hub asks (an incoming call, a file offer) ended.
enum HubDialogEnd : int32_t {
  kDialogOk = 1,
  kDialogCancel = 2,
  // The hub ended it: what it asked about went away.
  kDialogEndedByHub = 3,
};

#endif  // QUORVANE_APP_HUB_STATES_H_
