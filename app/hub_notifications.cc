/*
 * Keeps at most one notification entry per informer and mirrors each in the buddy list and the
 * chat page. Adding either refreshes the informer's entry or makes a new one, then sets its
 * display timer and shows its rows. An entry leaves by its timer, by being activated or by a
 * direct removal, all through Remove, which takes the rows down before letting go of it. The main
 * window may be missing; the entries are then kept without rows.
 */
#include "app/hub_notifications.h"

#include <algorithm>
#include <vector>

#include "app/buddy.h"
#include "app/hub_services.h"
#include "app/hub_timer.h"
#include "app/hub_windows.h"
#include "app/notification_info.h"

HubNotifications::HubNotifications(const HubServices* services, HubTimerHost* timers)
    : services_(services), timers_(timers) {}

HubNotifications::~HubNotifications() { Clear(); }

// Frees the entries without touching rows or timers, unlike Remove; pointers that Find or Add
// handed out are invalid afterwards.
void HubNotifications::Clear() {
  entries_.clear();
  last_removed_.reset();
}

NotificationInfoStruct* HubNotifications::Find(NotificationInformer* informer) {
  for (const auto& entry : entries_) {
    if (entry->informer == informer) return entry.get();
  }
  return nullptr;
}

NotificationInfoStruct* HubNotifications::Add(NotificationInformer* informer, int32_t type) {
  return AddShown(informer, type, false);
}

NotificationInfoStruct* HubNotifications::AddUntilSeen(NotificationInformer* informer) {
  return AddShown(informer, NotificationInfoStruct::kPersistent, true);
}

// Returns the entry only when it was newly made; null means that an existing one was refreshed.
NotificationInfoStruct* HubNotifications::AddShown(NotificationInformer* informer, int32_t type,
                                                   bool even_in_view) {
  NotificationInfoStruct* entry = Find(informer);
  NotificationInfoStruct* created = nullptr;
  if (entry) {
    entry->Refresh(type);
  } else {
    auto made = std::make_unique<NotificationInfoStruct>(type, informer);
    made->id = NotificationInfoStruct::TakeId(&counter_);
    created = entry = made.get();
    entries_.push_back(std::move(made));
  }
  if (entry->type == NotificationInfoStruct::kTransient) {
    timers_->SetTimer(entry->GetDisplayTimerId(), static_cast<uint32_t>(entry->display_time));
  } else {
    // An entry that was transient before the refresh may still have its timer running, which would
    // remove it.
    timers_->KillTimer(entry->GetDisplayTimerId());
  }
  ShowRow(entry, false, even_in_view);
  return created;
}

// The pointer is only compared until it is found, so an unknown one does no harm. The removed
// entry moves to last_removed_ and stays valid until the next removal replaces it.
void HubNotifications::Remove(NotificationInfoStruct* entry) {
  auto it = std::find_if(entries_.begin(), entries_.end(),
                         [entry](const auto& held) { return held.get() == entry; });
  if (it == entries_.end()) return;
  timers_->KillTimer(entry->GetDisplayTimerId());
  ShowRow(entry, true);
  last_removed_ = std::move(*it);
  entries_.erase(it);
}

void HubNotifications::OnDisplayTimer(uint32_t timer_id) {
  timers_->KillTimer(timer_id);
  // Ids repeat after 200 entries: every entry with this one goes.
  std::vector<NotificationInfoStruct*> expired;
  // Collected first, because Remove erases from entries_ and would break this loop.
  for (const auto& entry : entries_) {
    if (entry->GetDisplayTimerId() == timer_id) expired.push_back(entry.get());
  }
  for (NotificationInfoStruct* entry : expired) Remove(entry);
}

void HubNotifications::ShowRow(NotificationInfoStruct* entry, bool remove, bool even_in_view) {
  HubMainWindow* main_window = services_->main_window;
  if (!main_window) return;
  HubBuddyListView* view = main_window->GetBuddyListView();
  if (remove) {
    if (view) {
      view->UpdateTodayUnreadCount(entry, true);
      view->UpdateNotificationRow(entry, true);
    }
    // Whatever the chat page shows now, it lets go of the entry.
    main_window->UpdateChatNotificationRow(entry, true);
    return;
  }
  CBuddy* chat_buddy = main_window->GetChatPageBuddy();
  // Stays true while the chat page is hidden: the buddy list then gets the row, but the page still
  // does not list its own buddy.
  const bool shown_by_chat = chat_buddy && static_cast<NotificationInformer*>(chat_buddy) == entry->informer;
  // The informer whose chat the user has in view is listed nowhere, unless
  // its news may have come while nobody looked.
  if (view && (even_in_view || !(shown_by_chat && main_window->IsChatPageVisible()))) {
    view->UpdateTodayUnreadCount(entry, false);
    view->UpdateNotificationRow(entry, false);
  }
  // The chat page (when there is one) lists the others.
  if (!shown_by_chat) main_window->UpdateChatNotificationRow(entry, false);
}

// The entry goes even when its informer is no buddy; only the opening of a chat is skipped.
void HubNotifications::OnBuddyNotificationActivated(NotificationInfoStruct* entry) {
  auto* buddy = dynamic_cast<CBuddy*>(entry->informer);
  Remove(entry);
  HubMainWindow* main_window = services_->main_window;
  if (!buddy || !main_window) return;
  if (HubBuddyListView* view = main_window->GetBuddyListView()) view->OpenChat(buddy);
}
