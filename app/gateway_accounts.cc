/*
 * Keeps one stored account per legacy network and makes the contact list and the gateway's
 * registration follow it. Load and Save carry the records between the registry and memory and pass
 * a stored gateway address on to the shared JID table. Registration events are matched to a record
 * by the gateway's domain, and the record decides whether to register, announce presence,
 * unregister or drop the contacts. Retries are left to GatewayLogins, whose timers are started and
 * cancelled from here.
 */
#include "app/gateway_accounts.h"

#include "app/buddy.h"
#include "app/buddy_collection.h"
#include "app/gateway_jids.h"
#include "app/gateway_logins.h"
#include "app/hub_services.h"
#include "app/hub_windows.h"
#include "app/jabber.h"
#include "app/registry_settings.h"
#include "app/text_conversion.h"

// Records are appended in network order, so a record's position is its network number, which Get
// relies on. Reloading destroys the old records, and pointers obtained from Get go with them.
void GatewayAccounts::Load() {
  accounts_.clear();
  for (int32_t network = 0; network < kNetworkCount; ++network) {
    auto record = std::make_unique<LegacyAccountInfoStrt>();
    record->index = network;
    services_->registry->LoadLegacyAccount(record.get());
    if (!record->transport.isEmpty()) {
      SetGatewayJid(network, buzz::Jid(CStringToUtf8(record->transport)));
    } else {
      record->transport = QString::fromStdString(DefaultGatewayJidText(network));
    }
    accounts_.push_back(std::move(record));
  }
}

void GatewayAccounts::Save() {
  for (int32_t network = 0; network < kNetworkCount; ++network) {
    LegacyAccountInfoStrt* record = Get(network);
    if (!record) continue;
    // Written before the default address is filled in below, so an empty address is handed to the
    // registry as empty and not as the default text.
    services_->registry->SaveLegacyAccount(*record);
    if (record->transport.isEmpty()) {
      record->transport = QString::fromStdString(DefaultGatewayJidText(network));
    } else {
      SetGatewayJid(network, buzz::Jid(CStringToUtf8(record->transport)));
    }
  }
}

LegacyAccountInfoStrt* GatewayAccounts::Get(int32_t network) {
  if (network < 0 || static_cast<size_t>(network) >= accounts_.size()) return nullptr;
  return accounts_[static_cast<size_t>(network)].get();
}

int32_t GatewayAccounts::CountOnline() const {
  int32_t online = 0;
  for (int32_t network = 0; network < kNetworkCount; ++network) {
    CBuddy* gateway = services_->buddies->FindByJid(GetGatewayJid(network));
    if (gateway && gateway->GetFirstStatus().available) ++online;
  }
  return online;
}

void GatewayAccounts::CloseChats(const buzz::Jid& gateway) {
  CBuddy* current = host_->GetCurrentChatBuddy();
  // A chat buddy whose id the collection no longer finds closes nothing.
  if (current && services_->buddies->FindById(current->GetId()) &&
      current->GetCurrentJid().domain() == gateway.domain()) {
    host_->CloseChatTabs();
  }
}

void GatewayAccounts::HandleRegistrationInfo(CJabber& account,
                                             const GatewayRegistrationEvent& info) {
  const int32_t network = GetGatewayNetwork(info.gateway);
  LegacyAccountInfoStrt* legacy = Get(network);
  if (!legacy) return;
  // An empty user name means the gateway holds no registration. A stored account that is switched
  // off then matches neither branch, and its contacts stay.
  if (info.user.empty()) {
    if (!legacy->user.isEmpty() && !legacy->disable) {
      // Registering now makes a pending retry needless; left running, its timer would register a
      // second time.
      logins_->CancelRegistrationRetry(network);
      account.RegisterWithGateway(info.gateway, CStringToUtf8(legacy->user),
                                   CStringToUtf8(legacy->pass));
    } else if (legacy->user.isEmpty()) {
      CloseChats(info.gateway);
      RemoveContacts(info.gateway, &account);
    }
    return;
  }
  // Case is ignored: a stored "Bob" matches a registered "bob". With no stored user the names
  // differ, so the registration is removed.
  if (Utf8ToCString(info.user).compare(legacy->user, Qt::CaseInsensitive) == 0 &&
      !legacy->disable) {
    account.ResendPresence(info.gateway);
  } else {
    account.RemoveGatewayRegistration(info.gateway);
  }
}

void GatewayAccounts::HandleUnregistered(CJabber& account, const JidEvent& unregistered) {
  const buzz::Jid& gateway = unregistered.jid;
  // Must come before RemoveContacts: CloseChats looks the current buddy up in the collection, and
  // finds nothing once its entry is gone.
  CloseChats(gateway);
  RemoveContacts(gateway, &account);
  logins_->RetryRegistrationLater(GetGatewayNetwork(gateway));
}

void GatewayAccounts::RemoveContacts(const buzz::Jid& gateway, CJabber* account) {
  if (!services_->main_window) return;
  CBuddyCollection* buddies = services_->buddies;
  // Ids are gathered first because CloseSession takes entries out of the collection, which would
  // upset a running iteration. Each id is looked up again before use, in case its buddy has gone
  // meanwhile.
  std::vector<int32_t> doomed;
  const auto& list = buddies->GetList();
  for (auto it = list.rbegin(); it != list.rend(); ++it) {
    if ((*it)->GetCurrentJid().domain() == gateway.domain()) doomed.push_back((*it)->GetId());
  }
  for (int32_t id : doomed) {
    CBuddy* buddy = buddies->FindById(id);
    if (!buddy) continue;
    // The roster removal needs the buddy's JID, so it precedes CloseSession, which drops the
    // buddy's entry.
    if (account) account->RemoveBuddy(buddy->GetCurrentJid());
    host_->CloseSession(buddy);
  }
}
