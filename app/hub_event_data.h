// What carries a hub event across threads: the event id, a record owned by
// the event (an event that is never handled still frees it), and the typed
// ids that tie each event number to its record type so that a mismatched
// record does not compile.
#ifndef QUORVANE_APP_HUB_EVENT_DATA_H_
#define QUORVANE_APP_HUB_EVENT_DATA_H_

#include <concepts>
#include <cstdint>
#include <memory>
#include <type_traits>
#include <utility>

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

// The record of an event that carries nothing.
struct NoRecord {};

// An event id together with the record type it carries. Converts to its
// number, so ids still serve as window-message numbers and case labels.
template <uint32_t Id, class Record>
struct HubEventKind {
  using RecordType = Record;
  static constexpr uint32_t kId = Id;
  constexpr operator uint32_t() const { return Id; }
};

template <uint32_t Id, class Record, class Value>
requires std::same_as<std::remove_cvref_t<Value>, Record> HubEvent
MakeHubEvent(HubEventKind<Id, Record>, Value&& value) {
  return HubEvent{Id, std::make_unique<HubEventData<Record>>(std::forward<Value>(value))};
}

template <uint32_t Id>
HubEvent MakeHubEvent(HubEventKind<Id, NoRecord>) {
  return HubEvent{Id, nullptr};
}

// Receives events from any thread; the hub hands them to its UI thread.
class HubEventSink {
 public:
  virtual ~HubEventSink() = default;
  virtual void PostHubEvent(HubEvent event) = 0;
};

#endif  // QUORVANE_APP_HUB_EVENT_DATA_H_
