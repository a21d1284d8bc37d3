// Lookups by JID and id go through indexes (a roster may hold thousands of
// contacts, and every presence and drawn row looks one up); they keep the
// order the hub relies on: lookups from the oldest entry, removals and
// session lists from the newest.
#include "app/buddy_collection.h"

#include <algorithm>
#include <utility>

#include "app/buddy.h"
#include "app/buddy_account.h"
#include "app/buddy_collection_hub.h"
#include "app/registry_settings.h"
#include "app/text_conversion.h"

CBuddyCollection::CBuddyCollection(BuddyCollectionHub* hub) : hub_(hub) {}

CBuddyCollection::~CBuddyCollection() { DeleteAll(); }

std::string CBuddyCollection::BareKey(const buzz::Jid& jid) {
  // "@" cannot be part of a node, so distinct bare JIDs get distinct keys.
  return jid.node() + '@' + jid.domain();
}

const std::vector<CBuddy*>* CBuddyCollection::EntriesOf(const buzz::Jid& jid) const {
  auto found = by_bare_.find(BareKey(jid));
  return found == by_bare_.end() ? nullptr : &found->second;
}

CBuddy* CBuddyCollection::AddBuddy(std::unique_ptr<CBuddy> buddy) {
  if (!buddy) return nullptr;
  const std::string key = BareKey(buddy->GetCurrentJid());
  std::vector<CBuddy*>& same_jid = by_bare_[key];
  for (CBuddy* entry : same_jid) {
    if (entry->GetAccount() == buddy->GetAccount()) return entry;
  }
  CBuddy* held = buddy.get();
  buddies_.push_back(std::move(buddy));
  same_jid.push_back(held);
  by_id_[held->GetId()] = held;
  return held;
}

CBuddy* CBuddyCollection::FindByJid(const buzz::Jid& jid) const {
  const std::vector<CBuddy*>* entries = EntriesOf(jid);
  return entries && !entries->empty() ? entries->front() : nullptr;
}

CBuddy* CBuddyCollection::FindOfAccount(const BuddyAccount* account, const buzz::Jid& jid) const {
  const std::vector<CBuddy*>* entries = EntriesOf(jid);
  if (!entries) return nullptr;
  for (CBuddy* entry : *entries) {
    if (entry->GetAccount() == account) return entry;
  }
  return nullptr;
}

CBuddy* CBuddyCollection::FindById(int32_t id) const {
  auto found = by_id_.find(id);
  return found == by_id_.end() ? nullptr : found->second;
}

CBuddy* CBuddyCollection::FindByParticipant(const buzz::Jid& jid) const {
  const std::vector<CBuddy*>* entries = EntriesOf(jid);
  if (!entries) return nullptr;
  for (CBuddy* entry : *entries) {
    for (const buzz::Status& presence : entry->GetPresences()) {
      if (presence.jid.resource() == jid.resource()) return entry;
    }
  }
  return nullptr;
}

CBuddy* CBuddyCollection::UpdatePresence(const buzz::Status& status, BuddyAccount* account) {
  CBuddy* buddy = nullptr;
  if (const std::vector<CBuddy*>* entries = EntriesOf(status.jid)) {
    for (CBuddy* entry : *entries) {
      if (entry->GetAccount() == account) {
        buddy = entry;
        break;
      }
    }
  }
  if (!buddy) return nullptr;
  // A room reports every participant's change; a buddy only a change of
  // what its list row shows.
  if (!buddy->UpdatePresence(status) && !buddy->IsChatRoom()) return nullptr;
  if (status.nickname.empty() || buddy->IsGatewayContact() || buddy->IsChatRoom()) return buddy;

  QString local_name;
  const QString user = account ? Utf8ToCString(account->GetUserName()) : QString();
  hub_->GetRegistrySettings()->GetBuddyRename(user, buddy->GetCurrentJid().ToBare(), &local_name);
  if (local_name.isEmpty()) buddy->SetName(Utf8ToCString(status.nickname));
  return buddy;
}

void CBuddyCollection::ClearAllPresences(bool keep_calls) {
  for (const auto& entry : buddies_) {
    entry->ClearPresences();
    if (!keep_calls) entry->SetCallState(CBuddy::kCallNone);
  }
}

int64_t CBuddyCollection::IndexOf(const CBuddy* buddy) const {
  for (size_t i = 0; i < buddies_.size(); ++i) {
    if (buddies_[i].get() == buddy) return static_cast<int64_t>(i);
  }
  return -1;
}

std::unique_ptr<CBuddy> CBuddyCollection::TakeAt(size_t index) {
  std::unique_ptr<CBuddy> taken = std::move(buddies_[index]);
  buddies_.erase(buddies_.begin() + static_cast<std::ptrdiff_t>(index));
  by_id_.erase(taken->GetId());
  auto same_jid = by_bare_.find(BareKey(taken->GetCurrentJid()));
  if (same_jid != by_bare_.end()) {
    std::vector<CBuddy*>& entries = same_jid->second;
    entries.erase(std::find(entries.begin(), entries.end(), taken.get()));
    if (entries.empty()) by_bare_.erase(same_jid);
  }
  return taken;
}

void CBuddyCollection::DeleteAt(size_t index) {
  // Out of the list and the indexes before it dies: nothing its destructor
  // reaches can find a half-destroyed entry.
  std::unique_ptr<CBuddy> doomed = TakeAt(index);
  doomed.reset();
}

void CBuddyCollection::RemoveBuddy(CBuddy*& buddy) {
  const int64_t index = IndexOf(buddy);
  if (index < 0) return;
  DeleteAt(static_cast<size_t>(index));
  buddy = nullptr;
}

void CBuddyCollection::RemoveAccountBuddies(BuddyAccount* account) {
  for (size_t i = buddies_.size(); i-- > 0;) {
    if (buddies_[i]->GetAccount() == account) DeleteAt(i);
  }
}

void CBuddyCollection::DeleteAll() {
  while (!buddies_.empty()) DeleteAt(0);
}

void CBuddyCollection::RemoveAllRooms() {
  hub_->CloseChatTabs();
  for (size_t i = buddies_.size(); i-- > 0;) {
    if (!buddies_[i]->IsChatRoom()) continue;
    std::unique_ptr<CBuddy> room = TakeAt(i);
    hub_->RemoveNotification(room.get());
  }
}

int32_t CBuddyCollection::CountChatRooms() const {
  int32_t count = 0;
  for (const auto& entry : buddies_) {
    if (entry->IsChatRoom()) ++count;
  }
  return count;
}

void CBuddyCollection::GetActiveSessions(std::vector<CBuddy*>* sessions) const {
  sessions->clear();
  for (auto it = buddies_.rbegin(); it != buddies_.rend(); ++it) {
    if (!(*it)->GetHistory().empty()) sessions->push_back(it->get());
  }
}

CBuddy* CBuddyCollection::FindOtherActiveSession(const CBuddy* buddy) const {
  for (auto it = buddies_.rbegin(); it != buddies_.rend(); ++it) {
    if (it->get() != buddy && !(*it)->GetHistory().empty()) return it->get();
  }
  return nullptr;
}

void CBuddyCollection::RelayoutAll() {
  for (auto it = buddies_.rbegin(); it != buddies_.rend(); ++it) {
    if (!(*it)->GetHistory().empty()) (*it)->RelayoutMessages();
  }
}

void CBuddyCollection::ResetBotSessions() {
  for (const auto& entry : buddies_) {
    if (!entry->HasSharedFolder()) entry->ResetBotSession();
  }
}

namespace {

// The rooms of |list| as they stand now: the hub may add entries while it
// joins, and the walk must not see them.
std::vector<CBuddy*> RoomsOf(const CBuddyCollection::List& list) {
  std::vector<CBuddy*> rooms;
  for (const auto& entry : list) {
    if (entry->IsChatRoom()) rooms.push_back(entry.get());
  }
  return rooms;
}

}  // namespace

void CBuddyCollection::RejoinAllRooms() {
  for (CBuddy* room : RoomsOf(buddies_)) {
    if (IndexOf(room) < 0) continue;
    const QString nickname = Utf8ToCString(hub_->GetAccountNickname(room->GetAccount()));
    hub_->CreateOrJoinRoom(Utf8ToCString(room->GetCurrentJid().ToBare().ToString()), nickname,
                           true);
  }
}

void CBuddyCollection::JoinChatRoom(const QString& room, const QString& nickname,
                                    const QString& previous_nickname) {
  hub_->CreateOrJoinRoom(room, nickname, false);
  // Without a previous nickname there is nothing to leave: an empty one
  // would address the rooms themselves.
  if (nickname == previous_nickname || previous_nickname.isEmpty()) return;
  const std::string previous = CStringToUtf8(previous_nickname);
  for (CBuddy* entry : RoomsOf(buddies_)) {
    const buzz::Jid occupant(entry->GetCurrentJid().ToBare().ToString() + "/" + previous);
    hub_->LeaveChatRoom(entry->GetAccount(), occupant);
  }
}
