// The user's accounts on the legacy networks' gateways (MSN, AIM, ICQ,
// Yahoo!) and what the hub does with a gateway's registration: a gateway
// without one is registered with the stored account, or its contacts go
// when no account is stored; a registration under another user name, or
// one the user switched off, is removed; a gateway that dropped it takes
// its contacts along and is registered again later.
#ifndef QUORVANE_APP_GATEWAY_ACCOUNTS_H_
#define QUORVANE_APP_GATEWAY_ACCOUNTS_H_

#include <cstdint>
#include <memory>
#include <vector>

#include "app/hub_event.h"
#include "app/hub_records.h"

class CBuddy;
class CJabber;
class GatewayLogins;
struct HubServices;

namespace buzz {
class Jid;
}

class GatewayAccounts {
 public:
  // What the gateway accounts ask of the hub, UI thread.
  class Host {
   public:
    virtual ~Host() = default;
    virtual CBuddy* GetCurrentChatBuddy() const = 0;
    virtual void CloseChatTabs() = 0;
    // Removes the buddy's row, notification entry and collection entry.
    virtual void CloseSession(CBuddy* buddy) = 0;
  };

  // |services| outlives the accounts.
  GatewayAccounts(Host* host, const HubServices* services, GatewayLogins* logins)
      : host_(host), services_(services), logins_(logins) {}

  // Reads the four records; a stored gateway address replaces the default.
  void Load();
  void Save();
  // Null when |network| is out of range.
  LegacyAccountInfoStrt* Get(int32_t network);
  void Clear() { accounts_.clear(); }
  // How many gateways' own contacts are available.
  int32_t CountOnline() const;

  void HandleRegistrationInfo(CJabber& account, const GatewayRegistrationEvent& info);
  void HandleUnregistered(CJabber& account, const JidEvent& unregistered);
  // Removes every contact of |account| on |gateway|'s domain, from the
  // roster too (|account| null: from the list only).
  void RemoveContacts(const buzz::Jid& gateway, CJabber* account);

 private:
  // Closes every chat tab when one shows a contact of |gateway|'s domain.
  void CloseChats(const buzz::Jid& gateway);

  Host* host_;
  const HubServices* services_;
  GatewayLogins* logins_;
  std::vector<std::unique_ptr<LegacyAccountInfoStrt>> accounts_;
};

#endif  // QUORVANE_APP_GATEWAY_ACCOUNTS_H_
