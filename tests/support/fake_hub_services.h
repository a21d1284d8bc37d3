// The hub's services for tests of one collaborator: an account directory
// that finds the one account the test names (or none), preferences at
// their defaults, and the collection, windows and registry the test hands
// in. Header-only.
#ifndef QUORVANE_TESTS_SUPPORT_FAKE_HUB_SERVICES_H_
#define QUORVANE_TESTS_SUPPORT_FAKE_HUB_SERVICES_H_

#include <memory>
#include <utility>

#include "app/account_directory.h"
#include "app/hub_preferences.h"
#include "app/hub_services.h"
#include "app/jabber.h"
#include "net/xmpp/xmpp_client_settings.h"

namespace testing_support {

class FakeAccountDirectory : public AccountDirectory {
 public:
  const AccountList& GetAccounts() const override { return no_accounts_; }
  CJabber* GetFirstAccount() const override { return account; }
  CJabber* FindAccountById(int32_t) const override { return account; }
  CJabber* GetAccountOf(const CBuddy*) const override { return account; }
  SettingsList& GetSettingsList() override { return settings; }
  void AppendAccount(std::unique_ptr<buzz::XmppClientSettings> record) override {
    settings.push_back(std::move(record));
  }
  void SaveAccounts() override {}

  // What every look-up finds; null: the account is gone.
  CJabber* account = nullptr;
  SettingsList settings;

 private:
  AccountList no_accounts_;
};

struct FakeHubServices {
  FakeHubServices(CBuddyCollection* buddies, HubWindowFactory* windows) {
    services.preferences = &preferences;
    services.accounts = &accounts;
    services.buddies = buddies;
    services.windows = windows;
  }
  FakeHubServices(const FakeHubServices&) = delete;
  FakeHubServices& operator=(const FakeHubServices&) = delete;

  FakeAccountDirectory accounts;
  HubPreferences preferences{nullptr};
  HubServices services;
};

}  // namespace testing_support

#endif  // QUORVANE_TESTS_SUPPORT_FAKE_HUB_SERVICES_H_
