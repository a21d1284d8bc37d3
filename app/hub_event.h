// The path by which network threads reach the hub on the UI thread: an event
// is a window-message number with the data it carries, and the event owns
// that data, so an event that is never handled still frees it. Events name
// an account by its id, never by pointer: the account may be gone by the
// time the UI thread handles them.
#ifndef QUORVANE_APP_HUB_EVENT_H_
#define QUORVANE_APP_HUB_EVENT_H_

#include <cstdint>
#include <memory>
#include <optional>
#include <utility>

#include "net/xmpp/jid.h"

// The hub's window-message numbers are WM_USER-based.
inline constexpr uint32_t kWmUser = 1024;

// What an account posts to the hub itself, without a hub slot in between.
enum AccountHubMessage : uint32_t {
  kMsgIncomingCall = kWmUser + 207,
  kMsgCallFocus = kWmUser + 210,
  kMsgCallEnded = kWmUser + 211,
  kMsgCallPeerHungUp = kWmUser + 212,
  kMsgCallPlaced = kWmUser + 216,
  kMsgCallAccepted = kWmUser + 217,
  kMsgCallAnswered = kWmUser + 218,
};

class HubEventPayload {
 public:
  virtual ~HubEventPayload() = default;
};

template <class T>
class HubEventData : public HubEventPayload {
 public:
  explicit HubEventData(T value) : value_(std::move(value)) {}
  const T& value() const { return value_; }

 private:
  T value_;
};

struct HubEvent {
  uint32_t message = 0;
  std::unique_ptr<HubEventPayload> payload;

  // The payload as a T, or null when it is something else (or none).
  template <class T>
  const T* Get() const {
    auto* data = dynamic_cast<const HubEventData<T>*>(payload.get());
    return data ? &data->value() : nullptr;
  }
};

template <class T>
HubEvent MakeHubEvent(uint32_t message, T value) {
  return HubEvent{message, std::make_unique<HubEventData<T>>(std::move(value))};
}

// The state of a call with |peer| changed on the account |account_id|.
struct CallStateEvent {
  int32_t account_id = 0;
  buzz::Jid peer;
};

// The call in focus moved; either side may be no call at all.
struct CallFocusEvent {
  std::optional<buzz::Jid> previous;
  std::optional<buzz::Jid> current;
};

// Receives events from any thread; the hub hands them to its UI thread.
class HubEventSink {
 public:
  virtual ~HubEventSink() = default;
  virtual void PostHubEvent(HubEvent event) = 0;
};

#endif  // QUORVANE_APP_HUB_EVENT_H_
