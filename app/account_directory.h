// The hub's accounts as the windows and collaborators see them: the list in
// its order, the first account (the one the user's own status belongs to),
// and a look-up by id or by buddy. Adding or removing one goes through the
// hub, which wires and stops its threads. UI thread.
#ifndef QUORVANE_APP_ACCOUNT_DIRECTORY_H_
#define QUORVANE_APP_ACCOUNT_DIRECTORY_H_

#include <cstdint>
#include <memory>
#include <vector>

class CBuddy;
class CJabber;

namespace buzz {
class XmppClientSettings;
}

class AccountDirectory {
 public:
  using AccountList = std::vector<std::unique_ptr<CJabber>>;
  using SettingsList = std::vector<std::unique_ptr<buzz::XmppClientSettings>>;

  virtual ~AccountDirectory() = default;

  virtual const AccountList& GetAccounts() const = 0;
  // Null when there is no account.
  virtual CJabber* GetFirstAccount() const = 0;
  virtual CJabber* FindAccountById(int32_t account_id) const = 0;
  // The account a buddy belongs to; null when it is none of the hub's.
  virtual CJabber* GetAccountOf(const CBuddy* buddy) const = 0;

  // The stored account records, one per account, in the same order.
  virtual SettingsList& GetSettingsList() = 0;
  // Appends |settings| to the records and adds its account, not logged in
  // (what the account dialog does on OK for a new account).
  virtual void AppendAccount(std::unique_ptr<buzz::XmppClientSettings> settings) = 0;
  // Writes the records to the registry, passwords protected.
  virtual void SaveAccounts() = 0;
};

#endif  // QUORVANE_APP_ACCOUNT_DIRECTORY_H_
