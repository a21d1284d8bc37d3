// The gateway accounts on their own: the four records load with the default
// gateway addresses, a stored address replaces the default, and removing a
// gateway's contacts takes exactly those on its domain (only while the main
// window exists).
#include "app/gateway_accounts.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "app/buddy.h"
#include "app/buddy_collection.h"
#include "app/buddy_collection_hub.h"
#include "app/gateway_jids.h"
#include "app/gateway_logins.h"
#include "app/registry_settings.h"
#include "tests/support/fake_buddy_hub.h"
#include "tests/support/fake_hub_services.h"
#include "tests/support/fake_hub_windows.h"
#include "tests/support/recording_timers.h"
#include "tests/support/temp_config_home.h"

namespace {

using testing_support::FakeBuddyAccount;
using testing_support::FakeBuddyHub;

using CollectionHub = testing_support::QuietCollectionHub;

// Closing a session here really removes the buddy, so the collection shrinks while RemoveContacts
// is still at work, and the tests can check both the calls and what is left.
class AccountsHost : public GatewayAccounts::Host {
 public:
  explicit AccountsHost(CBuddyCollection* buddies) : buddies_(buddies) {}
  CBuddy* GetCurrentChatBuddy() const override { return nullptr; }
  void CloseChatTabs() override { ++tab_closes; }
  void CloseSession(CBuddy* buddy) override {
    // The address is noted first because the collection owns the buddy, which must not be used
    // after its removal.
    closed.push_back(buddy->GetJid().ToString());
    buddies_->RemoveBuddy(buddy);
  }

  int tab_closes = 0;
  std::vector<std::string> closed;

 private:
  CBuddyCollection* buddies_;
};

class GatewayAccountsTest : public ::testing::Test {
 protected:
  // The gateway addresses are shared by the whole process, not held by the fixture. Resetting them
  // before and after each test keeps an address stored by one from changing the defaults another
  // expects.
  GatewayAccountsTest() { ResetGatewayJids(); }
  ~GatewayAccountsTest() override { ResetGatewayJids(); }

  void AddContact(const std::string& jid) {
    buddies_.AddBuddy(std::make_unique<CBuddy>(&buddy_hub_, buzz::Jid(jid), "", &alice_));
  }

  // Later members are built from earlier ones: the host from the collection, and the accounts from
  // the host, services and logins. Reordering them would hand out pointers to objects that are not
  // constructed yet.
  testing_support::TempConfigHome home_;
  FakeBuddyHub buddy_hub_;
  FakeBuddyAccount alice_{"alice"};
  CollectionHub collection_hub_;
  CBuddyCollection buddies_{&collection_hub_};
  AccountsHost host_{&buddies_};
  CRegistrySettings registry_;
  testing_support::FakeHubServices hub_{&buddies_, nullptr};
  testing_support::RecordingTimers timers_;
  GatewayLogins logins_{nullptr, &timers_, [] { return time_t{0}; }};
  GatewayAccounts accounts_{&host_, &hub_.services, &logins_};

  // The accounts already hold a pointer to these services, so the registry has to be filled in
  // before a test calls Load or Save.
  void SetUp() override { hub_.services.registry = &registry_; }
};

TEST_F(GatewayAccountsTest, RecordsLoadWithDefaultAddressesAndAStoredAddressReplacesTheDefault) {
  accounts_.Load();
  for (int32_t network = 0; network < kNetworkCount; ++network) {
    ASSERT_NE(accounts_.Get(network), nullptr);
    EXPECT_EQ(accounts_.Get(network)->transport.toStdString(), DefaultGatewayJidText(network));
  }
  // The valid networks run from 0 to kNetworkCount - 1; the values just outside both ends give
  // null.
  EXPECT_EQ(accounts_.Get(-1), nullptr);
  EXPECT_EQ(accounts_.Get(kNetworkCount), nullptr);

  accounts_.Get(kNetworkYahoo)->transport = QStringLiteral("yahoo.example.org");
  accounts_.Get(kNetworkYahoo)->user = QStringLiteral("ann");
  accounts_.Save();
  // Saving also updates the shared address table, so the new domain is recognised at once without
  // another Load.
  EXPECT_EQ(GetGatewayNetwork(buzz::Jid("friend@yahoo.example.org")), kNetworkYahoo);
  // What was saved is what the next start reads.
  ResetGatewayJids();
  // With the table reset and a fresh object, the values below can only come from what was stored.
  GatewayAccounts again(&host_, &hub_.services, &logins_);
  again.Load();
  EXPECT_EQ(again.Get(kNetworkYahoo)->user.toStdString(), "ann");
  EXPECT_EQ(GetGatewayJid(kNetworkYahoo).ToString(), "yahoo.example.org");
}

TEST_F(GatewayAccountsTest, RemovingAGatewaysContactsTakesOnlyThoseOnItsDomainWhileTheWindowIsUp) {
  const buzz::Jid msn = GetGatewayJid(kNetworkMsn);
  // The contact to keep sits between the two to remove, so skipping or overrunning an entry during
  // removal would show.
  AddContact("one@" + msn.domain());
  AddContact("bob@localhost");
  AddContact("two@" + msn.domain());
  accounts_.RemoveContacts(msn, nullptr);
  EXPECT_TRUE(host_.closed.empty());
  EXPECT_EQ(buddies_.GetList().size(), 3u);

  testing_support::FakeMainWindow window(nullptr, nullptr, false);
  hub_.services.main_window = &window;
  accounts_.RemoveContacts(msn, nullptr);
  // The order matters in this comparison: contacts were added as one, bob, two, and are closed as
  // two, then one.
  EXPECT_EQ(host_.closed,
            (std::vector<std::string>{"two@" + msn.domain(), "one@" + msn.domain()}));
  ASSERT_EQ(buddies_.GetList().size(), 1u);
  EXPECT_EQ(buddies_.GetList().front()->GetJid().ToString(), "bob@localhost");
}

}  // namespace
