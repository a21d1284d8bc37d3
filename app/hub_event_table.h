// The hub's event table: one row per event id, naming the handler that takes
// the id's record. A row is made by HubEventRoute<id, handler>(), which checks
// at compile time that the handler takes exactly the record the id carries:
//   void (Hub::*)()                              for an id without a record,
//   void (Hub::*)(const Record&)                 for any other,
//   void (Hub::*)(Account&, const Record&)       for a record with an
//                                                account_id: the row looks the
//                                                account up and drops the event
//                                                when it has gone.
// HubEventPartRoute<id, &Hub::part_, handler>() hands the record to one of the
// hub's owned collaborators instead: the handler is then the part's member.
#ifndef QUORVANE_APP_HUB_EVENT_TABLE_H_
#define QUORVANE_APP_HUB_EVENT_TABLE_H_

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <type_traits>

#include "app/hub_event_data.h"

// Whether an event may run before the main window exists and after it has
// gone (when no account runs and what is still posted is only freed).
enum class HubEventScope { kAlways, kWithMainWindow };

template <class Hub>
struct HubEventRow {
  uint32_t id = 0;
  HubEventScope scope = HubEventScope::kWithMainWindow;
  void (*handle)(Hub& hub, const HubEvent& event) = nullptr;
};

namespace hub_event_table_internal {

template <class Record>
concept NamesAccount = requires(const Record& record) {
  record.account_id;
};

template <auto Kind, auto Handler, class Hub, class Target>
void Deliver(Hub& hub, Target& target, const HubEvent& event) {
  using Record = typename std::remove_cvref_t<decltype(Kind)>::RecordType;
  using HandlerType = decltype(Handler);
  if constexpr (std::is_same_v<Record, NoRecord>) {
    static_assert(std::is_invocable_v<HandlerType, Target&>,
                  "an event without a record needs a handler without arguments");
    std::invoke(Handler, target);
  } else {
    const Record* record = event.Get<Record>();
    if (!record) return;
    if constexpr (std::is_invocable_v<HandlerType, Target&, const Record&>) {
      std::invoke(Handler, target, *record);
    } else {
      static_assert(NamesAccount<Record>, "the handler does not take the event's record");
      auto* account = hub.FindAccountById(record->account_id);
      static_assert(std::is_invocable_v<HandlerType, Target&, decltype(*account), const Record&>,
                    "the handler does not take the event's account and record");
      if (!account) return;
      std::invoke(Handler, target, *account, *record);
    }
  }
}

template <auto Kind, auto Handler, class Hub>
void Dispatch(Hub& hub, const HubEvent& event) {
  Deliver<Kind, Handler>(hub, hub, event);
}

template <auto Kind, auto Part, auto Handler, class Hub>
void DispatchToPart(Hub& hub, const HubEvent& event) {
  Deliver<Kind, Handler>(hub, hub.*Part, event);
}

}  // namespace hub_event_table_internal

template <auto Kind, auto Handler, class Hub>
constexpr HubEventRow<Hub> HubEventRoute(HubEventScope scope = HubEventScope::kWithMainWindow) {
  return HubEventRow<Hub>{static_cast<uint32_t>(Kind), scope,
                          &hub_event_table_internal::Dispatch<Kind, Handler, Hub>};
}

template <auto Kind, auto Part, auto Handler, class Hub>
constexpr HubEventRow<Hub> HubEventPartRoute(HubEventScope scope = HubEventScope::kWithMainWindow) {
  return HubEventRow<Hub>{static_cast<uint32_t>(Kind), scope,
                          &hub_event_table_internal::DispatchToPart<Kind, Part, Handler, Hub>};
}

// False when two rows share an id (checked with static_assert on the table).
template <class Hub, size_t N>
constexpr bool HubEventIdsAreUnique(const HubEventRow<Hub> (&rows)[N]) {
  for (size_t i = 0; i < N; ++i) {
    for (size_t j = i + 1; j < N; ++j) {
      if (rows[i].id == rows[j].id) return false;
    }
  }
  return true;
}

// The row of |id|, or null for an id nobody handles.
template <class Hub>
const HubEventRow<Hub>* FindHubEventRow(std::span<const HubEventRow<Hub>> rows, uint32_t id) {
  for (const HubEventRow<Hub>& row : rows) {
    if (row.id == id) return &row;
  }
  return nullptr;
}

#endif  // QUORVANE_APP_HUB_EVENT_TABLE_H_
