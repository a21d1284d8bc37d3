// One account's signals through its relay, with the window replaced by a
// recording sink: each becomes its event with the account's id, a drop the
// user did not ask for asks for the reconnect timer before the logout, a
// room status other than a nickname change posts nothing, and a file-share
// offer belongs to the relay's own account.
#include "app/account_signal_relay.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <vector>

#include "app/buddy.h"
#include "app/hub_event.h"
#include "app/hub_reconnector.h"
#include "app/jabber.h"
#include "app/notification_info.h"
#include "app/share_listing.h"
#include "tests/support/account_log.h"
#include "tests/support/fake_buddy_hub.h"
#include "tests/support/recording_timers.h"
#include "tests/support/temp_config_home.h"

namespace {

class IdleHost : public HubReconnector::Host {
 public:
  void LoginIdleAccounts(bool) override {}
  void ShowConnectionNotice(int32_t) override {}
  bool IsAnyAccountSignedIn() override { return false; }
  void PingFirstAccount() override {}
};

std::vector<uint32_t> Ids(const std::vector<HubEvent>& events) {
  std::vector<uint32_t> ids;
  for (const HubEvent& event : events) ids.push_back(event.message);
  return ids;
}

TEST(AccountSignalRelayTest, SignalsBecomeTheirEventsForTheRelaysAccount) {
  testing_support::TempConfigHome home;
  testing_support::RecordingHub hub;
  testing_support::FakeBuddyHub buddy_hub;
  testing_support::RecordingTimers timers;
  IdleHost host;
  HubReconnector reconnector(&host, &timers, nullptr);
  ShareListing shares;
  std::atomic<bool> file_share_on{true};
  std::atomic<int32_t> subcode{0};
  buzz::XmppClientSettings settings;
  CJabber account(&hub, &hub, &settings);
  AccountSignalRelay relay(&account,
                           {&hub, &buddy_hub, &reconnector, &shares, &file_share_on, &subcode});
  const int32_t id = account.GetAccountId();

  buzz::Status status;
  status.jid = buzz::Jid("room@conference.localhost/al");
  std::string code = "110";
  account.SignalRoomStatus(&account, status, code);
  code = "303";
  account.SignalRoomStatus(&account, status, code);
  account.SignalRosterItem(&account, buzz::Jid("bob@localhost"), "both", "Bob", "");
  // Not asked for: the reconnect wait comes first.
  account.SignalLoggedOut(&account, 2, 7);
  // Asked for: no reconnection, and sharing is off again.
  account.SetNoReconnect(true);
  account.SignalLoggedOut(&account, 0, 0);
  std::string text, folder;
  buzz::Jid peer("bob@localhost/x");
  std::vector<cricket::FileShareManifest::Item> items;
  account.SignalFileShareOffer(&account, 5, 1, text, peer, true, items, folder, nullptr);

  const std::vector<HubEvent> events = hub.TakeEvents();
  EXPECT_EQ(Ids(events),
            (std::vector<uint32_t>{kMsgRoomStatus, kMsgRosterItem, kMsgStartReconnectTimer,
                                   kMsgLoggedOut, kMsgLoggedOut, kMsgFileShareOffer}));
  ASSERT_EQ(events.size(), 6u);
  EXPECT_EQ(events[0].Get<StatusEvent>()->account_id, id);
  const RosterItemEvent* item = events[1].Get<RosterItemEvent>();
  ASSERT_TRUE(item && item->buddy);
  EXPECT_EQ(item->buddy->GetAccount(), static_cast<BuddyAccount*>(&account));
  EXPECT_EQ(events[2].Get<ReconnectTimerRequest>()->period_ms, 2000u);
  EXPECT_EQ(events[3].Get<LoggedOutEvent>()->error, 2);
  EXPECT_FALSE(file_share_on.load());
  EXPECT_FALSE(account.GetNoReconnect());
  EXPECT_EQ(events[5].Get<FileShareOfferEvent>()->account_id, id);
}

}  // namespace
