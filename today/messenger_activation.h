// What a tap on the status item does: bring the running messenger to the
// front through its single-instance socket, or start it from the path it
// recorded in the registry. A messenger this item started and that has not
// ended is never started again; it is handed the tap instead once it listens.
#ifndef QUORVANE_TODAY_MESSENGER_ACTIVATION_H_
#define QUORVANE_TODAY_MESSENGER_ACTIVATION_H_

#include <sys/types.h>

#include <string>

// The messenger's executable as it recorded it at its last start; empty
// when the key or value is missing.
std::string GetMessengerInstallPath();

class MessengerActivation {
 public:
  enum class Result {
    kNothing,    // no recorded path: nothing to start
    kActivated,  // a running messenger took the hand-over
    kStarted,    // the messenger was started
    kFailed,     // not reached, not a program, or not startable
    // The settings folder is gone (a throwaway session's that has ended):
    // nothing is started, and nothing makes the folder again.
    kSettingsGone,
  };

  MessengerActivation() = default;
  // A started messenger keeps running; one that has ended is reaped.
  ~MessengerActivation();
  MessengerActivation(const MessengerActivation&) = delete;
  MessengerActivation& operator=(const MessengerActivation&) = delete;

  Result Activate();
  // Reaps the started messenger when it has ended; the item calls this on
  // its refresh queries so that no finished child lingers.
  void ReapStarted();

 private:
  pid_t started_ = -1;
};

#endif  // QUORVANE_TODAY_MESSENGER_ACTIVATION_H_
