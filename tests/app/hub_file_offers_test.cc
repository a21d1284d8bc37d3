// The file-offer collaborator without an account: the user's own offer
// becomes a transfer line in the buddy's conversation and asks nothing, and a
// session's state reaches that line; a peer nobody knows changes nothing; the
// file-share bot's offers leave no line.
#include "app/hub_file_offers.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "app/buddy.h"
#include "app/buddy_collection.h"
#include "app/buddy_collection_hub.h"
#include "app/hub_alerts.h"
#include "app/message.h"
#include "app/notification_info.h"
#include "app/registry_settings.h"
#include "tests/support/fake_buddy_hub.h"
#include "tests/support/fake_hub_services.h"
#include "tests/support/fake_hub_windows.h"
#include "tests/support/temp_config_home.h"

namespace {

using testing_support::FakeBuddyAccount;
using testing_support::FakeBuddyHub;

using CollectionHub = testing_support::QuietCollectionHub;

class OffersHost : public HubFileOffers::Host {
 public:
  CBuddy* GetCurrentChatBuddy() const override { return nullptr; }
};

class HubFileOffersTest : public ::testing::Test {
 protected:
  std::vector<const CFileTransferMessage*> Lines() const {
    std::vector<const CFileTransferMessage*> lines;
    for (const auto& item : bob_->GetHistory()) {
      if (auto* line = dynamic_cast<const CFileTransferMessage*>(item.get())) lines.push_back(line);
    }
    return lines;
  }

  testing_support::TempConfigHome home_;
  FakeBuddyHub buddy_hub_;
  FakeBuddyAccount alice_{"alice"};
  CollectionHub collection_hub_;
  CBuddyCollection buddies_{&collection_hub_};
  CBuddy* bob_ = buddies_.AddBuddy(
      std::make_unique<CBuddy>(&buddy_hub_, buzz::Jid("bob@localhost"), "bob", &alice_));
  OffersHost host_;
  testing_support::FakeWindowFactory windows_;
  testing_support::FakeHubServices hub_{&buddies_, &windows_};
  HubAlerts alerts_{nullptr, "", [](const CBuddy*) { return false; }};
  HubFileOffers offers_{&host_, &hub_.services, &alerts_};
};

TEST_F(HubFileOffersTest, TheUsersOwnOfferIsALineWithoutAQuestionAndItsStateReachesTheLine) {
  cricket::FileShareManifest::ItemList items{{0, "a.txt", 3, 0, 0}};
  FileShareNotifyInfo offer(9, 0, buzz::Jid("bob@localhost/x"), true, items, "/tmp",
                            std::make_unique<FileShareSizes>(FileShareSizes{1, 0, 0, "(3 B)"}));
  // The user's own offer never reaches the account.
  offers_.Ask(&alice_, nullptr, offer);
  EXPECT_TRUE(windows_.questions.empty());
  ASSERT_EQ(Lines().size(), 1u);
  EXPECT_EQ(Lines()[0]->session_id, 9);

  FileShareStateEvent state;
  state.session_id = 9;
  state.state = CFileTransferMessage::kStateCompleted;
  state.peer = buzz::Jid("bob@localhost/x");
  offers_.HandleState(alice_, state);
  EXPECT_EQ(Lines()[0]->state, CFileTransferMessage::kStateCompleted);

  // Nobody's session: nothing changes and nothing breaks.
  state.peer = buzz::Jid("carol@localhost/x");
  state.state = CFileTransferMessage::kStateFailed;
  offers_.HandleState(alice_, state);
  offers_.HandleProgress(alice_, FileShareProgressEvent{});
  EXPECT_EQ(Lines()[0]->state, CFileTransferMessage::kStateCompleted);
}

// Whatever the user shares with bob, the offers the file-share bot makes
// him leave no line (their end takes his browsing on), while the user's
// own offer has its line and its end reaches it.
TEST_F(HubFileOffersTest, TheBotsOffersLeaveNoLineAndTheUsersOwnKeepItsLine) {
  enum class Sharing { kNothing, kOwnFolder };
  const struct {
    const char* name;
    Sharing sharing;
  } cases[] = {{"sharing nothing", Sharing::kNothing},
               {"a folder of his own", Sharing::kOwnFolder}};
  int32_t session = 20;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    bob_->ClearHistory();
    bob_->SetSharedFolder(c.sharing == Sharing::kOwnFolder ? QStringLiteral("/srv/share/")
                                                           : QString());
    alice_.bot_messages.clear();
    auto offer = [&](int32_t id, bool by_bot) {
      FileShareNotifyInfo made(id, 0, buzz::Jid("bob@localhost/x"), true, {{0, "a.txt", 3, 0, 0}},
                               "/tmp",
                               std::make_unique<FileShareSizes>(FileShareSizes{1, 0, 0, "(3 B)"}));
      made.by_bot = by_bot;
      offers_.Ask(&alice_, nullptr, made);
    };
    auto end = [&](int32_t id, int32_t state) {
      FileShareStateEvent ended;
      ended.session_id = id;
      ended.state = state;
      ended.peer = buzz::Jid("bob@localhost/x");
      offers_.HandleState(alice_, ended);
    };
    const int32_t bots = session++;
    const int32_t own = session++;
    offer(bots, true);
    EXPECT_TRUE(Lines().empty()) << "the bot's offer has a line";
    offer(own, false);
    ASSERT_EQ(Lines().size(), 1u) << "the user's own offer has no line";
    EXPECT_EQ(Lines()[0]->session_id, own);
    end(own, CFileTransferMessage::kStateEndedByPeer);
    EXPECT_EQ(Lines()[0]->action_labels, QStringList{QStringLiteral("bob declined the offer")});
    EXPECT_TRUE(alice_.bot_messages.empty()) << "the user's own offer took the bot on";
    end(bots, CFileTransferMessage::kStateCompleted);
    EXPECT_EQ(Lines().size(), 1u);
    // Only a buddy with a folder of his own is taken on browsing.
    EXPECT_EQ(alice_.bot_messages.size(), c.sharing == Sharing::kOwnFolder ? 1u : 0u);
    if (!alice_.bot_messages.empty()) {
      EXPECT_TRUE(alice_.bot_messages[0].second.starts_with("Transfer complete\n"));
    }
  }
}

// The same buddy on two accounts is two conversations, and each account
// numbers its sessions itself: an offer of each with the same id, and each
// end, progress and stored name lands on the item of its own account.
TEST_F(HubFileOffersTest, EachAccountsSessionLandsOnItsOwnBuddysItem) {
  FakeBuddyAccount carol{"carol"};
  CBuddy* carols_bob = buddies_.AddBuddy(
      std::make_unique<CBuddy>(&buddy_hub_, buzz::Jid("bob@localhost"), "bob", &carol));
  ASSERT_NE(carols_bob, bob_);
  auto lines_of = [](CBuddy* buddy) {
    std::vector<const CFileTransferMessage*> lines;
    for (const auto& item : buddy->GetHistory()) {
      if (auto* line = dynamic_cast<const CFileTransferMessage*>(item.get())) lines.push_back(line);
    }
    return lines;
  };
  const int32_t kSame = 0;
  for (BuddyAccount* account :
       {static_cast<BuddyAccount*>(&alice_), static_cast<BuddyAccount*>(&carol)}) {
    FileShareNotifyInfo offer(kSame, 0, buzz::Jid("bob@localhost/x"), true, {{0, "a.txt", 3, 0, 0}},
                              "/tmp",
                              std::make_unique<FileShareSizes>(FileShareSizes{1, 0, 0, "(3 B)"}));
    offers_.Ask(account, nullptr, offer);
  }
  ASSERT_EQ(lines_of(bob_).size(), 1u) << "alice's bob";
  ASSERT_EQ(lines_of(carols_bob).size(), 1u) << "carol's bob";

  FileShareItemsEvent renamed;
  renamed.session_id = kSame;
  renamed.peer = buzz::Jid("bob@localhost/x");
  renamed.items = {{0, "a-1.txt", 3, 0, 0}};
  offers_.HandleUpdate(carol, renamed);
  FileShareStateEvent ended;
  ended.session_id = kSame;
  ended.peer = buzz::Jid("bob@localhost/x");
  ended.state = CFileTransferMessage::kStateCompleted;
  offers_.HandleState(carol, ended);
  ended.state = CFileTransferMessage::kStateEndedByPeer;
  offers_.HandleState(alice_, ended);

  EXPECT_EQ(lines_of(bob_)[0]->action_labels, QStringList{QStringLiteral("bob declined the offer")})
      << "alice's item";
  EXPECT_EQ(lines_of(bob_)[0]->items.front().name, "a.txt") << "alice's item";
  EXPECT_EQ(lines_of(carols_bob)[0]->action_labels,
            QStringList{QStringLiteral("Transfer complete")})
      << "carol's item";
  EXPECT_EQ(lines_of(carols_bob)[0]->items.front().name, "a-1.txt") << "carol's item";
}

}  // namespace
