// The file-offer collaborator without an account: the user's own offer
// becomes a transfer line in the buddy's conversation and asks nothing, and a
// session's state reaches that line; a peer nobody knows changes nothing.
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

}  // namespace
