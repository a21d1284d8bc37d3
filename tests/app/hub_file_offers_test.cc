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

class Host : public HubFileOffers::Host {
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
  Host host_;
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
  offers_.Ask(nullptr, offer);
  EXPECT_TRUE(windows_.questions.empty());
  ASSERT_EQ(Lines().size(), 1u);
  EXPECT_EQ(Lines()[0]->session_id, 9);

  FileShareStateEvent state;
  state.session_id = 9;
  state.state = CFileTransferMessage::kStateCompleted;
  state.peer = buzz::Jid("bob@localhost/x");
  offers_.HandleState(state);
  EXPECT_EQ(Lines()[0]->state, CFileTransferMessage::kStateCompleted);

  // Nobody's session: nothing changes and nothing breaks.
  state.peer = buzz::Jid("carol@localhost/x");
  state.state = CFileTransferMessage::kStateFailed;
  offers_.HandleState(state);
  offers_.HandleProgress(FileShareProgressEvent{});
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
      offers_.Ask(nullptr, made);
    };
    auto end = [&](int32_t id, int32_t state) {
      FileShareStateEvent ended;
      ended.session_id = id;
      ended.state = state;
      ended.peer = buzz::Jid("bob@localhost/x");
      offers_.HandleState(ended);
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

}  // namespace
